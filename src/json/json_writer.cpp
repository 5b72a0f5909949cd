#include "json/json_writer.hpp"

#include <array>
#include <charconv>

#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace corvelanter {

namespace {

// True for the ASCII bytes that go into a JSON string as they are.
constexpr std::array<bool, 128> makePlainASCII() {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  plain['"'] = false;
  plain['\\'] = false;
  plain['<'] = false;
  plain['>'] = false;
  plain['&'] = false;
  return plain;
}
constexpr auto kPlainASCII = makePlainASCII();

void appendASCIIEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: out += "\\u00"; appendHex(out, c, 2);
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t at = 0;
  std::size_t run = 0;  // start of bytes that are copied as they are
  auto flush = [&] { out.append(text, run, at - run); };
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if (kPlainASCII[c]) {
        ++at;
        continue;
      }
      flush();
      appendASCIIEscape(out, c);
      run = ++at;
      continue;
    }
    const DecodedRune d = decodeUTF8(text, at);
    if (d.width == 0) {
      flush();
      out += "\\ufffd";
      run = ++at;
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush();
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      run = at += d.width;
    } else {
      at += d.width;
    }
  }
  flush();
  out += '"';
}

void appendJSONInt(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace corvelanter
