#pragma once
// JSON as this program speaks it.
//
// Writing: compact, keys in record order, and strings escaped the way our peers
// expect byte for byte: \" \\ \n \r \t \b \f, other control characters as \u00xx
// (lower-case hex), "<" ">" "&" as \u003c \u003e \u0026, U+2028 and U+2029 escaped,
// every byte that is not part of valid UTF-8 as \ufffd, everything else (Chinese
// included) as its own UTF-8 bytes.
//
// Reading: request bodies are decoded straight into plain records, one field
// table per record, incrementally as the body arrives (see BodyDecoder).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "clock.hpp"

namespace corvelanter {

// ---- writing ----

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

// RFC 3339 with up to nine fraction digits (trailing zeros dropped, the point too when
// the fraction is zero) and the zone as Z or +hh:mm.
std::string formatTimestamp(const LocalTime& t);
std::string formatTimestamp(WallClock::time_point t);
// The zero time, which a board that never changed reports.
inline constexpr std::string_view kZeroTimestamp = "0001-01-01T00:00:00Z";

// ---- reading ----

// Where one JSON key of a record goes. A missing key or null leaves the target as it
// was (a tri-state boolean stays absent); a value of another JSON type is a fault.
struct JSONField {
  std::string_view key;
  std::variant<std::string*, std::int64_t*, bool*, std::optional<bool>*> target;
};

// Decodes one JSON value, fed in pieces, into a record described by its fields.
// Keys match a field exactly or, failing that, without regard to letter case; for a
// repeated key the last one wins; unknown keys and their values are skipped; a
// top-level null leaves the record as it is. Feeding stops at the end of the first
// value: whatever follows it is never looked at.
class BodyDecoder {
 public:
  enum class State { NeedMore, Done, Failed };

  explicit BodyDecoder(std::span<const JSONField> fields);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Parses the start of chunk; returns how many bytes were used. Bytes after the
  // end of the value are not used.
  std::size_t feed(std::string_view chunk);
  // The body has ended: completes a value that only its end can close (a number).
  void finish();

  State state() const { return state_; }
  // True when nothing but white space was seen (the body held no value at all).
  bool sawNothing() const;
  // Why decoding failed, in English, for the "not valid JSON" message.
  const std::string& error() const { return error_; }

 private:
  std::size_t parse(std::string_view data, bool more);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  State state_ = State::NeedMore;
  std::string error_;
};

}  // namespace corvelanter
