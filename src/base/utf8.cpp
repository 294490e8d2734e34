// UTF-8 decoding and repair.
#include "base/utf8.h"

namespace brikal::utf8 {

// The caller must ensure i < s.size(), as the first byte is read unchecked; the loops below test
// this before each call.
char32_t Next(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len;
  char32_t r;
  char32_t min;
  // C0 and C1 could only start overlong forms, and F5 and up would exceed U+10FFFF; these and
  // stray continuation bytes fall through to the replacement.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: E2
      // 41 42 gives U+FFFD, then A and B.
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    r = (r << 6) | (cc & 0x3F);
  }
  // Well-formed bytes can still encode a forbidden value: E0 80 80 gives 0, below min 0x800; ED A0
  // 80 gives the surrogate D800; F4 90 80 80 gives 0x110000.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return r;
}

void Append(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool Valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    // A U+FFFD really present in the text takes three bytes, whereas a decoding failure consumes
    // one, so the length tells them apart.
    if (Next(s, i) == kReplacement && !(i - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string Repair(std::string_view s) {
  std::string out;
  // Just a starting size: each invalid byte grows to three in the output.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t r = Next(s, i);
    if (r == kReplacement && i - at == 1) {
      Append(out, r);
    } else {
      out.append(s.substr(at, i - at));
    }
  }
  return out;
}

std::size_t Count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) Next(s, i);
  return n;
}

// The result views the bytes of s, so it must not outlive them; when s has fewer than n runes, all
// of it is returned.
std::string_view Prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) Next(s, i);
  return s.substr(0, i);
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!IsSpace(Next(s, i))) break;
    start = i;
  }
  s.remove_prefix(start);
  // From the end: find the last rune that is not a space by scanning forward once.
  std::size_t end = 0, i = 0;
  // Spaces between words survive because end moves past each later non-space rune: "a b " sets it
  // to 1, then 3. Text of spaces alone leaves it 0.
  while (i < s.size()) {
    if (!IsSpace(Next(s, i))) end = i;
  }
  return s.substr(0, end);
}

}  // namespace brikal::utf8
