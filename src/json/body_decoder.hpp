#pragma once
// Reading request bodies: one JSON value decoded straight into a plain record, one
// field table per record, incrementally as the body arrives.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace corvelanter {

// Where one JSON key of a record goes. A missing key or null leaves the target as it
// was (a tri-state boolean stays absent); a value of another JSON type is a fault.
struct JSONField {
  std::string_view key;
  std::variant<std::string*, std::int64_t*, bool*, std::optional<bool>*> target;
};

// Decodes one JSON value, fed in pieces, into a record described by its fields.
// Keys match a field exactly or, failing that, without regard to letter case; for a
// repeated key the last one wins; unknown keys and their values are skipped; a
// top-level null leaves the record as it is. A UTF-8 byte order mark at the very
// start is skipped. Feeding stops at the end of the first value: whatever follows
// it is never looked at.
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
  // What is left of chunk after a leading byte order mark, which may come split
  // over pieces; settleStart ends the looking for one.
  std::string_view skipByteOrderMark(std::string_view chunk);
  void settleStart();

  struct Parser;
  std::unique_ptr<Parser> parser_;
  State state_ = State::NeedMore;
  std::string error_;
};

}  // namespace corvelanter
