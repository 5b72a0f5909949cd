#pragma once
// A console window that closes before anyone could read it. Started by a
// double-click, the program gets a console window of its own, and Windows closes
// it the moment the program ends: an error message would flash and vanish. When
// the console is ours alone, an exit on an error waits for Enter first. Started
// from a command prompt (which shares its console with us) it never waits.

#include <optional>

namespace corvelanter {

// How many processes share this process's console; nullopt without a console
// or on systems where a console is never the program's own.
std::optional<int> consoleProcessCount();

// Wait before exiting only on an error, and only when no other process (a command
// prompt, a terminal) shares the console: then the window closes with us.
bool shouldHoldConsoleOpen(int exitStatus, std::optional<int> processesOnConsole);

// When shouldHoldConsoleOpen says so for this console, tells the user that the
// program is ending and waits until Enter is pressed (or the input ends).
void holdConsoleOpenAfterError(int exitStatus);

}  // namespace corvelanter
