#pragma once
// Waiting for the user to stop the program: interrupt and terminate signals (and, on
// Windows, Ctrl+C, Ctrl+Break, closing the console, logging off and shutting down).

namespace corvelanter {

// Takes over the stop signals for the life of the process. Call before any other
// thread starts.
void prepareStopSignals();

// Blocks until the first stop signal arrives.
void waitForStopSignal();

// From now on the next stop signal ends the process at once with `status`, after
// `lastWords` (a log line): a user whose stop hangs presses Ctrl+C again rather
// than wait out the shutdown's deadline.
void endAtNextStopSignal(int status, void (*lastWords)());

}  // namespace corvelanter
