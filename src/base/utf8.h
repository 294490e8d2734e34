// UTF-8 helpers. Text from the wire may be anything; these never read past the input and turn
// every invalid sequence into U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brikal::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one rune at s[i], advancing i by the bytes it used (at least one). Invalid,
// overlong, surrogate or truncated sequences give U+FFFD and consume one byte.
char32_t Next(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of r (U+FFFD for surrogates and values above U+10FFFF).
void Append(std::string& out, char32_t r);

bool Valid(std::string_view s);
// s with every invalid sequence replaced by U+FFFD.
std::string Repair(std::string_view s);
// Number of runes, invalid bytes counting one each.
std::size_t Count(std::string_view s);
// The first n runes of s.
std::string_view Prefix(std::string_view s, std::size_t n);

// Unicode white space (the separators and the spacing controls).
bool IsSpace(char32_t r);
// ASCII white space, for trimming the bytes of text that may hold UTF-8 (whose multi-byte
// sequences never contain these bytes).
inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// s without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);

// C0 controls, DEL and C1 controls: never sent to a terminal as they are.
inline bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }

}  // namespace brikal::utf8
