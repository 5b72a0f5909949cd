// Freed heap memory is handed back to the system when asked, not kept by the
// allocator: the memory of blocks freed in the middle of the heap (what a burst of
// dropped bodies leaves) stays with the process until then. Large blocks kept apart
// need no asking.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <unistd.h>

#include "platform/memory.hpp"

namespace corvelanter {
namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr int kBlocks = 64;

// Resident bytes of this process.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Makes kBlocks large blocks resident, each followed by a small one that stays (so
// none is at the heap's top, which the allocator trims by itself), then frees the
// large ones. Returns the resident bytes while they were held.
std::size_t fillAndFreeLargeBlocks(std::vector<std::unique_ptr<char[]>>& pins) {
  // A large block freed once raises glibc's default mmap threshold above the blocks
  // below, so they come from the heap as a dropped body's pieces do.
  std::free(std::malloc(4 * kBlock));
  std::vector<char*> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    for (std::size_t b = 0; b < kBlock; b += 4096) blocks.back()[b] = 1;
    pins.push_back(std::make_unique<char[]>(64));
  }
  const std::size_t filled = residentBytes();
  for (char* b : blocks) std::free(b);
  return filled;
}

#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
#define SKIP_WITHOUT_GLIBC_ALLOCATOR() GTEST_SKIP() << "needs glibc's own allocator"
#else
#define SKIP_WITHOUT_GLIBC_ALLOCATOR()
#endif

// Each test runs in a process of its own (ctest), so the first sees glibc's
// allocator as it is by default.
TEST(ReleaseFreedMemory, GivesBackBlocksFreedInTheMiddleOfTheHeap) {
  SKIP_WITHOUT_GLIBC_ALLOCATOR();
  std::vector<std::unique_ptr<char[]>> pins;
  const std::size_t filled = fillAndFreeLargeBlocks(pins);
  releaseFreedMemory();
  const std::size_t released = residentBytes();
  EXPECT_LT(released + kBlocks * kBlock / 2, filled)
      << "resident: " << filled / 1024 << " KiB filled, " << released / 1024 << " KiB after release";
}

TEST(KeepLargeBlocksApart, FreedLargeBlocksLeaveAtOnce) {
  SKIP_WITHOUT_GLIBC_ALLOCATOR();
  keepLargeBlocksApart();
  std::vector<std::unique_ptr<char[]>> pins;
  const std::size_t filled = fillAndFreeLargeBlocks(pins);
  const std::size_t freed = residentBytes();
  EXPECT_LT(freed + kBlocks * kBlock / 2, filled)
      << "resident: " << filled / 1024 << " KiB filled, " << freed / 1024 << " KiB after free";
}

}  // namespace
}  // namespace corvelanter
