#include "platform/memory.hpp"

#include <malloc.h>

namespace corvelanter {

// The C runtime's heap gives back what it can with _heapmin; large blocks were
// separate system allocations and went back when they were freed.
void releaseFreedMemory() { _heapmin(); }

// The Windows heap already serves blocks above its own threshold (hundreds of KiB)
// straight from the system and gives them back when they are freed.
void keepLargeBlocksApart() {}

}  // namespace corvelanter
