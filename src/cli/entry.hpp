/*
 * Declares the whole program's entry, which returns the process exit status.
 */
#pragma once
namespace pellor {
int run_main(int argc, char** argv);
}
