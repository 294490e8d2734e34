/*
 * Checks the traffic counters through the families they print. The counters belong to the process
 * and are not reset between tests, so each test takes a snapshot before and after its calls and
 * compares the differences.
 */
#include "net/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace brikal::net {
namespace {

// The families as name -> label value -> count.
std::map<std::string, std::map<std::string, int64_t>> Snapshot() {
  std::map<std::string, std::map<std::string, int64_t>> out;
  for (const auto& f : TrafficFamilies()) {
    auto& samples = out[f.name];
    for (const auto& s : f.samples) samples[s.label] = s.value;
  }
  return out;
}

TEST(Traffic, CountsCommandsByNameOthersTogetherAndLinesWithTheirBytes) {
  auto before = Snapshot();
  CommandReceived(wire::CommandMessage);
  CommandReceived(wire::CommandMessage);
  CommandReceived(wire::kCommandCount);  // just past the set
  CommandReceived(-1);
  LineWritten(40);
  auto after = Snapshot();
  auto& commands = after["brikal_commands_received_total"];
  auto& was = before["brikal_commands_received_total"];
  // A label missing from the earlier snapshot is inserted by [] as 0, so the difference also holds
  // for a first command: 2 - 0.
  EXPECT_EQ(commands["Message"] - was["Message"], 2);
  EXPECT_EQ(commands["other"] - was["other"], 2);
  EXPECT_EQ(commands.count("Ping"), was.count("Ping"));  // a code nothing counted shows no sample
  EXPECT_EQ(after["brikal_lines_written_total"][""] - before["brikal_lines_written_total"][""], 1);
  EXPECT_EQ(after["brikal_bytes_written_total"][""] - before["brikal_bytes_written_total"][""], 40);
}

TEST(Traffic, EveryCodeOfTheCommandSetHasItsOwnSlot) {
  const auto last = static_cast<wire::Command>(wire::kCommandCount - 1);
  // String gives a code without a name as its decimal number, so these two checks pin
  // kCommandCount: the code just below it has a name, and the count itself has none.
  EXPECT_NE(wire::String(last), std::to_string(wire::kCommandCount - 1));  // a named code
  EXPECT_EQ(wire::String(static_cast<wire::Command>(wire::kCommandCount)), std::to_string(wire::kCommandCount));
  auto before = Snapshot()["brikal_commands_received_total"];
  CommandReceived(last);
  EXPECT_EQ(Snapshot()["brikal_commands_received_total"][wire::String(last)] - before[wire::String(last)], 1);
}

}  // namespace
}  // namespace brikal::net
