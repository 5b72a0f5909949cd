#include "core/text.hpp"

#include <algorithm>

#include "core/hex.hpp"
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

namespace {

// Characters that change how a terminal shows what follows, without a glyph of
// their own.
bool isInvisibleFormat(char32_t r) {
  return r == 0x061C || (r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x2069) ||
         r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB);
}

// The escape that stands for one character or bad byte; empty when it may be shown.
std::string escapeFor(std::string_view text, std::size_t at, std::size_t& width) {
  const DecodedRune d = decodeUTF8(text, at);
  std::string out;
  if (d.width == 0) {
    width = 1;
    out = "\\x";
    appendHex(out, static_cast<unsigned char>(text[at]), 2);
    return out;
  }
  width = d.width;
  const char32_t r = d.rune;
  if (r == '\\') return "\\\\";
  if (r < 0x20 || r == 0x7F) {
    out = "\\x";
    appendHex(out, r, 2);
  } else if ((r >= 0x80 && r <= 0x9F) || isInvisibleFormat(r)) {
    out = "\\u";
    appendHex(out, r, 4);
  }
  return out;
}

}  // namespace

std::string inertText(std::string_view text, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes) + 8);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t width = 0;
    const std::string escape = escapeFor(text, at, width);
    const std::size_t adds = escape.empty() ? width : escape.size();
    if (out.size() + adds > maxBytes) {
      out += "…";
      break;
    }
    if (escape.empty())
      out.append(text.substr(at, width));
    else
      out += escape;
    at += width;
  }
  return out;
}

}  // namespace corvelanter
