// Control-character escaping for log lines.
#include "base/escape.h"

#include <cstdio>

#include "base/utf8.h"

namespace brikal {

// Decodes one code point at a time and tests that, not raw bytes, so the continuation bytes of
// ordinary letters are not mistaken for C1 controls.
std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t r = utf8::Next(s, i);
    char buf[8];
    switch (r) {
      // Here continue moves on to the next code point of the while loop, skipping the range checks
      // below.
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (r < 0x20 || r == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
      out += buf;
    } else if ((r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      utf8::Append(out, r);
    }
  }
  return out;
}

}  // namespace brikal
