#pragma once
// The program's own modules (the popup, the sync engine) are shared objects
// loaded at run time, so a bar click maps neither GTK nor the network stack.
#include <string_view>

#include "support/error.hpp"

namespace pellor {

// Opens the module FILE_NAME beside the executable (a build tree), in the
// installed module directory relative to it (an unpacked tree), then in the
// configured module directory. Fails with every place tried and why.
Result<void*> open_own_module(std::string_view file_name);

}  // namespace pellor
