#pragma once
// The program: start-up, the console, and shutdown on a signal.

#include <string>
#include <vector>

namespace corvelanter {

// Runs the program with the arguments after its name; returns the exit status.
int runProgram(const std::string& programPath, const std::vector<std::string>& args);

}  // namespace corvelanter
