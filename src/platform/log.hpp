#pragma once
// The one process-wide logger: standard error, each line prefixed with the local
// date and time ("2006/01/02 15:04:05 "), written whole under a lock so lines from
// different threads never interleave. Its settings never change. A line that cannot
// be written (nobody reads standard error any more) is lost, and nothing else
// happens.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace corvelanter {

// Writes one line; a line feed is added when the message does not end in one.
void logLine(std::string_view message);

// Writes one line, then ends the process with status 1.
[[noreturn]] void logFatal(std::string_view message);

// The exact bytes logLine writes for a message at the given local time.
std::string formatLogLine(const LocalTime& when, std::string_view message);

// Bounds a line that clients can cause at will (one per reset connection, say):
// the first `burst` lines in each `interval` are written, the rest are counted,
// and the first line written in a later interval says how many were left out.
// Safe to use from any thread.
class LineLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  LineLimiter(std::size_t burst, Clock::duration interval) : burst_(burst), interval_(interval) {}

  // The message to log at `now`, with the count of lines left out before it when
  // there were any; nullopt when this one is left out.
  std::optional<std::string> admit(std::string_view message, Clock::time_point now);
  // Logs the message unless it is over the bound.
  void log(std::string_view message);

 private:
  const std::size_t burst_;
  const Clock::duration interval_;
  std::mutex mu_;
  std::optional<Clock::time_point> windowStart_;
  std::size_t written_ = 0;  // lines written in the current interval
  std::size_t left_ = 0;     // lines left out since the last one written
};

}  // namespace corvelanter
