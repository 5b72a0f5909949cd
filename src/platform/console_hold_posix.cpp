#include "platform/console_hold.hpp"

namespace corvelanter {

// A terminal outlives the programs it runs: nothing to hold open here.
std::optional<int> consoleProcessCount() { return std::nullopt; }

}  // namespace corvelanter
