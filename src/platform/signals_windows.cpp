#include "platform/signals_windows.hpp"

#include "platform/signals.hpp"

#include <atomic>

namespace corvelanter {
namespace {

// Set by the first stop event and never reset: waitForStopSignal returns once it
// is set, and later events find it set already, which is how they are absorbed.
// Manual reset, so an event that comes before the wait begins is not lost.
HANDLE stopEvent = nullptr;

// Set once the shutdown has begun (endAtNextStopSignal): the next event ends the
// process at once.
std::atomic<bool> endAtOnce{false};
int endStatus = 1;
void (*endWords)() = nullptr;

void endNowIfAsked() {
  if (!endAtOnce.load()) return;
  if (endWords != nullptr) endWords();
  ExitProcess(static_cast<UINT>(endStatus));
}

}  // namespace

// Runs on a thread that Windows starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      endNowIfAsked();
      // Interrupt. Handled here, so Windows does not end the process; the main
      // thread runs the graceful shutdown.
      SetEvent(stopEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      endNowIfAsked();
      // Terminate. Windows ends the process as soon as this handler returns, so
      // it must not return: it waits here while the main thread shuts down, and
      // the process ending (main returning, status 0) ends this thread too.
      // Windows waits only so long for a handler (about 5 seconds after the
      // console is closed), then ends the process itself; that limit is not ours.
      SetEvent(stopEvent);
      Sleep(INFINITE);
      return TRUE;
    default: return FALSE;  // not ours: the next handler (the default one) decides
  }
}

void prepareStopSignals() {
  if (stopEvent != nullptr) return;
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without an event to wait on, the default handling stays: Ctrl+C and the rest
  // end the process at once, without the shutdown, but they still end it.
  if (stopEvent == nullptr) return;
  // A process started in a new process group ignores Ctrl+C unless told to
  // listen again; here Ctrl+C is the documented way to stop.
  SetConsoleCtrlHandler(nullptr, FALSE);
  // Registered for the life of the process, so events during the shutdown reach
  // this handler (and are absorbed) instead of the default one, which would end
  // the process at once.
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForStopSignal() {
  prepareStopSignals();
  if (stopEvent == nullptr) {
    Sleep(INFINITE);  // until the default handling ends the process
    return;
  }
  WaitForSingleObject(stopEvent, INFINITE);
}

void endAtNextStopSignal(int status, void (*lastWords)()) {
  endStatus = status;
  endWords = lastWords;
  endAtOnce.store(true);
}

}  // namespace corvelanter
