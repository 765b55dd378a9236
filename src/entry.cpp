/*
 * Returns 0 at once and ignores its arguments.
 */
#include "entry.hpp"
namespace pellor {
int run_main(int, char**) { return 0; }
}
