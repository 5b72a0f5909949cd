#pragma once
// Bytes from the operating system's secure random source (getrandom or
// /dev/urandom on Linux, BCryptGenRandom on Windows). Platform code lives in
// random_posix.cpp and random_windows.cpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvelanter {

// Fills out completely with unpredictable bytes; the error text when the system
// source cannot deliver (then out must not be used).
std::optional<std::string> secureRandomBytes(std::span<std::uint8_t> out);

}  // namespace corvelanter
