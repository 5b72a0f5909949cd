#include "platform/descriptors.hpp"

namespace corvelanter {

// Windows sockets are kernel handles, bounded by memory rather than by a
// per-process table the way POSIX descriptors are: there is nothing to raise.
std::optional<std::size_t> raiseDescriptorLimit(std::size_t) { return std::nullopt; }

}  // namespace corvelanter
