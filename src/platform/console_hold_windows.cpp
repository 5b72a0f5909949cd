#include <windows.h>

#include "platform/console_hold.hpp"

namespace corvelanter {

std::optional<int> consoleProcessCount() {
  // Room for a few; only whether the count is 1 matters, and the call reports the
  // full count even when the list does not fit.
  DWORD processes[4];
  const DWORD count = GetConsoleProcessList(processes, 4);
  if (count == 0) return std::nullopt;  // no console (output to a pipe or file, a service)
  return static_cast<int>(count);
}

}  // namespace corvelanter
