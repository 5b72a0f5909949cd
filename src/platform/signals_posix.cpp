#include "platform/signals.hpp"

#include <pthread.h>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace corvelanter {

namespace {
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void prepareStopSignals() {
  // Blocked here and in every thread started later (they inherit the mask), and
  // taken synchronously by waitForStopSignal; they stay blocked afterwards.
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal() {
  const sigset_t set = stopSignals();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
}

void endAtNextStopSignal(int status, void (*lastWords)()) {
  // The signals stay blocked in every thread, so this one takes the next of them.
  std::thread([status, lastWords] {
    waitForStopSignal();
    lastWords();
    std::_Exit(status);  // no destructors: the graceful way is the one that hangs
  }).detach();
}

}  // namespace corvelanter
