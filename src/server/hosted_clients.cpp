// The list of hosted clients by process ID, and the lookup of a local socket's peer in it.
#include "server/hosted_clients.h"

#include <sys/socket.h>

#include <map>

#include "base/mutex.h"

namespace brikal::server {

namespace {

struct Listed {
  Mutex mu;
  std::map<pid_t, HostedPeer> byPid BRIKAL_GUARDED_BY(mu);
};

Listed& Clients() {
  static Listed* listed = new Listed;  // never destroyed: sessions may end as the process exits
  return *listed;
}

}  // namespace

pid_t SpawnHosted(const HostedPeer& peer, const std::function<pid_t()>& spawn) {
  Listed& l = Clients();
  MutexLock lock(l.mu);
  const pid_t pid = spawn();
  if (pid > 0) l.byPid[pid] = peer;
  return pid;
}

void ForgetHosted(pid_t pid) {
  Listed& l = Clients();
  MutexLock lock(l.mu);
  l.byPid.erase(pid);
}

int64_t HostedCount(const std::string& service) {
  Listed& l = Clients();
  MutexLock lock(l.mu);
  int64_t n = 0;
  for (const auto& [pid, peer] : l.byPid) n += peer.service == service;
  return n;
}

std::optional<HostedPeer> HostedPeerOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  Listed& l = Clients();
  MutexLock lock(l.mu);
  const auto it = l.byPid.find(cred.pid);
  if (it == l.byPid.end()) return std::nullopt;
  return it->second;
}

}  // namespace brikal::server
