#pragma once
// How many descriptors (files and sockets) the process may hold open at once, so the
// server can keep its connections below that. Platform code lives in
// descriptors_posix.cpp and descriptors_windows.cpp.

#include <cstddef>
#include <optional>

namespace corvelanter {

// Raises the process's soft limit on open descriptors towards `wanted`, as far as
// the hard limit allows (never lowers it), and returns the soft limit now in force;
// nothing where the system sets no such limit on sockets (Windows).
std::optional<std::size_t> raiseDescriptorLimit(std::size_t wanted);

}  // namespace corvelanter
