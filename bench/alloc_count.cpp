// A heap-allocation counter to preload into the server, so the allocations a request
// costs can be counted exactly rather than guessed from timings on a shared machine.
//
//   LD_PRELOAD=build/release/bench/libcorvelanter_alloc_count.so build/release/corvelanter ... &
//   kill -USR2 $!     # the server writes "allocations N" to its stderr
//
// Every call of malloc, calloc, realloc, aligned_alloc, posix_memalign and memalign
// counts as one allocation (operator new goes through malloc). Count before and after
// a known number of requests; the difference over the number is the cost of one.
// Linux and glibc only: the real allocator is found with dlsym(RTLD_NEXT).

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

std::atomic<unsigned long> allocations{0};

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using AlignedAllocFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);

MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;
AlignedAllocFn realAlignedAlloc;
PosixMemalignFn realPosixMemalign;
AlignedAllocFn realMemalign;

// dlsym itself may ask for memory before the real allocator is known: such early
// requests are served from here and never freed.
alignas(std::max_align_t) char bootstrap[16 * 1024];
std::size_t bootstrapUsed = 0;
bool resolving = false;

void* bootstrapAlloc(std::size_t size) {
  const std::size_t rounded =
      (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  if (bootstrapUsed + rounded > sizeof bootstrap) return nullptr;
  void* p = bootstrap + bootstrapUsed;
  bootstrapUsed += rounded;
  return p;
}

bool fromBootstrap(void* p) {
  return static_cast<char*>(p) >= bootstrap && static_cast<char*>(p) < bootstrap + sizeof bootstrap;
}

void resolve() {
  if (realMalloc || resolving) return;
  resolving = true;
  realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
  realRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
  realFree = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
  realAlignedAlloc = reinterpret_cast<AlignedAllocFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
  realPosixMemalign = reinterpret_cast<PosixMemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
  realMemalign = reinterpret_cast<AlignedAllocFn>(dlsym(RTLD_NEXT, "memalign"));
  realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
  resolving = false;
}

void count() { allocations.fetch_add(1, std::memory_order_relaxed); }

// Writes the count with write(2) alone: this runs in a signal handler.
void report(int) {
  char line[48] = "allocations ";
  std::size_t at = 12;
  char digits[24];
  std::size_t nd = 0;
  unsigned long v = allocations.load(std::memory_order_relaxed);
  do {
    digits[nd++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (nd > 0) line[at++] = digits[--nd];
  line[at++] = '\n';
  [[maybe_unused]] const auto written = write(STDERR_FILENO, line, at);
}

__attribute__((constructor)) void installReport() {
  resolve();
  struct sigaction action {};
  action.sa_handler = report;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  resolve();
  if (!realMalloc) return bootstrapAlloc(size);
  count();
  return realMalloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
  resolve();
  if (!realCalloc) return bootstrapAlloc(n * size);  // the buffer is zero already
  count();
  return realCalloc(n, size);
}

void* realloc(void* p, std::size_t size) {
  resolve();
  count();
  return realRealloc(p, size);
}

void free(void* p) {
  if (p == nullptr || fromBootstrap(p)) return;
  resolve();
  realFree(p);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  resolve();
  count();
  return realAlignedAlloc(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  resolve();
  count();
  return realPosixMemalign(out, alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  resolve();
  count();
  return realMemalign(alignment, size);
}

}  // extern "C"
