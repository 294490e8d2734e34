// One JSON object written member by member, in call order: the braces and the commas are
// kept here, and so are the rules for leaving a member out. The codec's full form and the
// delta form both write through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace brikal::wire {

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Writes the key and its colon; the caller appends the value to what is returned.
  std::string& Key(std::string_view key) {
    out_ += first_ ? "\"" : ",\"";
    first_ = false;
    out_ += key;
    out_ += "\":";
    return out_;
  }
  // Left out when zero.
  void Int(std::string_view key, int64_t v) {
    if (v != 0) AppendJSONInt(Key(key), v);
  }
  void AlwaysInt(std::string_view key, int64_t v) { AppendJSONInt(Key(key), v); }
  // Left out when absent; a zero is written.
  void Int(std::string_view key, const std::optional<int64_t>& v) {
    if (v) AppendJSONInt(Key(key), *v);
  }
  // Left out when empty.
  void Text(std::string_view key, std::string_view s) {
    if (!s.empty()) AppendJSONString(Key(key), s);
  }
  // Left out when false.
  void Bool(std::string_view key, bool b) {
    if (b) Key(key) += "true";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace brikal::wire
