#pragma once
// UTF-8 decoding and hex digits, shared by the JSON writer, the white-space trimmer
// and the command line's quoting, so all three agree on what valid UTF-8 is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvelanter {

// One code point decoded from UTF-8. Width 0 marks a byte that starts no valid
// sequence: a stray continuation byte, a cut-off sequence, an overlong form, a
// surrogate or a value past U+10FFFF. Each such byte counts as one bad byte.
struct DecodedRune {
  char32_t rune = 0;
  std::size_t width = 0;
};

// Decodes the code point that starts at s[at] (at < s.size()). Inline: the JSON
// writer calls it for every non-ASCII character it copies.
inline DecodedRune decodeUTF8(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t width = 0;
  char32_t rune = 0;
  char32_t smallest = 0;  // below this the same value has a shorter (overlong) form
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, rune = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, rune = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, rune = lead & 0x07, smallest = 0x10000;
  } else {
    return {};
  }
  if (at + width > s.size()) return {};
  for (std::size_t k = 1; k < width; ++k) {
    const std::uint8_t next = byte(at + k);
    if ((next & 0xC0) != 0x80) return {};
    rune = (rune << 6) | (next & 0x3F);
  }
  if (rune < smallest || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {};
  return {rune, width};
}

}  // namespace corvelanter
