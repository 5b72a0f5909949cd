#pragma once
// Waiting for the user to stop the program: interrupt and terminate signals (and, on
// Windows, Ctrl+C, Ctrl+Break, closing the console, logging off and shutting down).

namespace corvelanter {

// Takes over the stop signals for the life of the process, so that a second one
// during shutdown is absorbed. Call before any other thread starts.
void prepareStopSignals();

// Blocks until the first stop signal arrives.
void waitForStopSignal();

}  // namespace corvelanter
