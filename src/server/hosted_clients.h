// Hosted clients: the client programs this process started for hosted sessions (SSH, the
// web), listed by process ID with the service and the address of the player each serves. A
// connection on a local socket is matched by its peer's process ID as the kernel reports it
// (SO_PEERCRED), which the peer cannot choose: an ordinary local client is never taken for a
// hosted one, and a hosted one carries its player's address to the bans and the log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brikal::server {

struct HostedPeer {
  std::string service;  // "ssh", "web"
  std::string address;  // the player's, as the service accepted it
};

// Runs spawn, which starts a process and gives its ID (<= 0 when none started), and lists that
// process as peer's, under one lock: a lookup made as the new process connects waits for it.
pid_t SpawnHosted(const HostedPeer& peer, const std::function<pid_t()>& spawn);
// Unlists pid. Called before the process is reaped, while its ID cannot be given to another.
void ForgetHosted(pid_t pid);
// The hosted client on the other end of the local stream socket fd, if it is one of ours.
std::optional<HostedPeer> HostedPeerOf(int fd);
// The hosted clients of service running now.
int64_t HostedCount(const std::string& service);

}  // namespace brikal::server
