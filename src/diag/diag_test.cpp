// The diagnostics server answers its pages over a real socket on 127.0.0.1.
#include "diag/diag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/metrics.h"
#include "net_util.h"

namespace brikal::diag {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using test::HttpGet;

// Cuts at the first blank line. A response without one, including the empty text of a failed
// request, gives an empty body.
std::string Body(const std::string& response) {
  const auto p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

// Three different figures, so a page that mixed up two fields would fail the match.
Sources Fixed() {
  Sources s;
  s.figures = [] { return Figures{3, 5, 7}; };
  s.counters = [] {
    // One family with a label and one without, since the two are written differently on the
    // metrics page.
    return std::vector<metrics::Family>{
        {"brikal_commands_received_total", "Commands received, by command.", "command", {{"Message", 1}}},
        {"brikal_lines_written_total", "Command lines written.", "", {{"", 40}}}};
  };
  return s;
}

TEST(DebugServer, ServesIndexVarsAndMetrics) {
  auto srv = DebugServer::Start("127.0.0.1:0", Fixed());
  ASSERT_TRUE(srv.ok()) << srv.error().message;
  const int port = (*srv)->Port();
  ASSERT_GT(port, 0);

  const std::string index = HttpGet(port, "/debug/");
  EXPECT_THAT(index, HasSubstr("200"));
  EXPECT_THAT(index, HasSubstr("/debug/vars"));
  EXPECT_THAT(index, HasSubstr("/metrics"));

  const std::string vars = Body(HttpGet(port, "/debug/vars"));
  EXPECT_THAT(vars, HasSubstr("\"games\":3,\"players\":5,\"connections\":7")) << vars;
  // Threads and resident memory are the process's own and vary from run to run, so the test only
  // rules out zero, the value for unknown.
  EXPECT_THAT(vars, Not(HasSubstr("\"threads\":0"))) << vars;
  EXPECT_THAT(vars, Not(HasSubstr("\"resident_bytes\":0"))) << vars;

  const std::string m = Body(HttpGet(port, "/metrics"));
  // The leading newline ties the match to the start of a line, so a HELP or TYPE line cannot
  // satisfy it; the trailing one keeps 30 from passing for 3.
  EXPECT_THAT(m, HasSubstr("\nbrikal_games 3\n")) << m;
  EXPECT_THAT(m, HasSubstr("\nbrikal_open_connections 7\n")) << m;
  EXPECT_THAT(m, HasSubstr("# TYPE brikal_commands_received_total counter\n")) << m;
  EXPECT_THAT(m, HasSubstr("brikal_commands_received_total{command=\"Message\"} ")) << m;
  // The space before the 0 matters: the expected "total 40" does not contain "total 0".
  EXPECT_THAT(m, Not(HasSubstr("brikal_lines_written_total 0\n"))) << m;
  (*srv)->Stop();
  EXPECT_EQ(HttpGet(port, "/debug/vars"), "");
}

TEST(DebugServer, RefusesAddressesItCannotUse) {
  auto first = DebugServer::Start("127.0.0.1:0", Fixed());
  ASSERT_TRUE(first.ok());
  // The first server stays alive through the loop, so its port is still bound when the second
  // Start tries it. The other addresses have no port, a port above 65535 and a port that is no
  // number.
  const std::string taken = "127.0.0.1:" + std::to_string((*first)->Port());
  for (const std::string& addr : {taken, std::string("localhost"), std::string("127.0.0.1:99999"),
                                  std::string("127.0.0.1:x")}) {
    SCOPED_TRACE(addr);
    auto r = DebugServer::Start(addr, Fixed());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message, StartsWith("failed to listen on " + addr + ": "));
  }
}

TEST(DebugServer, TakesOneCpuProfileAtATime) {
  auto srv = DebugServer::Start("127.0.0.1:0", Fixed());
  ASSERT_TRUE(srv.ok());
  const std::string other = (std::filesystem::temp_directory_path() / "brikal-diag-test.prof").string();
  // The profiler belongs to the process, not to a server, so a profile started directly here must
  // make the page answer 409.
  ASSERT_TRUE(StartCPUProfile(other).ok());
  EXPECT_FALSE(StartCPUProfile(other).ok());
  EXPECT_THAT(HttpGet((*srv)->Port(), "/debug/pprof/profile?seconds=1"), HasSubstr("409"));
  EXPECT_TRUE(StopCPUProfile());
  EXPECT_FALSE(StopCPUProfile());
  std::filesystem::remove(other);

  // The same request succeeds once the profiler is free, so the refused one did not leave it
  // taken.
  const std::string res = HttpGet((*srv)->Port(), "/debug/pprof/profile?seconds=1");
  EXPECT_THAT(res, HasSubstr("200 OK")) << res.substr(0, 200);
  EXPECT_FALSE(Body(res).empty());
  EXPECT_THAT(HttpGet((*srv)->Port(), "/debug/pprof/profile?seconds=abc"), HasSubstr("400"));
  // Below one second is one second.
  EXPECT_THAT(HttpGet((*srv)->Port(), "/debug/pprof/profile?seconds=0"), HasSubstr("200 OK"));
}

// One request written as given, the response read until the server closes (empty when it
// closed without one).
std::string Exchange(int port, const std::string& request, int fd = -1) {
  // A descriptor passed in is taken over: it is closed below, and the caller must not close it
  // again.
  if (fd < 0) fd = test::Connect(port);
  if (fd < 0) return "";
  std::string out;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that would
  // end the test program. An empty request sends 0 of 0 bytes and so goes straight on to reading.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(DebugServer, RefusesBodiesOversizedRequestsAndOtherMethods) {
  auto srv = DebugServer::Start("127.0.0.1:0", Fixed());
  ASSERT_TRUE(srv.ok());
  const int port = (*srv)->Port();
  struct Case {
    std::string request;
    std::string status;
  };
  // The two 431 requests never finish their headers, so the answer has to come from the size
  // alone: 70 KiB is just over the 64 KiB limit. A Content-Length of 0 announces no body and is
  // served.
  const Case cases[] = {
      {"GET /debug/vars HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "413"},
      {"GET /debug/vars HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "413"},
      {"POST /debug/vars HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
      {"GET /debug/vars HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a'), "431"},
      // Far more than is read: the rest is drained, so the answer arrives instead of a reset.
      {"GET /debug/vars HTTP/1.1\r\nX-Big: " + std::string(600 * 1024, 'a'), "431"},
      {"nonsense\r\n\r\n", "400"},
      {"GET /nowhere HTTP/1.0\r\n\r\n", "404"},
      {"GET /debug/vars HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "200"},
  };
  for (const Case& c : cases) {
    // Cut short, as a request here can be 600 KiB long.
    SCOPED_TRACE(c.request.substr(0, 40));
    const std::string res = Exchange(port, c.request);
    EXPECT_THAT(res.substr(0, 100), StartsWith("HTTP/1.1 " + c.status + " "));
  }
}

TEST(DebugServer, SlowSendersHoldUpNobody) {
  auto srv = DebugServer::Start("127.0.0.1:0", Fixed());
  ASSERT_TRUE(srv.ok());
  const int port = (*srv)->Port();
  // More senders than workers, each stuck in the middle of its headers.
  std::vector<int> slow;
  for (int i = 0; i < 12; ++i) {
    const int fd = test::Connect(port);
    ASSERT_GE(fd, 0);
    const std::string part = "GET /debug/vars HTTP/1.1\r\nX-Slow: ";
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    slow.push_back(fd);
  }
  // Asked while all twelve connections are still open and unfinished.
  EXPECT_THAT(Body(HttpGet(port, "/debug/vars")), HasSubstr("\"games\":3"));
  // One that never finishes is answered when its read time is up.
  EXPECT_THAT(Exchange(port, "", slow.front()), StartsWith("HTTP/1.1 408 "));
  // Starts at 1 because Exchange has closed the first.
  for (std::size_t i = 1; i < slow.size(); ++i) ::close(slow[i]);
}

// An address without a host listens on the loopback interface only.
TEST(DebugServer, APortAloneBindsLoopback) {
  auto srv = DebugServer::Start(":0", Fixed());
  ASSERT_TRUE(srv.ok()) << srv.error().message;
  char port[8];
  // The kernel's table shows ports as four upper-case hex digits, so 8080 is looked for as ":1F90
  // ".
  std::snprintf(port, sizeof port, ":%04X ", (*srv)->Port());
  std::ifstream tcp("/proc/net/tcp");
  std::string local;
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream fields(line);
    std::string slot, addr, remote, state;
    fields >> slot >> addr >> remote >> state;
    // State 0A is a listening socket. The added space lets the pattern's closing space match at
    // the end of the address.
    if (state == "0A" && (addr + " ").find(port) != std::string::npos) local = addr;
  }
  EXPECT_EQ(local.substr(0, 8), "0100007F") << local;
  EXPECT_THAT(HttpGet((*srv)->Port(), "/debug/"), HasSubstr("200"));
}

}  // namespace
}  // namespace brikal::diag
