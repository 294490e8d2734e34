// The diagnostics server answers its pages over a real socket on 127.0.0.1.
#include "diag/diag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/metrics.h"
#include "net_util.h"

namespace brikal::diag {
namespace {

using test::HttpGet;

std::string Body(const std::string& response) {
  const auto p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

Sources Fixed() {
  Sources s;
  s.figures = [] { return Figures{3, 5, 7}; };
  s.commandName = [](int64_t code) { return code == 5 ? std::string("Message") : std::to_string(code); };
  return s;
}

TEST(DebugServer, ServesIndexVarsAndMetrics) {
  auto srv = DebugServer::Start("127.0.0.1:0", Fixed());
  ASSERT_TRUE(srv.ok()) << srv.error().message;
  const int port = (*srv)->Port();
  ASSERT_GT(port, 0);

  const std::string index = HttpGet(port, "/debug/");
  EXPECT_NE(index.find("200"), std::string::npos);
  EXPECT_NE(index.find("/debug/vars"), std::string::npos);
  EXPECT_NE(index.find("/metrics"), std::string::npos);

  const std::string vars = Body(HttpGet(port, "/debug/vars"));
  EXPECT_NE(vars.find("\"games\":3,\"players\":5,\"connections\":7"), std::string::npos) << vars;
  EXPECT_EQ(vars.find("\"threads\":0"), std::string::npos) << vars;
  EXPECT_EQ(vars.find("\"resident_bytes\":0"), std::string::npos) << vars;

  metrics::CommandReceived(5);
  metrics::LineWritten(40);
  const std::string m = Body(HttpGet(port, "/metrics"));
  EXPECT_NE(m.find("\nbrikal_games 3\n"), std::string::npos) << m;
  EXPECT_NE(m.find("\nbrikal_open_connections 7\n"), std::string::npos) << m;
  EXPECT_NE(m.find("# TYPE brikal_commands_received_total counter\n"), std::string::npos) << m;
  EXPECT_NE(m.find("brikal_commands_received_total{command=\"Message\"} "), std::string::npos) << m;
  EXPECT_EQ(m.find("brikal_lines_written_total 0\n"), std::string::npos) << m;
  (*srv)->Stop();
  EXPECT_EQ(HttpGet(port, "/debug/vars"), "");
}

TEST(DebugServer, RefusesAddressesItCannotUse) {
  auto first = DebugServer::Start("127.0.0.1:0", Fixed());
  ASSERT_TRUE(first.ok());
  const std::string taken = "127.0.0.1:" + std::to_string((*first)->Port());
  for (const std::string& addr : {taken, std::string("localhost"), std::string("127.0.0.1:99999"),
                                  std::string("127.0.0.1:x")}) {
    SCOPED_TRACE(addr);
    auto r = DebugServer::Start(addr, Fixed());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("failed to listen on " + addr + ": ", 0), 0u) << r.error().message;
  }
}

TEST(DebugServer, TakesOneCpuProfileAtATime) {
  auto srv = DebugServer::Start("127.0.0.1:0", Fixed());
  ASSERT_TRUE(srv.ok());
  const std::string other = (std::filesystem::temp_directory_path() / "brikal-diag-test.prof").string();
  ASSERT_TRUE(StartCPUProfile(other).ok());
  EXPECT_FALSE(StartCPUProfile(other).ok());
  EXPECT_NE(HttpGet((*srv)->Port(), "/debug/pprof/profile?seconds=1").find("409"), std::string::npos);
  EXPECT_TRUE(StopCPUProfile());
  EXPECT_FALSE(StopCPUProfile());
  std::filesystem::remove(other);

  const std::string res = HttpGet((*srv)->Port(), "/debug/pprof/profile?seconds=1");
  EXPECT_NE(res.find("200 OK"), std::string::npos) << res.substr(0, 200);
  EXPECT_FALSE(Body(res).empty());
  EXPECT_NE(HttpGet((*srv)->Port(), "/debug/pprof/profile?seconds=abc").find("400"), std::string::npos);
}

}  // namespace
}  // namespace brikal::diag
