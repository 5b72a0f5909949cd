#pragma once
// The console control handler behind prepareStopSignals on Windows, declared for
// its tests: Windows calls it on a thread of its own for each console event.

#include <windows.h>

namespace corvelanter {

// Ctrl+C and Ctrl+Break: marks the stop and returns TRUE (handled). Closing the
// console, logging off and shutting down: marks the stop and never returns, as
// Windows ends the process once the handler returns. Anything else: FALSE.
BOOL WINAPI onConsoleEvent(DWORD event);

}  // namespace corvelanter
