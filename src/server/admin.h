// The admin socket: a local socket on which each line is one operator command and the answer
// is zero or more lines, then "ok" or "error: <why>". Its file is made mode 0600; an existing
// path is fatal unless it is a socket nobody listens on (left by a server that was killed).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/task.h"

namespace brikal::server {

class AdminSocket {
 public:
  // The answer to one command line, its last line "ok" or "error: ...".
  using Handler = std::function<std::string(const std::string& line)>;

  // Listens on path and serves one operator at a time on a task of its own.
  static Result<std::unique_ptr<AdminSocket>> Open(const std::string& path, Handler handler);
  // Stops serving and removes the socket file.
  ~AdminSocket();
  AdminSocket(const AdminSocket&) = delete;
  AdminSocket& operator=(const AdminSocket&) = delete;

 private:
  AdminSocket(std::string path, int fd, Handler handler);
  void serve(const StopToken& stop);
  void serveOne(int fd);

  const std::string path_;
  const int fd_;
  const Handler handler_;
  Task task_;
};

// Sends one command to the admin socket at path and gives the answer, or an error when the
// socket cannot be reached or the answer does not end.
Result<std::string> AdminRequest(const std::string& path, const std::string& command);

}  // namespace brikal::server
