#include "http/target.hpp"

#include <algorithm>
#include <vector>

#include "core/hex.hpp"

namespace corvelanter::http {

namespace {

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::optional<Target> parseTarget(std::string_view target) {
  if (startsWithNoCase(target, "http://") || startsWithNoCase(target, "https://")) {
    const std::size_t schemeEnd = target.find("//") + 2;
    const std::size_t pathStart = target.find_first_of("/?", schemeEnd);
    target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    if (!target.empty() && target.front() == '?') return std::nullopt;
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  const std::size_t q = target.find('?');
  Target t;
  if (q != std::string_view::npos) t.rawQuery = std::string(target.substr(q + 1));
  auto path = percentDecode(target.substr(0, q));
  if (!path) return std::nullopt;
  t.path = std::move(*path);
  return t;
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    const std::size_t start = i;
    while (i < p.size() && p[i] != '/') ++i;
    const std::string_view seg = p.substr(start, i - start);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out += '/';
  return out;
}

bool isCleanPath(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  // The segments after the leading slash: none is "." or "..", and none is empty
  // but the last (a trailing slash).
  for (std::size_t start = 1; start <= p.size();) {
    const std::size_t end = std::min(p.find('/', start), p.size());
    const std::string_view seg = p.substr(start, end - start);
    if (seg == "." || seg == "..") return false;
    if (seg.empty() && end != p.size()) return false;
    start = end + 1;
  }
  return true;
}

std::string escapePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      appendHex(out, c, 2, kUpperHexDigits);
    }
  }
  return out;
}

}  // namespace corvelanter::http
