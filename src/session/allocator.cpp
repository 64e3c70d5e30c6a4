#include "session/allocator.h"

#include <cstdlib> // tells the C library, __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace session {

void limitAllocatorArenas()
{
#if defined(__GLIBC__)
    static const bool limited = [] { return mallopt(M_ARENA_MAX, 2) == 1; }();
    (void)limited;
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace session
