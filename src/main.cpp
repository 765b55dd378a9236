#include "cli/entry.hpp"
#include "support/memory.hpp"

int main(int argc, char** argv) {
    pellor::share_one_arena();
    return pellor::run_main(argc, argv);
}
