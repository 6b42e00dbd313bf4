#include "foundation/FreedMemory.h"

// Any C library header defines __GLIBC__ (through <features.h>); without one before the test
// below, the trim would be compiled out.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace app {

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace app
