#include "core/text.hpp"

#include "core/utf8.hpp"

namespace corvelanter {

namespace {

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// The code point starting at s[i], with its length; a byte that starts no valid
// UTF-8 is code point 0 of length 1, which is never white space.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  const DecodedRune d = decodeUTF8(s, i);
  len = d.width == 0 ? 1 : d.width;
  return d.width == 0 ? 0 : d.rune;
}

// Length of the white-space character that ends at s[end-1], or 0.
std::size_t spaceEndingAt(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // A continuation byte starts no character: look further back.
    if ((static_cast<unsigned char>(s[end - len]) & 0xC0) == 0x80) continue;
    std::size_t got = 0;
    const char32_t r = decodeAt(s, end - len, got);
    if (got == len) return isUnicodeSpace(r) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    const char32_t r = decodeAt(text, begin, len);
    if (!isUnicodeSpace(r)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t len = spaceEndingAt(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace corvelanter
