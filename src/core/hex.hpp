#pragma once
// Hex digits, both ways: the one helper for the JSON escapes and the quoted
// command-line values (lower case), percent-encoding (upper case, as RFC 3986
// recommends), chunk sizes, and reading either case back.

#include <cstdint>
#include <string>

namespace corvelanter {

inline constexpr char kHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Appends the low `digits` hex digits of value, most significant first.
inline void appendHex(std::string& out, std::uint32_t value, int digits, const char (&alphabet)[17] = kHexDigits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += alphabet[(value >> shift) & 0xF];
}

// The value of one hex digit in either case, or -1.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace corvelanter
