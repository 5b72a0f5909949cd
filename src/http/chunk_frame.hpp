#pragma once
// The size line that opens one chunk of a chunked HTTP/1.1 body. A streamed reply
// sends each write as one chunk: this line, the bytes, then kChunkEnd.

#include <cstddef>
#include <string_view>

#include "core/hex.hpp"

namespace corvelanter::http {

inline constexpr std::string_view kChunkEnd = "\r\n";

class ChunkHead {
 public:
  // The line for a chunk of `size` bytes: the size in hex digits, then CR LF.
  explicit ChunkHead(std::size_t size) {
    char digits[2 * sizeof(std::size_t)];
    std::size_t count = 0;
    do {
      digits[count++] = kHexDigits[size & 0xF];
      size >>= 4;
    } while (size != 0);
    while (count > 0) text_[length_++] = digits[--count];
    text_[length_++] = '\r';
    text_[length_++] = '\n';
  }

  std::string_view text() const { return {text_, length_}; }

 private:
  char text_[2 * sizeof(std::size_t) + 2];
  std::size_t length_ = 0;
};

}  // namespace corvelanter::http
