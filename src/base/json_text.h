// JSON string text as the wire writes it: quotes, backslash and control characters escaped
// (\n \r \t, else \u00XX), also < > & U+2028 U+2029 so a line is safe to embed anywhere;
// invalid UTF-8 becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brikal {

// Appends s as a quoted JSON string to out.
void AppendJSONString(std::string& out, std::string_view s);

// Appends v in decimal, as JSON writes an integer.
void AppendJSONInt(std::string& out, int64_t v);

}  // namespace brikal
