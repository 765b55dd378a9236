#pragma once
// The GUI application: started by the executable (through the popup module)
// when no running popup took its request.
#include "instance/popup_launch.hpp"

namespace pellor {

// Runs the popup on the calling thread until the application ends; returns
// the exit status. Without any display it says so and returns 1.
int run_popup(const PopupStart& start);

}  // namespace pellor
