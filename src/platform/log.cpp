#include "platform/log.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvelanter {

std::string formatLogLine(const LocalTime& when, std::string_view message) {
  // "YYYY/MM/DD HH:MM:SS " is 20 bytes; the buffer leaves room for years that
  // need more than four digits rather than cutting them.
  char prefix[64];
  const int n = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", when.year, when.month, when.day,
                              when.hour, when.minute, when.second);
  std::string line(prefix, n > 0 ? static_cast<std::size_t>(n) : 0);
  line.append(message);
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

void logLine(std::string_view message) {
  // The whole line is built first and handed over in one call while the lock is
  // held, so lines from different threads never interleave.
  static std::mutex mu;
  const std::string line = formatLogLine(toLocalTime(WallClock::now()), message);
  const std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // A failed write is a lost line. The error flag is cleared so the next line is
  // tried afresh (a full pipe may drain, a reader may come back).
  if (std::ferror(stderr)) std::clearerr(stderr);
}

void logFatal(std::string_view message) {
  logLine(message);
  // _Exit rather than exit: other threads may still be serving, and running static
  // destructors under them could crash and lose the exit status. Only the standard
  // streams need flushing.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

std::optional<std::string> LineLimiter::admit(std::string_view message, Clock::time_point now) {
  const std::lock_guard lock(mu_);
  if (!windowStart_ || now - *windowStart_ >= interval_) {
    windowStart_ = now;
    written_ = 0;
  }
  if (written_ >= burst_) {
    ++left_;
    return std::nullopt;
  }
  ++written_;
  std::string line(message);
  if (left_ > 0) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    line += " (另有 " + std::to_string(left_) + " 条同类日志未记录)";
    left_ = 0;
  }
  return line;
}

void LineLimiter::log(std::string_view message) {
  if (auto line = admit(message, Clock::now())) logLine(*line);
}

}  // namespace corvelanter
