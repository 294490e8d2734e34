// The playfield's wire form: the writer and the fast reader walk the member lists of
// playfield_form.h; the kept text copies the cells' part while the cells are unchanged.
#include "wire/playfield.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "base/json_text.h"
#include "wire/command.h"
#include "wire/playfield_form.h"

namespace brikal::wire {

namespace {

// ---- Writing -------------------------------------------------------------------------------

// {"X":x,"Y":y}, written in place: a piece writes five of them with every move.
void appendPoint(std::string& out, const mino::Point& p) {
  constexpr std::string_view kX = "{\"X\":", kY = ",\"Y\":";
  constexpr int kDigits = 20;  // an int64_t with its sign
  const std::size_t start = out.size();
  out.resize(start + kX.size() + kY.size() + 2 * kDigits + 1);
  char* at = std::copy(kX.begin(), kX.end(), out.data() + start);
  at = std::to_chars(at, at + kDigits, p.X).ptr;
  at = std::copy(kY.begin(), kY.end(), at);
  at = std::to_chars(at, at + kDigits, p.Y).ptr;
  *at++ = '}';
  out.resize(static_cast<std::size_t>(at - out.data()));
}

// [c,c,...]: a digit and a comma a cell written in place while the cells are 0 to 9, as
// nearly all are; the others as any number.
void appendCells(std::string& out, const mino::Cells& cells) {
  if (cells.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  const std::size_t start = out.size();
  out.resize(start + 2 * cells.size());
  char* at = out.data() + start;
  std::size_t i = 0;
  const std::span<const int8_t> bytes = cells.Bytes();
  for (; i < bytes.size() && bytes[i] >= 0 && bytes[i] <= 9; ++i) {
    *at++ = static_cast<char>('0' + bytes[i]);
    *at++ = ',';
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
  for (; i < cells.size(); ++i) {
    AppendJSONInt(out, cells[i]);
    out += ',';
  }
  out.back() = ']';
}

// The parts of a playfield's form: the cells' part is up to the comma before "P".
enum Part { kCells = 1, kRest = 2, kAll = 3 };

// Writes the members of one object, the cells' part, the rest or both; the omit rules live
// here. The part is a template argument so that the skipped members cost nothing.
template <int kPart>
class FormWriter {
 public:
  explicit FormWriter(std::string& out) : out_(out) {}

  template <std::size_t N>
  void Cells(const char (&key)[N], const mino::Cells& cells) {
    if constexpr ((kPart & kCells) != 0) {
      appendCells(key_(key), cells);
    }
  }
  template <std::size_t N>
  void Piece(const char (&key)[N], const std::shared_ptr<mino::Piece>& p) {
    if constexpr ((kPart & kRest) != 0) {
      key_(key);
      if (!p) {
        out_ += "null";
        return;
      }
      FormWriter<kAll> inner(out_);
      form::VisitPiece(*p, inner);
      inner.Close();
    }
  }
  template <std::size_t N>
  void Point(const char (&key)[N], const mino::Point& p) {
    appendPoint(key_(key), p);
  }
  template <std::size_t N>
  void Points(const char (&key)[N], const mino::Mino& points) {
    if (points.empty()) return;
    key_(key) += '[';
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i > 0) out_ += ',';
      appendPoint(out_, points[i]);
    }
    out_ += ']';
  }
  template <std::size_t N, typename T>
  void Int(const char (&key)[N], T v) {
    if constexpr ((kPart & kRest) != 0) {
      if (v != 0) AppendJSONInt(key_(key), v);
    }
  }
  template <std::size_t N>
  void Text(const char (&key)[N], const std::string& s) {
    if constexpr ((kPart & kRest) != 0) {
      if (!s.empty()) AppendJSONString(key_(key), s);
    }
  }
  template <std::size_t N>
  void Bool(const char (&key)[N], bool b) {
    if constexpr ((kPart & kRest) != 0) {
      if (b) key_(key) += "true";
    }
  }
  // Ends the object; the cells' part leaves it open.
  void Close() {
    if constexpr ((kPart & kRest) != 0) out_ += '}';
  }

 private:
  // {"key": or ,"key": written in place (the rest follows the cells, which always open the
  // object). Bytes put together on the stack first would be read back before they are
  // stored: a stall with every key.
  template <std::size_t N>
  std::string& key_(const char (&key)[N]) {
    const std::size_t start = out_.size();
    out_.resize(start + N + 3);
    char* at = out_.data() + start;
    at[0] = (kPart & kCells) != 0 && first_ ? '{' : ',';
    first_ = false;
    at[1] = '"';
    std::copy(key, key + N - 1, at + 2);
    at[N + 1] = '"';
    at[N + 2] = ':';
    return out_;
  }
  std::string& out_;
  bool first_ = true;
};

template <int kPart>
void appendForm(const mino::Matrix& m, std::string& out) BRIKAL_REQUIRES(m.Capability()) {
  FormWriter<kPart> w(out);
  form::VisitPlayfield(m, w);
  w.Close();
}

// ---- Reading without a tree ----------------------------------------------------------------

// A cursor over the one form Encode writes. Each step answers false on anything else, and
// the line is then left to the parser; so this never needs to tell a bad line from an odd one.
class FormReader {
 public:
  explicit FormReader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool AtEnd() const { return p_ == end_; }
  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Take(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }
  // "key": of letters and digits; key is the text between the quotes.
  bool Key(std::string_view& key) {
    if (!Take('"')) return false;
    const char* start = p_;
    while (p_ != end_ && ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z') || isDigit(*p_))) ++p_;
    key = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return !key.empty() && Take('"') && Take(':');
  }
  // 0, or an optional minus and 1 to 18 digits, the first not 0: always within int64. What
  // follows is the caller's to check, so 01, 1.5, 1e3 and a 19th digit fail there. "-0" is
  // left to the parser (whose reading of it, integer or fraction, has changed over versions).
  bool Int(int64_t& v) {
    // Most values of a playfield are one digit: its cells.
    if (end_ - p_ >= 2 && isDigit(p_[0]) && !isDigit(p_[1])) {
      v = *p_++ - '0';
      return true;
    }
    return intDigits(v);
  }
  // A text of printable ASCII without escapes.
  bool Text(std::string& v) {
    if (!Take('"')) return false;
    const char* start = p_;
    while (p_ != end_ && *p_ >= 0x20 && *p_ < 0x7F && *p_ != '"' && *p_ != '\\') ++p_;
    v.assign(start, static_cast<std::size_t>(p_ - start));
    return Take('"');
  }
  bool Bool(bool& v) {
    v = true;
    if (Take(std::string_view("true"))) return true;
    v = false;
    return Take(std::string_view("false"));
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  bool intDigits(int64_t& v) {
    const bool negative = Take('-');
    if (p_ == end_ || !isDigit(*p_) || (*p_ == '0' && negative)) return false;
    v = 0;
    if (*p_ == '0') {
      ++p_;
      return true;
    }
    for (int n = 0; n < 18 && p_ != end_ && isDigit(*p_); ++n, ++p_) v = v * 10 + (*p_ - '0');
    if (negative) v = -v;
    return true;
  }
  const char* p_;
  const char* const end_;
};

// {"key":value,...} with at least one member, each key once; field reads the value of a key
// it knows and answers false for any other.
template <typename F>
bool readFormObject(FormReader& r, F&& field) {
  constexpr int kMostKeys = 12;
  std::array<std::string_view, kMostKeys> seen;
  int n = 0;
  if (!r.Take('{')) return false;
  do {
    std::string_view key;
    if (!r.Key(key) || n == kMostKeys || std::find(seen.begin(), seen.begin() + n, key) != seen.begin() + n) {
      return false;
    }
    seen[static_cast<std::size_t>(n++)] = key;
    if (!field(key)) return false;
  } while (r.Take(','));
  return r.Take('}');
}

// [item,...], possibly empty.
template <typename F>
bool readFormArray(FormReader& r, F&& item) {
  if (!r.Take('[')) return false;
  if (r.Take(']')) return true;
  do {
    if (!item()) return false;
  } while (r.Take(','));
  return r.Take(']');
}

// Empties every member, as a line without it leaves it.
struct FormReset {
  void Cells(const char*, std::vector<mino::Block>& cells) { cells.clear(); }
  void Piece(const char*, LinePiece& p) { p.present = false; }
  void Point(const char*, mino::Point& p) { p = {}; }
  void Points(const char*, mino::Mino& points) { points.clear(); }
  template <typename T>
  void Int(const char*, T& v) { v = T{}; }
  void Text(const char*, std::string& s) { s.clear(); }
  void Bool(const char*, bool& b) { b = false; }
};

bool readFormPoint(FormReader& r, mino::Point& p);

// Reads the value of the member whose key is key, if there is one (found).
struct FormField {
  FormReader& r;
  std::string_view key;
  bool found = false;
  bool ok = false;

  bool is(const char* k) {
    if (found || key != k) return false;
    found = true;
    return true;
  }
  void Cells(const char* k, std::vector<mino::Block>& cells) {
    if (!is(k)) return;
    ok = readFormArray(r, [&] {
      int64_t v = 0;
      if (!r.Int(v)) return false;
      cells.push_back(static_cast<mino::Block>(v));
      return true;
    });
  }
  void Piece(const char* k, LinePiece& p);
  void Point(const char* k, mino::Point& p) {
    if (is(k)) ok = readFormPoint(r, p);
  }
  void Points(const char* k, mino::Mino& points) {
    if (is(k)) ok = readFormArray(r, [&] { return readFormPoint(r, points.emplace_back()); });
  }
  template <typename T>
  void Int(const char* k, T& v) {
    if (!is(k)) return;
    int64_t n = 0;
    ok = r.Int(n);
    v = static_cast<T>(n);
  }
  void Text(const char* k, std::string& s) {
    if (is(k)) ok = r.Text(s);
  }
  void Bool(const char* k, bool& b) {
    if (is(k)) ok = r.Bool(b);
  }
};

// {"key":value,...} of a record's members, each of its keys at most once and no other.
template <typename Record, typename Visit>
bool readFormRecord(FormReader& r, Record& rec, Visit visit) {
  visit(rec, FormReset{});
  return readFormObject(r, [&](std::string_view k) {
    FormField f{r, k};
    visit(rec, f);
    return f.found && f.ok;
  });
}

bool readFormPoint(FormReader& r, mino::Point& p) {
  p = {};
  return readFormObject(r, [&](std::string_view k) {
    if (k == "X") return r.Int(p.X);
    if (k == "Y") return r.Int(p.Y);
    return false;
  });
}

void FormField::Piece(const char* k, LinePiece& p) {
  if (!is(k)) return;
  p.present = !r.Take(std::string_view("null"));
  ok = !p.present || readFormRecord(r, p.piece, [](mino::Piece& piece, auto&& v) { form::VisitPiece(piece, v); });
}

}  // namespace

void AppendPlayfield(const mino::Matrix& m, std::string& out) {
  out.reserve(out.size() + m.M.size() * 2 + 160);
  appendForm<kAll>(m, out);
}

void AppendPiece(const mino::Piece& p, std::string& out) {
  FormWriter<kAll> w(out);
  form::VisitPiece(p, w);
  w.Close();
}

std::string PlayfieldJSON(const mino::Matrix& m) {
  mino::MatrixLock lock(m);
  std::string out;
  AppendPlayfield(m, out);
  return out;
}

void KeptPlayfield::Append(const mino::Matrix& m, std::string_view kept, std::string& out) {
  if (end_ == 0 || end_ > kept.size() || cells_ != m.M.Writes()) {
    const std::size_t start = out.size();
    appendForm<kCells>(m, out);
    cells_ = m.M.Writes();
    end_ = out.size() - start;
  } else {
    out.append(kept.substr(0, end_));
  }
  appendForm<kRest>(m, out);
}

bool ReadPlayfieldLine(std::string_view line, PlayfieldLine& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  FormReader r(line);
  static const std::string kPrefix = "{\"cmd\":" + std::to_string(CommandUpdateMatrix) + ",\"Data\":";
  if (!r.Take(std::string_view(kPrefix))) return false;
  bool one = false;
  const bool data = readFormObject(r, [&](std::string_view k) {
    int64_t unused;
    if (k == "sp") return r.Int(unused);  // the connection stamps the sender
    if (k != "m") return false;
    std::string_view id;
    // One playfield under a plain decimal key.
    one = r.Take('{') && r.Key(id) && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          id.size() <= 18 &&
          readFormRecord(r, out, [](PlayfieldLine& f, auto&& v) { form::VisitPlayfield(f, v); }) && r.Take('}');
    return one;
  });
  return data && one && r.Take('}') && r.AtEnd();
}

}  // namespace brikal::wire
