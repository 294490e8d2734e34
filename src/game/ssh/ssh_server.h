// SSHServer: the record of an SSH host of incoming players. It offers no service: Host and
// Shutdown do nothing, so the options that fill it open no port and run no program.
#pragma once

#include <string>

#include "game/server.h"

namespace brikal::game::ssh {

struct SSHServer : ServerInterface {
  std::string ListenAddress;  // listen-ssh
  std::string BrikalBinary;   // brikal
  std::string BrikalAddress;  // listen-socket when set, else listen-tcp

  void Host(IncomingQueue&) override {}
  void Shutdown(const std::string&) override {}
};

// The record as the server program fills it from its options.
inline SSHServer NewSSHServer(const std::string& listenSSH, const std::string& brikalBinary,
                              const std::string& listenSocket, const std::string& listenTCP) {
  SSHServer s;
  s.ListenAddress = listenSSH;
  s.BrikalBinary = brikalBinary;
  s.BrikalAddress = listenSocket.empty() ? listenTCP : listenSocket;
  return s;
}

}  // namespace brikal::game::ssh
