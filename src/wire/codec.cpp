// Wire lines: the hand-made writer and the reader (the only unit that includes the JSON parser).
#include "wire/codec.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "mino/matrix.h"
#include "wire/delta.h"
#include "wire/object_writer.h"
#include "wire/playfield.h"
#include "wire/playfield_form.h"

namespace brikal::wire {

namespace {

// ---- Writing -------------------------------------------------------------------------------

void appendDigits(std::string& out, int64_t v, int width) {
  // Room for any int64_t, which takes at most 20 characters with its sign, so to_chars cannot run
  // out of space.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // Zeros go in front up to width, and a longer number is not cut: 5 at width 2 gives "05", 123
  // gives "123". The value must not be negative, as the zeros would land before its sign.
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += '0';
  out.append(buf, r.ptr);
}

// The days a time can be written for: years 0000 to 9999.
constexpr std::chrono::sys_days kFirstDay{std::chrono::year{0} / 1 / 1};
constexpr std::chrono::sys_days kLastDay{std::chrono::year{9999} / 12 / 31};

// RFC 3339 with the fraction's trailing zeros cut, in the time's own zone.
void appendTime(std::string& out, const WireTime& t) {
  using namespace std::chrono;
  // The calendar fields are those of the time's own zone, so the offset is added before the day is
  // taken. The year check below therefore applies to the year that gets written.
  const seconds local{t.UnixSeconds + t.OffsetSeconds};
  // Rounds down, not toward zero, so the seconds within the day are not negative before 1970
  // either: -1 gives the day before and 86399, written as 23:59:59.
  const sys_days day = floor<days>(sys_seconds{local});
  if (day < kFirstDay || day > kLastDay || t.Nanos < 0 || t.Nanos > 999'999'999) {
    fatal("failed to encode time: year or fraction out of range");
  }
  const year_month_day date{day};
  const int64_t secs = (sys_seconds{local} - day).count();
  const int64_t y = static_cast<int>(date.year());
  const int64_t m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
  out += '"';
  appendDigits(out, y, 4);
  out += '-';
  appendDigits(out, m, 2);
  out += '-';
  appendDigits(out, d, 2);
  out += 'T';
  appendDigits(out, secs / 3600, 2);
  out += ':';
  appendDigits(out, secs / 60 % 60, 2);
  out += ':';
  appendDigits(out, secs % 60, 2);
  if (t.Nanos != 0) {
    char frac[10];
    int64_t n = t.Nanos;
    // Filled from the last digit back, which keeps the leading zeros: 50'000'000 becomes
    // "050000000" and, once cut, ".05". The cut below stops because a fraction other than 0 has a
    // digit that is not '0'.
    for (int i = 8; i >= 0; --i, n /= 10) frac[i] = static_cast<char>('0' + n % 10);
    int len = 9;
    while (frac[len - 1] == '0') --len;
    out += '.';
    out.append(frac, static_cast<std::size_t>(len));
  }
  if (t.OffsetSeconds == 0) {
    out += 'Z';
  } else {
    // The sign is taken off first so that division and remainder work on a positive number: -5400
    // gives 90 minutes, written "-01:30".
    const int64_t mins = (t.OffsetSeconds < 0 ? -t.OffsetSeconds : t.OffsetSeconds) / 60;
    out += t.OffsetSeconds < 0 ? '-' : '+';
    appendDigits(out, mins / 60, 2);
    out += ':';
    appendDigits(out, mins % 60, 2);
  }
  out += '"';
}

// Map keys are player IDs written as strings and ordered as strings ("10" before "9").
class IDKey {
 public:
  explicit IDKey(int64_t id)
      : len_(static_cast<std::size_t>(std::to_chars(digits_.data(), digits_.data() + digits_.size(), id).ptr -
                                      digits_.data())) {}
  // The view points into this object, so it must not outlive the key.
  std::string_view text() const { return {digits_.data(), len_}; }
  friend bool operator<(const IDKey& a, const IDKey& b) { return a.text() < b.text(); }

 private:
  // Must stay declared before len_. Members are initialised in this order, and the initialiser of
  // len_ writes its text into digits_, which has to exist by then.
  std::array<char, 24> digits_{};
  std::size_t len_;
};

// Writes a map as an object whose keys are in text order, while the map itself is in number order.
// An empty map leaves the member out. value appends one value to the string it is given, with no
// comma or key.
template <typename V, typename F>
void appendIDMap(ObjectWriter& o, std::string_view key, const std::map<int64_t, V>& m, F&& value) {
  if (m.empty()) return;
  struct Entry {
    IDKey key;
    const V* v;
  };
  std::vector<Entry> entries;
  entries.reserve(m.size());
  // Entries point at the map's values instead of copying them, so the map must not change until
  // the loop below is done.
  for (const auto& [id, v] : m) entries.push_back({IDKey(id), &v});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::string& out = o.Key(key);
  out += '{';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += entries[i].key.text();
    out += "\":";
    value(out, *entries[i].v);
  }
  out += '}';
}

// The lock is held until the whole playfield is written, so the text shows one state of the matrix
// and not a mix of two.
void appendMatrix(std::string& out, const std::shared_ptr<mino::Matrix>& m) {
  if (m) {
    mino::MatrixLock lock(*m);
    AppendPlayfield(*m, out);
  } else {
    out += "null";
  }
}

// Declared ahead because a ListedGame is itself a member value and is written through
// appendMembers again.
template <typename R>
void appendMembers(ObjectWriter& o, const R& r);

// One member's value by its type, with the omit rules of ObjectWriter.
void appendValue(ObjectWriter& o, std::string_view key, int64_t v, bool always) {
  // The flag comes from the member's entry in kMembers. The overloads for other types take it
  // unnamed, so that appendMembers can call all of them in the same way.
  if (always) {
    o.AlwaysInt(key, v);
  } else {
    o.Int(key, v);
  }
}
void appendValue(ObjectWriter& o, std::string_view key, const std::string& v, bool) { o.Text(key, v); }
void appendValue(ObjectWriter& o, std::string_view key, bool v, bool) { o.Bool(key, v); }
void appendValue(ObjectWriter& o, std::string_view key, const WireTime& v, bool) { appendTime(o.Key(key), v); }
void appendListedGame(std::string& out, const ListedGame& g) {
  ObjectWriter inner(out);
  appendMembers(inner, g);
}
void appendValue(ObjectWriter& o, std::string_view key, const ListedGame& v, bool) { appendListedGame(o.Key(key), v); }
void appendValue(ObjectWriter& o, std::string_view key, const std::vector<ListedGame>& games, bool) {
  // With no games the member is left out, not written as an empty array.
  if (games.empty()) return;
  std::string& out = o.Key(key);
  out += '[';
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (i > 0) out += ',';
    appendListedGame(out, games[i]);
  }
  out += ']';
}
void appendValue(ObjectWriter& o, std::string_view key, const std::map<int64_t, std::string>& names, bool) {
  appendIDMap(o, key, names, [](std::string& out, const std::string& name) { AppendJSONString(out, name); });
}
void appendValue(ObjectWriter& o, std::string_view key, const std::map<int64_t, std::shared_ptr<mino::Matrix>>& ms,
                 bool) {
  appendIDMap(o, key, ms, appendMatrix);
}

void appendValue(ObjectWriter& o, std::string_view key, const std::map<int64_t, std::shared_ptr<PlayfieldDelta>>& ds,
                 bool) {
  appendIDMap(o, key, ds, [](std::string& out, const std::shared_ptr<PlayfieldDelta>& d) {
    if (d) {
      AppendPlayfieldDelta(*d, out);
    } else {
      // A missing delta becomes an empty object and not null: readDelta accepts nothing but
      // objects, and one without members reads as a delta with nothing set.
      out += "{}";
    }
  });
}

template <typename R>
void appendMembers(ObjectWriter& o, const R& r) {
  // Goes through kMembers<R> from left to right, so the order there is the order on the line. The
  // field's type picks the appendValue overload; a new field type needs one here and a readValue
  // for the way back.
  std::apply([&](const auto&... m) { (appendValue(o, m.key, r.*m.ptr, m.always), ...); }, kMembers<R>);
}

// Writes the object under "Data", with the source first and the record's own members after it. The
// writer o ends with this function, before Encode appends the closing brace of the envelope.
void appendData(std::string& out, const GameCommandInterface& c) {
  ObjectWriter o(out);
  o.Int("sp", c.Source());
  const bool known = WithRecordKind(c.Command(), [&](auto kind) {
    using R = typename decltype(kind)::type;
    // The cast relies on the command code: a class must report the code whose record kind is that
    // class.
    appendMembers(o, static_cast<const R&>(c));
  });
  if (!known) fatal("failed to encode command: no record for code " + String(c.Command()));
}

// ---- Reading -------------------------------------------------------------------------------

using simdjson::dom::element;
using simdjson::dom::element_type;

// Compares keys without regard to ASCII case; other bytes must be equal. Two members of one record
// therefore cannot have keys that differ in case alone, as both would match the same input.
bool keyIs(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char a = key[i];
    char b = want[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Values: null leaves the field as it is; any other type but the expected one fails.
// Integers must be written as integers within int64 (no fraction, no exponent).
bool readInt(element e, int64_t& v) {
  if (e.type() == element_type::NULL_VALUE) return true;
  // The parser gives 9223372036854775808 the type UINT64 and 1.0 or 1e3 the type DOUBLE, so this
  // one test refuses them all. It also makes value_unsafe below valid, as that call does not check
  // the type.
  if (e.type() != element_type::INT64) return false;
  v = e.get_int64().value_unsafe();
  return true;
}

template <typename E>
bool readEnum(element e, E& v) {
  // Starts from the current value, so that a null, which readInt leaves alone, casts back to the
  // same v. E must convert to int64_t implicitly: a plain enum or an integer type.
  int64_t n = v;
  if (!readInt(e, n)) return false;
  v = static_cast<E>(n);
  return true;
}

bool readText(element e, std::string& v) {
  if (e.type() == element_type::NULL_VALUE) return true;
  if (e.type() != element_type::STRING) return false;
  // Copies the text. The parser's own view of it lasts only until the next parse.
  v = e.get_string().value_unsafe();
  return true;
}

bool readBool(element e, bool& v) {
  if (e.type() == element_type::NULL_VALUE) return true;
  if (e.type() != element_type::BOOL) return false;
  v = e.get_bool().value_unsafe();
  return true;
}

// Calls field(key, value) for every member; field answers false when the value does not fit.
// Null stands for an absent object.
template <typename F>
bool readObject(element e, F&& field) {
  if (e.type() == element_type::NULL_VALUE) return true;
  if (e.type() != element_type::OBJECT) return false;
  simdjson::dom::object obj;
  if (e.get(obj) != simdjson::SUCCESS) return false;
  for (auto [key, value] : obj) {
    // Stops at the first value that does not fit, and what was read before it stays in the target.
    // A repeated key is passed on each time it occurs.
    if (!field(key, value)) return false;
  }
  return true;
}

// Adds no clearing of its own: a caller that fills a list empties it first, as the reader of game
// lists does.
template <typename F>
bool readArray(element e, F&& item) {
  if (e.type() == element_type::NULL_VALUE) return true;
  if (e.type() != element_type::ARRAY) return false;
  simdjson::dom::array arr;
  if (e.get(arr) != simdjson::SUCCESS) return false;
  for (element value : arr) {
    if (!item(value)) return false;
  }
  return true;
}

// An array into a list, which is emptied first (null leaves it empty), its room taken once
// for the whole array.
template <typename T, typename F>
bool readList(element e, std::vector<T>& list, F&& item) {
  list.clear();
  if (e.type() == element_type::NULL_VALUE) return true;
  if (e.type() != element_type::ARRAY) return false;
  simdjson::dom::array arr;
  if (e.get(arr) != simdjson::SUCCESS) return false;
  // Only a hint for the room: the parser's array size stops counting at 16777215, and the loop
  // sets the real length.
  list.reserve(arr.size());
  for (element value : arr) {
    // Each item starts as a new element with its default value, so a null inside the array keeps
    // that default: [1, null] read as integers gives 1 and 0.
    if (!item(value, list.emplace_back())) return false;
  }
  return true;
}

// A player ID as a map key: decimal with an optional sign, within int64.
bool parseID(std::string_view s, int64_t& id) {
  // from_chars takes a minus but no plus, so one plus is removed by hand: "+5" gives 5 and "++5"
  // is refused.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), id);
  // The whole key must be used up, so "12a" fails, as does a number beyond int64. "7" and "07"
  // give the same ID.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Reads exactly n digits at position at, and checks the length first, so a position past the end
// is a plain failure. On failure v may hold part of the number.
bool digitsAt(std::string_view s, std::size_t at, std::size_t n, int64_t& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// RFC 3339: YYYY-MM-DDTHH:MM:SS[.fraction](Z|±hh:mm). More than nine fraction digits are cut.
bool parseTime(std::string_view s, WireTime& t) {
  int64_t y, mo, d, h, mi, sec;
  // The shortest valid form, with Z right after the seconds, has 20 characters. That length is
  // tested before any s[...] here, which keeps the fixed positions within the text.
  if (!digitsAt(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, mo) || s[7] != '-' ||
      !digitsAt(s, 8, 2, d) || s[10] != 'T' || !digitsAt(s, 11, 2, h) || s[13] != ':' ||
      !digitsAt(s, 14, 2, mi) || s[16] != ':' || !digitsAt(s, 17, 2, sec)) {
    return false;
  }
  // Four digits each: within the calendar's types.
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(y)},
                                         std::chrono::month{static_cast<unsigned>(mo)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  // ok() knows the length of each month, leap years included. A leap second, written as 60, is
  // refused.
  if (!date.ok() || h > 23 || mi > 59 || sec > 59) return false;
  std::size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    int digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Digits past the ninth are stepped over without being added. Fewer than nine are scaled up
      // below: ".5" gives 5 and then eight zeros, 500000000 nanoseconds.
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0'), ++digits;
    }
    if (i == start) return false;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  // Both zone forms are tied to the end of the text, so anything after the zone is refused. The
  // length comparison comes first and makes the indexing that follows valid.
  if (i + 1 == s.size() && s[i] == 'Z') {
    offset = 0;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int64_t oh, om;
    if (!digitsAt(s, i + 1, 2, oh) || !digitsAt(s, i + 4, 2, om) || oh > 23 || om > 59) return false;
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
  } else {
    return false;
  }
  // The fields are local time, so the offset is taken off, the reverse of appendTime: 12:00 at
  // +02:00 is stored as 10:00 UTC. The target is written only from here on, so text that does not
  // parse leaves it as it was.
  t.UnixSeconds = std::chrono::sys_days{date}.time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + sec - offset;
  t.Nanos = nanos;
  t.OffsetSeconds = offset;
  return true;
}

bool readTime(element e, WireTime& t) {
  if (e.type() == element_type::NULL_VALUE) return true;
  if (e.type() != element_type::STRING) return false;
  return parseTime(e.get_string().value_unsafe(), t);
}

bool readPoint(element e, mino::Point& p) {
  // A coordinate that is missing keeps the value p already has.
  return readObject(e, [&](std::string_view k, element v) {
    if (keyIs(k, "X")) return readInt(v, p.X);
    if (keyIs(k, "Y")) return readInt(v, p.Y);
    return true;
  });
}

// Reads the value of the member whose key is key (any case), if there is one; ok is false
// when the value does not fit. Keys without a member are ignored.
struct TreeField {
  std::string_view key;
  element v;
  bool ok = true;

  // The order of the tests matters: matched is set only once the key fits. From then on the later
  // calls of the visitor for this member do nothing, so at most one field takes the value.
  bool is(const char* k) { return ok && keyIs(key, k) && !std::exchange(matched, true); }
  void Cells(const char* k, mino::Cells& cells) {
    if (!is(k)) return;
    thread_local std::vector<mino::Block> read;  // reused: no allocation once grown
    ok = readList(v, read, [](element b, mino::Block& block) { return readEnum(b, block); });
    // Assigned only after the whole list was read, so a bad entry leaves the cells as they were.
    if (ok) cells.Assign(read);
  }
  void Piece(const char* k, std::shared_ptr<mino::Piece>& piece);
  void Point(const char* k, mino::Point& p) {
    if (is(k)) ok = readPoint(v, p);
  }
  void Points(const char* k, mino::Mino& points) {
    if (is(k)) ok = readList(v, points, readPoint);
  }
  // Serves integers of any size and plain enums alike, since readEnum reads an int64_t and casts
  // it to the field's type.
  template <typename T>
  void Int(const char* k, T& n) {
    if (is(k)) ok = readEnum(v, n);
  }
  void Text(const char* k, std::string& s) {
    if (is(k)) ok = readText(v, s);
  }
  void Bool(const char* k, bool& b) {
    if (is(k)) ok = readBool(v, b);
  }

  bool matched = false;
};

// Runs the whole visitor once for each JSON member, with a new TreeField each time. Members can
// thus come in any order, and fields without one keep their value.
template <typename Record, typename Visit>
bool readTreeRecord(element e, Record& rec, Visit visit) {
  return readObject(e, [&](std::string_view k, element v) {
    TreeField f{k, v};
    visit(rec, f);
    return f.ok;
  });
}

void TreeField::Piece(const char* k, std::shared_ptr<mino::Piece>& piece) {
  if (!is(k)) return;
  // Here null has a meaning of its own: it removes the piece, where other fields keep their value.
  if (v.type() == element_type::NULL_VALUE) {
    piece = nullptr;
    return;
  }
  // A piece that is already there is read into and not replaced, so its absent members stay and
  // other holders of the pointer see the change.
  if (!piece) piece = std::make_shared<mino::Piece>();
  ok = readTreeRecord(v, *piece, [](mino::Piece& p, auto&& f) { form::VisitPiece(p, f); });
}

// A fresh matrix holding exactly the fields present. A null matrix does not fit: every
// receiver expects one under each key.
bool readMatrix(element e, std::shared_ptr<mino::Matrix>& out) {
  if (e.type() != element_type::OBJECT) return false;
  auto m = std::make_shared<mino::Matrix>();
  mino::MatrixLock lock(*m);  // a fresh copy, not yet shared: never waits
  const bool ok = readTreeRecord(e, *m, [](mino::Matrix& mx, auto&& f) {
    // True because readMatrix took the lock above, and this lambda runs before it is released.
    mx.AssertHeld();
    form::VisitPlayfield(mx, f);
  });
  // Only the pointer moves. The matrix lives on in out, so the lock, released on return, still
  // refers to a live object. out is set even when reading failed; the false result is what tells
  // the caller to drop it.
  out = std::move(m);
  return ok;
}

// Keeps a written 0 apart from an absent value: 0 sets the optional, while null leaves it unset.
template <typename T>
bool readOptionalInt(element e, std::optional<T>& v) {
  if (e.type() == element_type::NULL_VALUE) return true;
  int64_t n = 0;
  if (!readInt(e, n)) return false;
  v = static_cast<T>(n);
  return true;
}

// One playfield's change: the members present, null as absent (but for a piece: none).
bool readDelta(element e, std::shared_ptr<PlayfieldDelta>& out) {
  if (e.type() != element_type::OBJECT) return false;
  auto d = std::make_shared<PlayfieldDelta>();
  const bool ok = readObject(e, [&](std::string_view k, element v) {
    // A null under "P" must get past this line, because it is a change in itself and is handled
    // below.
    if (v.type() == element_type::NULL_VALUE && !keyIs(k, "P")) return true;
    if (keyIs(k, "M")) {
      // emplace comes before the reading, so an empty array still counts as present.
      return readList(v, d->M.emplace(), [](element b, mino::Block& block) { return readEnum(b, block); });
    }
    if (keyIs(k, "c")) {
      std::vector<int64_t> flat;
      // A flat list of pairs, so an odd count is refused: [5, 2, 9, 0] gives (5, 2) and (9, 0).
      if (!readList(v, flat, readInt) || flat.size() % 2 != 0) return false;
      d->C.clear();
      for (std::size_t i = 0; i < flat.size(); i += 2) d->C.emplace_back(flat[i], static_cast<mino::Block>(flat[i + 1]));
      return true;
    }
    if (keyIs(k, "P")) {
      LinePiece& p = d->P.emplace();
      // Gives three cases: no "P" at all leaves the optional unset, null sets it with present
      // false, and an object sets it with the piece read into it.
      p.present = v.type() != element_type::NULL_VALUE;
      return !p.present || readTreeRecord(v, p.piece, [](mino::Piece& piece, auto&& f) { form::VisitPiece(piece, f); });
    }
    if (keyIs(k, "pp")) return readPoint(v, d->Position.emplace());
    if (keyIs(k, "pm")) return readList(v, d->Cells.emplace(), readPoint);
    if (keyIs(k, "pg")) return readOptionalInt(v, d->Ghost);
    if (keyIs(k, "ps")) return readOptionalInt(v, d->Solid);
    if (keyIs(k, "pr")) return readOptionalInt(v, d->Rotation);
    if (keyIs(k, "pn")) return readText(v, d->PlayerName.emplace());
    if (keyIs(k, "ty")) return readOptionalInt(v, d->Type);
    if (keyIs(k, "mc")) return readOptionalInt(v, d->Combo);
    if (keyIs(k, "lc")) return readOptionalInt(v, d->LinesCleared);
    if (keyIs(k, "gs")) return readOptionalInt(v, d->GarbageSent);
    if (keyIs(k, "gr")) return readOptionalInt(v, d->GarbageReceived);
    if (keyIs(k, "sp")) return readOptionalInt(v, d->Speed);
    if (keyIs(k, "go")) return readBool(v, d->GameOver.emplace());
    return true;
  });
  out = std::move(d);
  return ok;
}

// Null empties the map, but an object adds to what is there. m[id] creates the entry before its
// value is read, so a null name still gives an entry with empty text, and a repeated ID reads into
// the same entry.
template <typename V, typename F>
bool readIDMap(element e, std::map<int64_t, V>& m, F&& value) {
  if (e.type() == element_type::NULL_VALUE) {
    m.clear();
    return true;
  }
  return readObject(e, [&](std::string_view k, element v) {
    int64_t id;
    return parseID(k, id) && value(v, m[id]);
  });
}

// Declared ahead for the same reason as appendMembers: a ListedGame is read member by member in
// turn.
template <typename R>
bool readMembers(R& r, std::string_view k, element v);

// One member's value by its type.
bool readValue(element e, int64_t& v) { return readInt(e, v); }
bool readValue(element e, std::string& v) { return readText(e, v); }
bool readValue(element e, bool& v) { return readBool(e, v); }
bool readValue(element e, WireTime& v) { return readTime(e, v); }
bool readValue(element e, ListedGame& g) {
  return readObject(e, [&](std::string_view k, element v) { return readMembers(g, k, v); });
}
bool readValue(element e, std::vector<ListedGame>& games) {
  // Keeps a repeated member from adding its games to those of the first.
  games.clear();
  return readArray(e, [&](element g) { return readValue(g, games.emplace_back()); });
}
bool readValue(element e, std::map<int64_t, std::string>& names) { return readIDMap(e, names, readText); }
bool readValue(element e, std::map<int64_t, std::shared_ptr<mino::Matrix>>& ms) { return readIDMap(e, ms, readMatrix); }
bool readValue(element e, std::map<int64_t, std::shared_ptr<PlayfieldDelta>>& ds) { return readIDMap(e, ds, readDelta); }

// The member under key k (any case), if the record has one; other keys are ignored.
template <typename R>
bool readMembers(R& r, std::string_view k, element v) {
  // matched is tested before the key, so the first member that fits takes the value and the rest
  // are passed over. The false in the fold only gives both branches the same type. A key that fits
  // nothing returns true.
  bool matched = false, ok = true;
  std::apply(
      [&](const auto&... m) {
        ((!matched && keyIs(k, m.key) ? (matched = true, ok = readValue(v, r.*m.ptr)) : false), ...);
      },
      kMembers<R>);
  return ok;
}

// The record's own fields; "sp" is read for every kind.
bool readFields(GameCommandInterface& c, std::string_view k, element v) {
  // Stays false when the command has no record kind, since the lambda is then not called, and the
  // read fails.
  bool ok = false;
  WithRecordKind(c.Command(), [&](auto kind) {
    using R = typename decltype(kind)::type;
    ok = readMembers(static_cast<R&>(c), k, v);
  });
  return ok;
}

// Fills a record from its "Data" value. "sp" is handled before the record's own members, and a
// null in place of the object leaves the record unchanged.
bool readRecord(element data, GameCommandInterface& c) {
  return readObject(data, [&](std::string_view k, element v) {
    if (keyIs(k, "sp")) {
      int64_t sp = c.Source();
      if (!readInt(v, sp)) return false;
      c.SetSource(sp);
      return true;
    }
    return readFields(c, k, v);
  });
}

// One parser per thread: each connection reads on its own task.
struct ParserState {
  simdjson::dom::parser parser;
  std::string padded;
};

// Elements refer to the document inside this thread's parser, so they are valid only until the
// next parse on the same thread. Read or copy what is needed before that.
ParserState& state() {
  thread_local ParserState s;
  return s;
}

// Replaces escaped surrogates that do not form a pair by \ufffd, as invalid text reads as
// U+FFFD. Only called on a line the parser refused for its strings.
std::string repairSurrogateEscapes(std::string_view s) {
  auto hexAt = [&](std::size_t at, unsigned& v) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return false;
    v = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char ch = s[i];
      const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                        : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                        : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                 : -1;
      if (digit < 0) return false;
      v = v * 16 + static_cast<unsigned>(digit);
    }
    return true;
  };
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (std::size_t i = 0; i < s.size();) {
    const char ch = s[i];
    // Outside a string there are no escapes, so the text is copied until a quote opens one.
    if (!inString) {
      inString = ch == '"';
      out += ch;
      ++i;
      continue;
    }
    if (ch == '"') {
      inString = false;
    } else if (ch == '\\') {
      unsigned hi, lo;
      if (hexAt(i, hi) && hi >= 0xD800 && hi <= 0xDFFF) {
        if (hi <= 0xDBFF && hexAt(i + 6, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
        continue;
      }
      if (i + 1 < s.size()) {
        out.append(s.substr(i, 2));
        i += 2;
        continue;
      }
    }
    out += ch;
    ++i;
  }
  return out;
}

simdjson::error_code parse(std::string_view text, element& doc) {
  ParserState& st = state();
  const auto attempt = [&](std::string_view t) {
    // The parser may read up to SIMDJSON_PADDING bytes past the end of the text, so the line is
    // copied into a buffer with that much spare room. The false below tells it that no further
    // copy is needed. The buffer is kept for the next line.
    st.padded.resize(t.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(st.padded.data(), t.data(), t.size());
    return st.parser.parse(st.padded.data(), t.size(), false).get(doc);
  };
  // The line is tried as it stands, so a valid one pays for no repair. Bad bytes can hide bad
  // surrogate escapes, so after the bytes are repaired a string error may still turn up and needs
  // the second repair: at most three attempts.
  auto err = attempt(text);
  if (err == simdjson::UTF8_ERROR) {
    const std::string repaired = utf8::Repair(text);
    err = attempt(repaired);
    if (err == simdjson::STRING_ERROR) err = attempt(repairSurrogateEscapes(repaired));
  } else if (err == simdjson::STRING_ERROR) {
    err = attempt(repairSurrogateEscapes(text));
  }
  return err;
}

// data is a reference into this thread's parser, so an envelope must be used up before the next
// parse.
struct Envelope {
  Command code = CommandUnknown;
  element data;
};

// The envelope: an object with an integer "cmd" and a "Data" member, other keys ignored.
Status readEnvelope(std::string_view line, Envelope& env) {
  // Accepts lines that end in a carriage return and a line feed. The test for an empty line comes
  // after it, so a lone '\r' counts as empty too.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return Error::Failed("decode command", "empty line");
  element doc;
  if (const auto err = parse(line, doc); err != simdjson::SUCCESS) {
    return Error::Failed("decode command", simdjson::error_message(err));
  }
  bool haveCode = false;
  bool haveData = false;
  const bool ok = doc.type() == element_type::OBJECT &&
                  readObject(doc, [&](std::string_view k, element v) {
                    if (keyIs(k, "cmd")) {
                      // Stricter than readInt: a null code is refused, as there is no earlier
                      // value to keep.
                      if (v.type() != element_type::INT64) return false;
                      env.code = static_cast<Command>(v.get_int64().value_unsafe());
                      haveCode = true;
                    } else if (keyIs(k, "Data")) {
                      // Taken whatever its type is; readRecord checks it later. haveData is needed
                      // because an element that was not set must not be read.
                      env.data = v;
                      haveData = true;
                    }
                    return true;
                  });
  if (!ok || !haveCode || !haveData) return Error::Failed("decode command", "not a command envelope");
  return {};
}

}  // namespace

// Appends one line to out, after whatever it holds. A GameCommandEncoded carries its finished
// line, which is added unchanged, with no envelope or line feed of its own from here.
void Encode(const GameCommandInterface& command, std::string& out) {
  if (command.Command() == CommandUnknown) {
    if (const auto* pre = dynamic_cast<const GameCommandEncoded*>(&command)) {
      out += pre->Line;
      return;
    }
  }
  out += "{\"cmd\":";
  AppendJSONInt(out, command.Command());
  out += ",\"Data\":";
  appendData(out, command);
  out += "}\n";
}

// Writes a pong straight from its message, without a record. An empty message leaves "m" out; "hi"
// gives {"m":"hi"} under "Data". The prefix is the same each time and is built on the first call.
void EncodePong(std::string_view message, std::string& out) {
  static const std::string kPrefix = "{\"cmd\":" + std::to_string(CommandPong) + ",\"Data\":{";
  out += kPrefix;
  if (!message.empty()) AppendJSONString(out += "\"m\":", message);
  out += "}}\n";
}

std::string Encode(const GameCommandInterface& command) {
  std::string out;
  Encode(command, out);
  return out;
}

std::string EncodeData(const GameCommandInterface& command) {
  if (command.Command() == CommandUnknown) {
    if (const auto* pre = dynamic_cast<const GameCommandEncoded*>(&command)) {
      // The line is {"cmd":N,"Data":{...}} and a line feed.
      const std::string_view line = pre->Line, key = "\"Data\":";
      const auto at = line.find(key);
      // Two characters must follow the value: the envelope's closing brace and the line feed. A
      // line of another shape is returned whole.
      if (at == std::string_view::npos || line.size() < at + key.size() + 2) return std::string(line);
      // For {"cmd":7,"Data":{}} and its line feed, 20 characters, the key is at 9 and the value
      // starts at 16; 20 - 16 - 2 leaves the two characters {}.
      return std::string(line.substr(at + key.size(), line.size() - (at + key.size()) - 2));
    }
  }
  std::string out;
  appendData(out, command);
  return out;
}

// Sorts IDs as appendIDMap does, by their text: 9, 10, 100 become 10, 100, 9. Key writes in the
// order it is called, so the IDs have to be sorted before the first call.
void UpdateMatrixLine::Order(std::vector<int64_t>& ids) {
  std::sort(ids.begin(), ids.end(), [](int64_t a, int64_t b) { return IDKey(a) < IDKey(b); });
}

// Starts an update line that is written in parts: then Key for each matrix, with its value
// appended to out by the caller right after, and Finish once at the end. out is held by reference
// and must outlive this object.
UpdateMatrixLine::UpdateMatrixLine(std::string& out) : out_(out) {
  out_ += "{\"cmd\":";
  AppendJSONInt(out_, CommandUpdateMatrix);
  out_ += ",\"Data\":{";
}

void UpdateMatrixLine::Key(int64_t id) {
  // The first key also opens the "m" object, later ones put a comma before them. keys_ tells
  // Finish whether that object was opened.
  out_ += keys_ ? ",\"" : "\"m\":{\"";
  keys_ = true;
  AppendJSONInt(out_, id);
  out_ += "\":";
}

// With keys, three braces close "m", "Data" and the envelope. Without keys "m" was not opened, so
// two are enough and the member is absent, as for an empty map in appendIDMap.
void UpdateMatrixLine::Finish() { out_ += keys_ ? "}}}\n" : "}}\n"; }

// Reads one line with one of three results: a filled record, a skip for a code that has no record,
// or an error text. The code is set as soon as the envelope is read, so it is known for a skipped
// line too.
Decoded Decode(std::string_view line) {
  Decoded d;
  Envelope env;
  if (Status s = readEnvelope(line, env); !s) {
    d.error = s.error().message;
    return d;
  }
  d.code = env.code;
  d.record = NewCommand(env.code);
  if (!d.record) {
    d.status = DecodeStatus::Skip;
    return d;
  }
  if (!readRecord(env.data, *d.record)) {
    // Reading may have stopped halfway, so the partly filled record is dropped and not handed out.
    d.record.reset();
    d.error = "failed to decode " + String(env.code) + ": data does not fit the record";
    return d;
  }
  d.status = DecodeStatus::Record;
  return d;
}

Result<GameCommandTransport> DecodeTransport(std::string_view line) {
  Envelope env;
  if (Status s = readEnvelope(line, env); !s) return s.error();
  // minify writes the data into a string of its own, so the result stays valid after the next
  // parse. The data is not checked against a record here.
  return GameCommandTransport{env.code, simdjson::minify(env.data)};
}

// Reads the bare "Data" value, the form EncodeData returns, into a record the caller has made.
// Members that are absent keep their values, and after a failure the record may be partly filled.
Status DecodeData(std::string_view data, GameCommandInterface& record) {
  element doc;
  if (const auto err = parse(data, doc); err != simdjson::SUCCESS) {
    return Error::Failed("decode " + String(record.Command()), simdjson::error_message(err));
  }
  if (!readRecord(doc, record)) return Error::Failed("decode " + String(record.Command()), "data does not fit the record");
  return {};
}

}  // namespace brikal::wire
