#pragma once
// Handing memory the process has freed back to the system. The allocator keeps freed
// blocks for reuse, so after a burst of large requests that were dropped (bodies that
// stopped coming) the process would go on holding their pages for nobody. Platform
// code lives in memory_posix.cpp and memory_windows.cpp.

namespace corvelanter {

// Returns freed heap memory to the system where the allocator allows. Costs a walk
// over the free heap: for the rare path, never per request.
void releaseFreedMemory();

// Large blocks (request bodies being read, big answers) are given pages of their own,
// which go back to the system the moment they are freed, rather than joining the
// heap among small long-lived objects that would keep their pages resident. Call
// once, at start.
void keepLargeBlocksApart();

}  // namespace corvelanter
