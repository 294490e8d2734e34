// Colour markup: tag recognition shared by the parser and the escaper, so that escaping and
// parsing always agree on what is a tag.
#include "widgets/markup.h"

#include "base/utf8.h"

namespace brikal::widgets {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// One colour place of a tag: "" keeps, "-" resets, "#RRGGBB" sets.
struct Place {
  enum Kind { Keep, Reset, Set } kind = Keep;
  Color value = 0;
};

bool ParsePlace(std::string_view s, Place& p) {
  if (s.empty()) {
    p.kind = Place::Keep;
    return true;
  }
  if (s == "-") {
    p.kind = Place::Reset;
    return true;
  }
  if (s.size() != 7 || s[0] != '#') return false;
  Color v = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    if (!IsHex(s[i])) return false;
    v = (v << 4) | static_cast<Color>(HexValue(s[i]));
  }
  p.kind = Place::Set;
  p.value = v;
  return true;
}

struct Tag {
  Place fg, bg;
};

bool ParseBody(std::string_view body, Tag& t) {
  if (body.empty()) return false;
  const auto colon = body.find(':');
  if (colon == std::string_view::npos) return ParsePlace(body, t.fg);
  if (body.find(':', colon + 1) != std::string_view::npos) return false;
  if (body.size() == 1) return false;  // "[:]" says nothing; keep it as text
  return ParsePlace(body.substr(0, colon), t.fg) && ParsePlace(body.substr(colon + 1), t.bg);
}

bool IsBodyChar(char c) { return IsHex(c) || c == '#' || c == ':' || c == '-'; }

// A bracket construct at text[i] == '[': "[" body "["*extra "]" with a valid tag body.
struct Match {
  std::size_t length = 0;  // bytes covered, 0 when no match
  std::size_t bodyEnd = 0;
  int extra = 0;           // 0 for a tag; more for an escaped tag
  Tag tag;
};

Match MatchAt(std::string_view text, std::size_t i) {
  Match m;
  std::size_t j = i + 1;
  while (j < text.size() && j - i <= 16 && IsBodyChar(text[j])) ++j;
  const std::size_t bodyEnd = j;
  int extra = 0;
  while (j < text.size() && text[j] == '[') ++j, ++extra;
  if (j >= text.size() || text[j] != ']') return m;
  Tag tag;
  if (!ParseBody(text.substr(i + 1, bodyEnd - i - 1), tag)) return m;
  m.length = j + 1 - i;
  m.bodyEnd = bodyEnd;
  m.extra = extra;
  m.tag = tag;
  return m;
}

void Apply(const Place& p, Color& c, Color def) {
  if (p.kind == Place::Reset) c = def;
  if (p.kind == Place::Set) c = p.value;
}

}  // namespace

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '[') {
      const Match m = MatchAt(text, i);
      if (m.length > 0) {
        // One more '[' before the ']' turns a tag into text, and keeps escaped text escaped.
        out.append(text.substr(i, m.length - 1));
        out += "[]";
        i += m.length;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void ParseMarkup(std::string_view text, bool markup, Color& fg, Color& bg, const Color defaultFg,
                 const Color defaultBg, std::vector<StyledRune>& out) {
  for (std::size_t i = 0; i < text.size();) {
    if (markup && text[i] == '[') {
      const Match m = MatchAt(text, i);
      if (m.length > 0 && m.extra == 0) {
        Apply(m.tag.fg, fg, defaultFg);
        Apply(m.tag.bg, bg, defaultBg);
        i += m.length;
        continue;
      }
      if (m.length > 0) {
        // Escaped tag: shown with one '[' fewer before its ']'.
        for (std::size_t k = i; k < i + m.length - 2; ++k)
          out.push_back({static_cast<char32_t>(static_cast<unsigned char>(text[k])), fg, bg});
        out.push_back({U']', fg, bg});
        i += m.length;
        continue;
      }
    }
    out.push_back({utf8::Next(text, i), fg, bg});
  }
}

}  // namespace brikal::widgets
