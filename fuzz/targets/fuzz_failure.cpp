/*
 * Ends a failed check: prints file, line and condition to stderr, then aborts, so control never
 * returns to the target.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.hpp"

namespace pellor::fuzz {

void fuzz_failure(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace pellor::fuzz
