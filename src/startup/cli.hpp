#pragma once
// The command line: -addr, -log-requests, -open, -token and -version, parsed with the rules and the exact
// messages users of the classic "flag" style of option parsing know.

#include <string>
#include <string_view>
#include <vector>

#include "core/version.hpp"

namespace corvelanter {

struct Options {
  std::string addr = kDefaultAddr;
  bool open = true;
  bool version = false;
  bool logRequests = false;  // one console line per push, control and clear
  // Empty: no token, the board is open to anyone who reaches the port. "auto":
  // draw one at start. Anything else has passed checkToken.
  std::string token;
};

struct ParseOutcome {
  enum class Kind { Run, Help, Error };
  Kind kind = Kind::Run;
  Options options;         // meaningful when kind is Run
  std::string stderrText;  // what to write to standard error (error line and/or usage)
  // For Run: one line naming the arguments after the end of options, which are not
  // read; empty when there were none. The program runs all the same, as it always
  // has, but "-open false" no longer drops "false" without a word.
  std::string warning;
  int exitStatus = 0;  // 0 for Run and Help, 2 for Error
};

// args are the arguments after the program name; programPath is argv[0] as typed.
ParseOutcome parseCommandLine(std::string_view programPath, const std::vector<std::string>& args);

// "Usage of <programPath>:" followed by the option lines.
std::string usageText(std::string_view programPath);

}  // namespace corvelanter
