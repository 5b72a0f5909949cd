#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/random.hpp"

namespace corvelanter {

// The system-preferred generator needs no algorithm handle to open and close, and
// is the one Windows itself recommends for keys and tokens.
std::optional<std::string> secureRandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data() + done, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom failed with status 0x%08lx",
                    static_cast<unsigned long>(status));
      return std::string(text);
    }
    done += piece;
  }
  return std::nullopt;
}

}  // namespace corvelanter
