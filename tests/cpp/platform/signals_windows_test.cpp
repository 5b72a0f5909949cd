// The console events that stop the program on Windows. Each case runs in a child
// process (a death test): the handler and its stop mark live for the whole
// process, as they do in the program.

#include "platform/signals_windows.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/signals.hpp"

namespace corvelanter {
namespace {

// Ends a child that hangs, so a fault shows as a failed test instead of a hang.
constexpr DWORD kChildBoundMs = 30'000;
void startWatchdog() {
  std::thread([] {
    Sleep(kChildBoundMs);
    std::_Exit(3);
  }).detach();
}

struct EventCase {
  const char* name;
  DWORD event;
};

class InterruptEvents : public testing::TestWithParam<EventCase> {};

// Ctrl+C and Ctrl+Break end the wait and are reported handled (so Windows does
// not end the process); a second event during the shutdown is handled too and
// changes nothing.
TEST_P(InterruptEvents, EndTheWaitAndLaterOnesAreAbsorbed) {
  const DWORD event = GetParam().event;
  EXPECT_EXIT(
      {
        startWatchdog();
        prepareStopSignals();
        // From another thread, as Windows calls it.
        BOOL handled = FALSE;
        std::thread([&] { handled = onConsoleEvent(event); }).join();
        if (!handled) std::_Exit(4);
        waitForStopSignal();
        BOOL again = FALSE;
        std::thread([&] { again = onConsoleEvent(CTRL_C_EVENT); }).join();
        if (!again) std::_Exit(5);
        std::fputs("shut down\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "shut down");
}

INSTANTIATE_TEST_SUITE_P(Console, InterruptEvents,
                         testing::Values(EventCase{"CtrlC", CTRL_C_EVENT}, EventCase{"CtrlBreak", CTRL_BREAK_EVENT}),
                         [](const auto& info) { return std::string(info.param.name); });

class TerminateEvents : public testing::TestWithParam<EventCase> {};

// Closing the console, logging off and shutting down end the wait too, but their
// handler must not return while the program shuts down: Windows ends the process
// as soon as it does. The process then ends with the program's own status.
TEST_P(TerminateEvents, EndTheWaitAndHoldTheHandlerUntilTheProcessEnds) {
  const DWORD event = GetParam().event;
  EXPECT_EXIT(
      {
        startWatchdog();
        prepareStopSignals();
        HANDLE handler = CreateThread(
            nullptr, 0, [](void* e) -> DWORD { return onConsoleEvent(*static_cast<DWORD*>(e)) ? 1 : 2; },
            const_cast<DWORD*>(&event), 0, nullptr);
        if (handler == nullptr) std::_Exit(4);
        waitForStopSignal();
        // The shutdown takes its time; the handler is still held after it.
        if (WaitForSingleObject(handler, 500) != WAIT_TIMEOUT) std::_Exit(5);
        std::fputs("shut down\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "shut down");
}

INSTANTIATE_TEST_SUITE_P(Console, TerminateEvents,
                         testing::Values(EventCase{"Close", CTRL_CLOSE_EVENT}, EventCase{"Logoff", CTRL_LOGOFF_EVENT},
                                         EventCase{"Shutdown", CTRL_SHUTDOWN_EVENT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleEvents, OthersAreLeftToTheNextHandler) { EXPECT_FALSE(onConsoleEvent(0xBEEF)); }

}  // namespace
}  // namespace corvelanter
