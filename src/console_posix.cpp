#include "console.hpp"

namespace corvelanter {

// Terminals here take the bytes as they come and decode them with the user's
// locale, which is UTF-8 on any current system; nothing to set up.
void prepareConsole() {}

}  // namespace corvelanter
