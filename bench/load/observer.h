// The load generator's observer: one player that reads its UpdateMatrix lines whole, in either
// form (every playfield whole, or the delta form's "m" and "d"), keeps each playfield as the
// lines build it, and counts what changed from one pass to the next: the bytes of the members
// whose value changed, as the full form writes them ("key":value and a comma), the piece
// member by member, the cells one by one (index, block and two commas), and for each changed
// playfield its key and braces. A playfield seen for the first time counts whole. That is
// what a pass has to tell a reader that holds the last one, whatever form it comes in.
#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brikal::load {

// A tiny reader of the JSON the server writes: values are skipped by their brackets and
// strings, so members can be taken as raw text.
class RawJson {
 public:
  // The end of the value that starts at at (white space is not expected).
  static std::size_t ValueEnd(std::string_view s, std::size_t at) {
    if (at >= s.size()) return s.size();
    if (s[at] == '"') return StringEnd(s, at);
    if (s[at] != '{' && s[at] != '[') {
      while (at < s.size() && s[at] != ',' && s[at] != '}' && s[at] != ']') ++at;
      return at;
    }
    int depth = 0;
    for (std::size_t i = at; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') {
        i = StringEnd(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return s.size();
  }
  // Calls f(key, raw value) for each member of the object text obj.
  template <typename F>
  static void Members(std::string_view obj, F&& f) {
    std::size_t i = 1;
    while (i < obj.size() && obj[i] == '"') {
      const std::size_t keyEnd = StringEnd(obj, i);
      const std::string_view key = obj.substr(i + 1, keyEnd - i - 2);
      const std::size_t v = keyEnd + 1;  // past the colon
      const std::size_t end = ValueEnd(obj, v);
      f(key, obj.substr(v, end - v));
      i = end + 1;  // past the comma (or the closing brace)
    }
  }
  // The integers of an array text such as [1,2,3].
  static void Ints(std::string_view arr, std::vector<int64_t>& out) {
    out.clear();
    for (std::size_t i = 1; i + 1 < arr.size();) {
      int64_t v = 0;
      const auto r = std::from_chars(arr.data() + i, arr.data() + arr.size(), v);
      out.push_back(v);
      i = static_cast<std::size_t>(r.ptr - arr.data()) + 1;
    }
  }

 private:
  static std::size_t StringEnd(std::string_view s, std::size_t at) {
    for (std::size_t i = at + 1; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return i + 1;
      }
    }
    return s.size();
  }
};

class Observer {
 public:
  // Takes one UpdateMatrix line; in the window, what changed is counted.
  void Line(std::string_view line, bool window) {
    const auto data = line.find("\"Data\":");
    if (data == std::string_view::npos) return;
    const std::string_view obj = line.substr(data + 7, RawJson::ValueEnd(line, data + 7) - data - 7);
    RawJson::Members(obj, [&](std::string_view key, std::string_view value) {
      if (key != "m" && key != "d") return;
      RawJson::Members(value, [&](std::string_view id, std::string_view entry) {
        Field& f = fields_[std::string(id)];
        const Field before = f;
        if (key == "m") f = Whole(entry);
        if (key == "d") ApplyDelta(f, entry);
        if (window) changed_ += Changed(before, f, id.size());
      });
    });
  }
  int64_t ChangedBytes() const { return changed_; }

 private:
  struct Field {
    bool seen = false;
    std::vector<int64_t> cells;
    bool piece = false;
    std::map<std::string, std::string, std::less<>> pieceMembers;  // raw values
    std::map<std::string, std::string, std::less<>> members;       // raw values, zeros left out
  };

  static bool Zero(std::string_view v) { return v == "0" || v == "false" || v == "\"\"" || v == "[]"; }

  static void SetMember(std::map<std::string, std::string, std::less<>>& m, std::string_view k, std::string_view v) {
    if (Zero(v)) {
      m.erase(std::string(k));
    } else {
      m[std::string(k)] = std::string(v);
    }
  }

  static void TakePiece(Field& f, std::string_view v) {
    f.pieceMembers.clear();
    f.piece = v != "null";
    if (f.piece) RawJson::Members(v, [&](std::string_view k, std::string_view pv) { SetMember(f.pieceMembers, k, pv); });
  }

  static Field Whole(std::string_view entry) {
    Field f;
    f.seen = true;
    RawJson::Members(entry, [&](std::string_view k, std::string_view v) {
      if (k == "M") {
        RawJson::Ints(v, f.cells);
      } else if (k == "P") {
        TakePiece(f, v);
      } else {
        SetMember(f.members, k, v);
      }
    });
    return f;
  }

  static void ApplyDelta(Field& f, std::string_view entry) {
    std::vector<int64_t> flat;
    RawJson::Members(entry, [&](std::string_view k, std::string_view v) {
      if (k == "M") {
        RawJson::Ints(v, f.cells);
      } else if (k == "c") {
        RawJson::Ints(v, flat);
        for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
          if (flat[i] >= 0 && static_cast<std::size_t>(flat[i]) < f.cells.size()) f.cells[flat[i]] = flat[i + 1];
        }
      } else if (k == "P") {
        TakePiece(f, v);
      } else if (k == "pp" || k == "pm" || k == "pg" || k == "ps" || k == "pr") {
        SetMember(f.pieceMembers, k, v);
      } else {
        SetMember(f.members, k, v);
      }
    });
  }

  static int64_t Digits(int64_t v) {
    char buf[24];
    return std::to_chars(buf, buf + sizeof buf, v).ptr - buf;
  }

  // "key":value, — 4 bytes of punctuation; a member gone to zero is written as 0.
  static int64_t MembersChanged(const std::map<std::string, std::string, std::less<>>& a,
                                const std::map<std::string, std::string, std::less<>>& b) {
    int64_t n = 0;
    for (const auto& [k, v] : b) {
      const auto it = a.find(k);
      if (it == a.end() || it->second != v) n += static_cast<int64_t>(k.size() + v.size()) + 4;
    }
    for (const auto& [k, v] : a) {
      if (!b.count(k)) n += static_cast<int64_t>(k.size()) + 5;
    }
    return n;
  }

  static int64_t PieceText(const Field& f) {
    int64_t n = 2;
    for (const auto& [k, v] : f.pieceMembers) n += static_cast<int64_t>(k.size() + v.size()) + 4;
    return n;
  }

  static int64_t Changed(const Field& a, const Field& b, std::size_t idSize) {
    int64_t n = 0;
    if (!a.seen) {
      n += static_cast<int64_t>(b.cells.size()) * 2 + 5;
      n += (b.piece ? PieceText(b) : 4) + 5;
      n += MembersChanged({}, b.members);
    } else {
      if (a.cells.size() != b.cells.size()) {
        n += static_cast<int64_t>(b.cells.size()) * 2 + 5;
      } else {
        for (std::size_t i = 0; i < b.cells.size(); ++i) {
          if (a.cells[i] != b.cells[i]) n += Digits(static_cast<int64_t>(i)) + Digits(b.cells[i]) + 2;
        }
      }
      if (a.piece != b.piece) {
        n += (b.piece ? PieceText(b) : 4) + 5;
      } else if (b.piece) {
        n += MembersChanged(a.pieceMembers, b.pieceMembers);
      }
      n += MembersChanged(a.members, b.members);
    }
    return n > 0 ? n + static_cast<int64_t>(idSize) + 5 : 0;
  }

  std::map<std::string, Field, std::less<>> fields_;
  int64_t changed_ = 0;
};

}  // namespace brikal::load
