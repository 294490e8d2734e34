// Wire reading: the input is a byte stream cut into lines at line feeds, as a connection reads
// it. Every line goes through both decoding paths, which must agree, and every decoded record
// must encode to one valid line that decodes back to the same bytes (peers relay what they read).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "wire/codec.h"
#include "wire/command.h"

using namespace brikal;
using namespace brikal::wire;

namespace {

// One encoded line: valid UTF-8, a single final line feed, and a fixed point of decoding.
void CheckEncoded(const wire::GameCommandInterface& record) {
  const std::string line = wire::Encode(record);
  FUZZ_CHECK(!line.empty() && line.back() == '\n', "an encoded line ends in a line feed");
  const std::string_view body(line.data(), line.size() - 1);
  FUZZ_CHECK(body.find('\n') == std::string_view::npos, "an encoded line holds one line feed");
  FUZZ_CHECK(utf8::Valid(body), "an encoded line is valid UTF-8");
  wire::Decoded again = wire::Decode(body);
  FUZZ_CHECK(again.status == wire::DecodeStatus::Record, again.error.c_str());
  FUZZ_CHECK(again.record->Command() == record.Command(), "the code survives a round trip");
  FUZZ_CHECK(wire::Encode(*again.record) == line, "encoding is a fixed point of decoding");
}

void CheckLine(std::string_view line) {
  wire::Decoded d = wire::Decode(line);
  switch (d.status) {
    case wire::DecodeStatus::Fail:
      FUZZ_CHECK(!d.record && !d.error.empty(), "a failure says why and holds no record");
      break;
    case wire::DecodeStatus::Skip:
      FUZZ_CHECK(!d.record && !wire::NewCommand(d.code), "only codes without a record are skipped");
      break;
    case wire::DecodeStatus::Record:
      FUZZ_CHECK(d.record && d.record->Command() == d.code, "the record is of the line's code");
      CheckEncoded(*d.record);
      break;
  }

  // The two-step path reads the same envelope and the same data.
  auto transport = wire::DecodeTransport(line);
  if (!transport.ok()) {
    FUZZ_CHECK(d.status == wire::DecodeStatus::Fail, "an envelope the two-step path refuses fails");
    return;
  }
  FUZZ_CHECK(d.status != wire::DecodeStatus::Fail || wire::NewCommand(transport.value().Command),
             "a line fails only for its envelope or its data");
  auto record = wire::NewCommand(transport.value().Command);
  if (!record) {
    FUZZ_CHECK(d.status == wire::DecodeStatus::Skip, "a code without a record is skipped");
    return;
  }
  const bool ok = static_cast<bool>(wire::DecodeData(transport.value().Data, *record));
  FUZZ_CHECK(ok == (d.status == wire::DecodeStatus::Record), "both paths accept the same data");
  if (ok) FUZZ_CHECK(wire::Encode(*record) == wire::Encode(*d.record), "both paths read the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (int lines = 0; start < input.size() && lines < 64; ++lines) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= wire::kMaxLineLength) CheckLine(line);  // a longer line closes the connection
    start = end + 1;
  }
  return 0;
}
