#pragma once
// Writing JSON as this program speaks it: compact, keys in record order, and strings
// escaped the way our peers expect byte for byte: \" \\ \n \r \t \b \f, other control
// characters as \u00xx (lower-case hex), "<" ">" "&" as \u003c \u003e \u0026, U+2028
// and U+2029 escaped, every byte that is not part of valid UTF-8 as \ufffd,
// everything else (Chinese included) as its own UTF-8 bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvelanter {

// Appends text as a quoted, escaped JSON string.
void appendJSONString(std::string& out, std::string_view text);
void appendJSONInt(std::string& out, std::int64_t value);
inline void appendJSONBool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Appends `"key":` (the key is a literal of ours and needs no escaping).
inline void appendJSONKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// Writes one JSON object field by field, in the order of the calls, so that a reply
// reads as its fields. Keys are literals of ours and need no escaping. The distinct
// names keep a string literal from passing for a boolean.
class JSONObjectWriter {
 public:
  // Room for `bytes` of output up front, for objects that carry long texts.
  explicit JSONObjectWriter(std::size_t bytes = 0) { out_.reserve(bytes + 2); }

  JSONObjectWriter& text(std::string_view key, std::string_view value) {
    appendKey(key);
    appendJSONString(out_, value);
    return *this;
  }
  JSONObjectWriter& number(std::string_view key, std::int64_t value) {
    appendKey(key);
    appendJSONInt(out_, value);
    return *this;
  }
  JSONObjectWriter& flag(std::string_view key, bool value) {
    appendKey(key);
    appendJSONBool(out_, value);
    return *this;
  }
  // An array of strings.
  JSONObjectWriter& texts(std::string_view key, std::span<const std::string> values) {
    appendKey(key);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ += ',';
      appendJSONString(out_, values[i]);
    }
    out_ += ']';
    return *this;
  }
  // A value that is JSON text already.
  JSONObjectWriter& raw(std::string_view key, std::string_view json) {
    appendKey(key);
    out_ += json;
    return *this;
  }

  // The object's text, closed; the writer is spent.
  std::string finish() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void appendKey(std::string_view key) {
    if (out_.size() > 1) out_ += ',';  // after "{" and a field
    appendJSONKey(out_, key);
  }
  std::string out_ = "{";
};

}  // namespace corvelanter
