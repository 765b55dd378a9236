#include "support/memory.hpp"

#include <malloc.h>

namespace pellor {

void limit_arenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
    // Every arena, not just the main one, should a caller have more.
    ::malloc_trim(0);
#endif
}

}  // namespace pellor
