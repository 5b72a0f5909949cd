#pragma once

namespace corvelanter {

// Shown by -version, in the banner and in the health reply.
inline constexpr const char* kAppName = "corvelanter";
// The version comes from the build (project() in CMakeLists.txt), its one source.
inline constexpr const char* kVersion = CORVELANTER_VERSION;
// The default of -addr, the fallback of the address helpers, and what a blank
// server address means.
inline constexpr int kDefaultPort = 10087;
inline constexpr const char* kDefaultAddr = ":10087";

}  // namespace corvelanter
