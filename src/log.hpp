#pragma once
// The one process-wide logger: standard error, each line prefixed with the local
// date and time ("2006/01/02 15:04:05 "), written whole under a lock so lines from
// different threads never interleave. Its settings never change.

#include <string>
#include <string_view>

#include "clock.hpp"

namespace corvelanter {

// Writes one line; a line feed is added when the message does not end in one.
void logLine(std::string_view message);

// Writes one line, then ends the process with status 1.
[[noreturn]] void logFatal(std::string_view message);

// The exact bytes logLine writes for a message at the given local time.
std::string formatLogLine(const LocalTime& when, std::string_view message);

}  // namespace corvelanter
