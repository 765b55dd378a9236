#include "support/memory.hpp"

#include <malloc.h>

namespace pellor {

void return_free_memory() {
#if defined(__GLIBC__)
    // Every arena, not just the main one: each thread that read the store
    // left its own arena behind, most of it free.
    ::malloc_trim(0);
#endif
}

}  // namespace pellor
