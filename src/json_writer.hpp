#pragma once
// Writing JSON as this program speaks it: compact, keys in record order, and strings
// escaped the way our peers expect byte for byte: \" \\ \n \r \t \b \f, other control
// characters as \u00xx (lower-case hex), "<" ">" "&" as \u003c \u003e \u0026, U+2028
// and U+2029 escaped, every byte that is not part of valid UTF-8 as \ufffd,
// everything else (Chinese included) as its own UTF-8 bytes.

#include <cstdint>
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

}  // namespace corvelanter
