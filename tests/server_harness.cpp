// The test server harness.
#include "server_harness.h"

#include <gtest/gtest.h>

#include <thread>

namespace brikal::test {

using namespace std::chrono_literals;

// Starts a server for a test and copies its log through a queue, drained by a collector task, into
// lines_, which mu_ guards between that task and the test's thread. The collector starts before
// the server, so the queue has a reader from the first line. Teardown goes server, queue,
// collector.
Harness::Harness(const server::Timing& timing, int logLevel) {
  socket_ = dir_.path + "/s.sock";
  logger_ = std::make_shared<server::LogLines>(server::kServerLogQueue);
  auto task = Task::Start([this](const StopToken&) {
    while (auto line = logger_->Recv()) {
      std::lock_guard lock(mu_);
      lines_.push_back(*line);
    }
  });
  EXPECT_TRUE(task.ok());
  if (task) collector_ = std::move(task.value());
  server_ = server::Server::NewServer({}, logLevel, exec_.exec(), timing);
  server_->SetLogger(logger_);
  const Status st = server_->ListenInBackground(socket_);
  EXPECT_TRUE(st.ok()) << st.error().message;
}

Harness::~Harness() {
  StopServer();
  // The collector ignores its stop token and loops until Recv yields nothing, so closing must
  // precede the join.
  logger_->Close();
  collector_.Join();
}

void Harness::StopServer() {
  if (server_) server_->Stop();  // the collector keeps draining the log meanwhile
  server_.reset();
}

std::unique_ptr<Peer> Harness::Joined(const std::string& name, int64_t gameID, const wire::ListedGame& listing,
                                      int64_t* playerID) {
  auto p = Dial();
  if (!p) return nullptr;
  p->Join(name, gameID, listing);
  // Records up to and including the acknowledgement are consumed here, so the caller's next read
  // starts after it.
  auto ack = p->Await([](const wire::GameCommandInterface& c) {
    const auto* j = wire::As<wire::GameCommandJoinGame>(c);
    return j && j->PlayerID > 0;
  });
  if (!ack) return nullptr;
  if (playerID) *playerID = static_cast<const wire::GameCommandJoinGame&>(*ack).PlayerID;
  return p;
}

std::vector<std::string> Harness::LogLines() {
  std::lock_guard lock(mu_);
  return lines_;
}

bool Harness::AwaitLog(const std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checks at least once, even with a zero timeout.
  do {
    for (const auto& l : LogLines())
      if (l == line) return true;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Looks once without waiting, so a line still queued is missed.
bool Harness::HasLogContaining(const std::string& part) {
  for (const auto& l : LogLines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace brikal::test
