// The popup module's entry point, looked up by name when the executable
// becomes the popup.
#include <cstdio>
#include <exception>
#include <string>

#include "instance/popup_launch.hpp"
#include "ui/gtk/run_popup.hpp"

extern "C" __attribute__((visibility("default"))) int pellor_popup_main(const pellor::PopupStart& start) {
    // No exception leaves the module: the executable was built apart from it.
    try {
        return pellor::run_popup(start);
    } catch (const std::exception& e) {
        std::string line = "Error: popup: " + std::string(e.what()) + "\n";
        std::fputs(line.c_str(), stderr);
    }
    return 1;
}
