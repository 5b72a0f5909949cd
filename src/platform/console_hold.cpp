/*
 * Decides whether a failed run should pause, then blocks on standard input.
 */
#include "platform/console_hold.hpp"

#include <cstdio>

namespace corvelanter {

// An empty optional never equals 1, so an unknown count means no wait.
bool shouldHoldConsoleOpen(int exitStatus, std::optional<int> processesOnConsole) {
  return exitStatus != 0 && processesOnConsole == 1;
}

void holdConsoleOpenAfterError(int exitStatus) {
  if (!shouldHoldConsoleOpen(exitStatus, consoleProcessCount())) return;
  std::fputs("corvelanter 因上面的错误无法运行。按回车键关闭此窗口…\n", stderr);
  std::fflush(stderr);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

}  // namespace corvelanter
