// Command names, record creation by code, and wall-clock conversions of WireTime.
#include "wire/command.h"

#include <ctime>

namespace brikal::wire {

std::string String(Command c) {
  if (c == CommandUnknown) return "Unknown";
  if (c == CommandNewGame) return "NewGame";
  std::string name;
  // Codes 0 and 6 are named by hand above because they have no record to take a name from. For
  // other codes without one the callback is not run and the digits are printed.
  if (WithRecordKind(c, [&](auto kind) { name = decltype(kind)::type::kName; })) return name;
  return std::to_string(static_cast<int64_t>(c));
}

std::unique_ptr<GameCommandInterface> NewCommand(Command c) {
  std::unique_ptr<GameCommandInterface> record;
  // The pointer stays null when no record kind has this code.
  WithRecordKind(c, [&](auto kind) { record = std::make_unique<typename decltype(kind)::type>(); });
  return record;
}

namespace {

WireTime FromSystem(std::chrono::system_clock::time_point t, int64_t offset) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  WireTime w;
  w.UnixSeconds = ns / 1'000'000'000;
  w.Nanos = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 leave a negative rest. For -1.5 s it
  // gives -1 and -500000000, corrected here to -2 and 500000000.
  if (w.Nanos < 0) {
    w.Nanos += 1'000'000'000;
    --w.UnixSeconds;
  }
  w.OffsetSeconds = offset;
  return w;
}

}  // namespace

WireTime WireTime::UTC(std::chrono::system_clock::time_point t) { return FromSystem(t, 0); }

WireTime WireTime::Local(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  int64_t offset = 0;
  // Cuts the offset to whole minutes, 1172 s becoming 1140. If the conversion fails, the offset
  // stays 0.
  if (localtime_r(&secs, &tm) != nullptr) offset = tm.tm_gmtoff / 60 * 60;
  return FromSystem(t, offset);
}

std::chrono::system_clock::time_point WireTime::SystemTime() const {
  using namespace std::chrono;
  // OffsetSeconds plays no part, since it changes how the instant is shown and not the instant.
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(UnixSeconds) + nanoseconds(Nanos)));
}

}  // namespace brikal::wire
