#include "net/io_batch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace brikal::net {
namespace {

// Records what the batch tells it.
struct Recorder final : IoBatch::Target {
  std::vector<std::string> got;
  std::vector<ssize_t> results;
  void PrepareSend(IoBatch&) override {}
  void Received(const char* data, ssize_t result) override {
    results.push_back(result);
    got.emplace_back(result > 0 ? std::string(data, static_cast<std::size_t>(result)) : std::string());
  }
  void Sent(ssize_t result) override { results.push_back(result); }
};

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
  ~Pair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
};

// Both paths give the same results: bytes moved, "try again" rather than a wait, the end of a
// stream, the error of a closed descriptor; and each target hears in the order queued.
class IoBatchPaths : public testing::TestWithParam<IoPath> {};

TEST_P(IoBatchPaths, SendsAndReceivesWithoutWaiting) {
  IoBatch batch(GetParam());
  Pair a, b;
  auto rec = std::make_shared<Recorder>();
  const std::string one = "first line\n", two = "second\n";
  iovec iov[2] = {{const_cast<char*>(one.data()), one.size()}, {const_cast<char*>(two.data()), two.size()}};
  batch.Send(a.fd[0], iov, 2, rec);
  batch.Recv(b.fd[1], rec);  // nothing there yet
  batch.Send(b.fd[0], iov + 1, 1, rec);
  batch.Run();
  ASSERT_EQ(rec->results, (std::vector<ssize_t>{static_cast<ssize_t>(one.size() + two.size()), -EAGAIN,
                                                static_cast<ssize_t>(two.size())}));
  EXPECT_TRUE(batch.Empty());

  batch.Recv(a.fd[1], rec);
  batch.Recv(b.fd[1], rec);
  ::close(a.fd[0]);
  a.fd[0] = -1;
  batch.Recv(a.fd[1], rec);  // drained, and the far end is gone: the end of the stream
  const int closed = ::dup(b.fd[0]);
  ::close(closed);
  batch.Recv(closed, rec);
  batch.Run();
  ASSERT_EQ(rec->results.size(), 7u);
  EXPECT_EQ(rec->got[1], one + two);
  EXPECT_EQ(rec->got[2], two);
  EXPECT_EQ(rec->results[5], 0);
  EXPECT_EQ(rec->results[6], -EBADF);
  EXPECT_GE(batch.Calls(), 1);
}

// A stream that is full takes what fits, then answers "try again" at once.
TEST_P(IoBatchPaths, AFullStreamAnswersAtOnce) {
  IoBatch batch(GetParam());
  Pair p;
  auto rec = std::make_shared<Recorder>();
  const std::string big(1 << 20, 'x');
  iovec iov{const_cast<char*>(big.data()), big.size()};
  batch.Send(p.fd[0], &iov, 1, rec);
  batch.Send(p.fd[0], &iov, 1, rec);
  batch.Run();
  ASSERT_EQ(rec->results.size(), 2u);
  EXPECT_GT(rec->results[0], 0);
  EXPECT_LT(rec->results[0], static_cast<ssize_t>(big.size()));
  EXPECT_EQ(rec->results[1], -EAGAIN);
}

// More operations than one submission carries.
TEST_P(IoBatchPaths, ManyOperationsInOneRun) {
  IoBatch batch(GetParam());
  std::vector<std::unique_ptr<Pair>> pairs;
  auto rec = std::make_shared<Recorder>();
  const std::string line = "x\n";
  iovec iov{const_cast<char*>(line.data()), line.size()};
  for (int i = 0; i < 300; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    batch.Send(pairs.back()->fd[0], &iov, 1, rec);
  }
  batch.Run();
  for (auto& p : pairs) batch.Recv(p->fd[1], rec);
  batch.Run();
  ASSERT_EQ(rec->got.size(), 300u);
  for (const std::string& g : rec->got) ASSERT_EQ(g, line);
}

INSTANTIATE_TEST_SUITE_P(, IoBatchPaths, testing::Values(IoPath::Ring, IoPath::Calls),
                         [](const testing::TestParamInfo<IoPath>& p) { return p.param == IoPath::Ring ? "Ring" : "Calls"; });

// The choice follows the environment: plain forces the calls, and says so.
TEST(IoBatch, PlainIsChosenWhenAsked) {
  const char* env = std::getenv("BRIKAL_IO");
  if (env == nullptr || std::string(env) != "plain") {
    GTEST_SKIP() << "runs with BRIKAL_IO=plain (the .plain-io entry)";
  }
  EXPECT_EQ(ChosenIoPath(), IoPath::Calls);
  EXPECT_NE(IoPathText().find("BRIKAL_IO=plain"), std::string::npos) << IoPathText();
}

}  // namespace
}  // namespace brikal::net
