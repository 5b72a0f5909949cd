#include <string>
#include <vector>

#include "app.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvelanter::runProgram(argc > 0 ? argv[0] : "corvelanter", args);
}
