/*
 * Calls limit_arenas before run_main, whose result becomes the exit status.
 */
#include "cli/entry.hpp"
#include "support/memory.hpp"

int main(int argc, char** argv) {
    pellor::limit_arenas();
    return pellor::run_main(argc, argv);
}
