#pragma once
// The popup's keyboard map, apart from the widgets so it can be checked as
// a table.
#include <optional>

#include "ui/app/messages.hpp"

namespace pellor {

// The message a key press sends, or none when the key is left to the
// widget that has the focus. `text_focus`: the focus lies in a text field,
// where every key but Escape belongs to the typing.
std::optional<AppMsg> key_message(unsigned keyval, bool control, bool text_focus);

}  // namespace pellor
