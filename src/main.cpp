#include "cli/entry.hpp"

int main(int argc, char** argv) { return pellor::run_main(argc, argv); }
