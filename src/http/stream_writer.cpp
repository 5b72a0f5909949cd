#include "http/stream_writer.hpp"

namespace corvelanter::http {

namespace asio = boost::asio;

StreamWriter::StreamWriter(Exchange& ex) : StreamWriter(ex.stream().socket(), ex.streamChunked()) {}

StreamWriter::StreamWriter(asio::ip::tcp::socket& socket, bool chunked) : socket_(socket), chunked_(chunked) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

// The write's buffers: the chunk's size line, the pieces, the chunk's end.
void StreamWriter::frame(std::span<const asio::const_buffer> pieces, std::size_t bytes) {
  out_.clear();
  if (chunked_) {
    chunkHead_ = ChunkHead(bytes);
    out_.push_back(asio::buffer(chunkHead_.text()));
  }
  out_.insert(out_.end(), pieces.begin(), pieces.end());
  if (chunked_) out_.push_back(asio::buffer(kChunkEnd));
  unsent_ = 0;
}

// Writes what the socket takes without waiting. False when the connection failed.
bool StreamWriter::writeWithoutWaiting() {
  while (unsent_ < out_.size()) {
    boost::system::error_code ec;
    const std::size_t sent = socket_.write_some(unsent(), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
    if (ec) return false;
    markSent(sent);
  }
  return true;
}

// Moves `unsent_` past `sent` bytes; the piece they end in is trimmed to its rest.
void StreamWriter::markSent(std::size_t sent) {
  while (sent > 0) {
    asio::const_buffer& piece = out_[unsent_];
    if (sent < piece.size()) {
      piece += sent;
      return;
    }
    sent -= piece.size();
    ++unsent_;
  }
}

void StreamWriter::abort() {
  if (!busy_) return;
  aborted_ = true;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

}  // namespace corvelanter::http
