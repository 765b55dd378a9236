#pragma once
// One directory per process for targets that go through real files: made on
// first use, reused for every input, removed at exit.
#include "config/paths.hpp"

namespace pellor::fuzz {

// AppPaths entirely inside the scratch directory (system layer included),
// with the data, state, cache and configuration directories created.
AppPaths scratch_paths();

}  // namespace pellor::fuzz
