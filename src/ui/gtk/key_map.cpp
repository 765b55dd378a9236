/*
 * Maps one key press to at most one popup message, testing Escape first, then text focus, then the
 * key itself.
 */
#include "ui/gtk/key_map.hpp"

#include <gdk/gdkkeysyms.h>

namespace pellor {

std::optional<AppMsg> key_message(unsigned keyval, bool control, bool text_focus) {
    if (keyval == GDK_KEY_Escape) return AppMsg::Hide{};
    if (text_focus) return std::nullopt;
    switch (keyval) {
        case GDK_KEY_n:
        case GDK_KEY_N: return AppMsg::OpenNewEvent{};
        case GDK_KEY_t:
        case GDK_KEY_T: return AppMsg::Today{};
        case GDK_KEY_Left: return AppMsg::MoveDays{-1};
        case GDK_KEY_Right: return AppMsg::MoveDays{1};
        // Control matters for the page keys alone: Page Up gives PreviousMonth, with Control
        // PreviousYear, while Control+N still gives OpenNewEvent.
        case GDK_KEY_Page_Up:
            if (control) return AppMsg::PreviousYear{};
            return AppMsg::PreviousMonth{};
        case GDK_KEY_Page_Down:
            if (control) return AppMsg::NextYear{};
            return AppMsg::NextMonth{};
        default: return std::nullopt;
    }
}

}  // namespace pellor
