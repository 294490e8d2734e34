// JSON string escaping for the wire writer.
#include "base/json_text.h"

#include <charconv>

#include "base/utf8.h"

namespace brikal {

namespace {

// Builds JSON text by appending to the caller's string, leaving what is already there. Bytes from
// 0x80 up are decoded as UTF-8, while ASCII goes through a switch that escapes what needs it. Both
// paths use appendU4 for four-digit escapes.
void appendU4(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

void AppendJSONInt(std::string& out, int64_t v) {
  if (v >= 0 && v < 10) {
    out += static_cast<char>('0' + v);  // nearly every playfield cell
    return;
  }
  // The longest value, the int64_t minimum, takes 20 characters. to_chars writes no terminator, so
  // r.ptr marks the end.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t start = i;
      const char32_t r = utf8::Next(s, i);
      if (r == 0x2028 || r == 0x2029) {
        appendU4(out, static_cast<unsigned>(r));
      } else if (r == utf8::kReplacement && i - start == 1) {
        utf8::Append(out, utf8::kReplacement);  // an invalid byte
      } else {
        out.append(s.substr(start, i - start));
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&': appendU4(out, c); break;
      default:
        if (c < 0x20) {
          appendU4(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace brikal
