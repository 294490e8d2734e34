// Colour markup: tag recognition shared by the parser and the escaper, so that escaping and
// parsing always agree on what is a tag.
#include "widgets/markup.h"

#include "base/utf8.h"

namespace brikal::widgets {
namespace {

// Hexadecimal digit values by byte, -1 for anything else: tags are parsed per frame.
struct HexTable {
  signed char v[256];
  constexpr HexTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      v['a' + i] = static_cast<signed char>(10 + i);
      v['A' + i] = static_cast<signed char>(10 + i);
    }
  }
};
constexpr HexTable kHex;

int HexValue(char c) { return kHex.v[static_cast<unsigned char>(c)]; }
bool IsHex(char c) { return HexValue(c) >= 0; }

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

// "#RRGGBB" at text[at]; the colour in v.
bool HexColour(std::string_view text, std::size_t at, Color& v) {
  if (at + 7 > text.size() || text[at] != '#') return false;
  int acc = 0, bad = 0;
  for (std::size_t k = at + 1; k < at + 7; ++k) {
    const int h = HexValue(text[k]);
    bad |= h;  // any -1 sets the sign bit
    acc = (acc << 4) | (h & 0xF);
  }
  v = static_cast<Color>(acc);
  return bad >= 0;
}

// A bracket construct at text[i] == '[': "[" body "["*extra "]" with a valid tag body.
struct Match {
  std::size_t length = 0;  // bytes covered, 0 when no match
  std::size_t bodyEnd = 0;
  int extra = 0;           // 0 for a tag; more for an escaped tag
  Tag tag;
};

Match MatchAt(std::string_view text, std::size_t i) {
  Match m;
  // An empty body is never a tag, so a bracket needs a body character after it.
  if (i + 1 >= text.size() || !IsBodyChar(text[i + 1])) return m;
  // The forms the client writes all the time, "[#RRGGBB:#RRGGBB]" and "[#RRGGBB]", directly.
  Color a = 0, b = 0;
  if (HexColour(text, i + 1, a) && i + 8 < text.size()) {
    if (text[i + 8] == ']') {
      m.length = 9;
      m.bodyEnd = i + 8;
      m.tag.fg = {Place::Set, a};
      return m;
    }
    if (text[i + 8] == ':' && i + 16 < text.size() && text[i + 16] == ']' && HexColour(text, i + 9, b)) {
      m.length = 17;
      m.bodyEnd = i + 16;
      m.tag.fg = {Place::Set, a};
      m.tag.bg = {Place::Set, b};
      return m;
    }
  }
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
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back({static_cast<char32_t>(text[i]), fg, bg});
      ++i;
    } else {
      out.push_back({utf8::Next(text, i), fg, bg});
    }
  }
}

}  // namespace brikal::widgets
