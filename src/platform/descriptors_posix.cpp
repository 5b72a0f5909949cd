/*
 * Computes a target capped by the hard limit and moves only the soft limit, only upwards.
 */
#include <sys/resource.h>

#include <algorithm>

#include "platform/descriptors.hpp"

namespace corvelanter {

std::optional<std::size_t> raiseDescriptorLimit(std::size_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  // With wanted 65536 and a hard limit of 4096, the target is 4096.
  const rlim_t target =
      lim.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted) : std::min(static_cast<rlim_t>(wanted), lim.rlim_max);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < target) {
    rlimit raised = lim;
    raised.rlim_cur = target;
    // A refused raise leaves lim untouched, so the old limit is returned.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return wanted;
  return static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace corvelanter
