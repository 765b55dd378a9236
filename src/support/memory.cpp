#include "support/memory.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

void return_unused_stack() {
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attr, &base, &size) == 0;
    ::pthread_attr_destroy(&attr);
    if (!known) return;
    // A margin below this frame for the calls made from here and the red
    // zone; the kernel leaves out any part of the range not mapped yet.
    constexpr uintptr_t kMargin = 64 * 1024;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    volatile char here = 0;
    const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
    const uintptr_t low = (reinterpret_cast<uintptr_t>(base) + page - 1) & ~(page - 1);
    if (sp < low + kMargin) return;
    const uintptr_t end = (sp - kMargin) & ~(page - 1);
    if (end > low) (void)::madvise(reinterpret_cast<void*>(low), end - low, MADV_DONTNEED);  // best effort
#endif
}

}  // namespace pellor
