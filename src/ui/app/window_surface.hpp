#pragma once
// The window effects the update needs, behind one narrow interface: the GUI
// implements it over the real window, tests with a recording fake.
#include <cstdint>
#include <optional>

#include "config/theme.hpp"
#include "ui/app/messages.hpp"

namespace pellor {

struct PopupRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PopupRect&) const = default;
};

// Shared on the GUI thread by the placement, its hand-over timer, the focus
// handler and the update.
struct PopupGeometry {
    uint64_t generation = 0;
    std::optional<PopupRect> rect;
    bool armed = false;
    bool operator==(const PopupGeometry&) const = default;
};

class WindowSurface {
public:
    virtual ~WindowSurface() = default;
    virtual bool is_visible() const = 0;
    virtual void hide() = 0;
    virtual void configure_layer_surface() = 0;
    // Places the window next to the position (or the pointer), records the
    // placement in `geometry` and presents it.
    virtual void place_and_present(PopupGeometry& geometry, const ClickPosition& position) = 0;
    // Loads the planned style sheets and rule into the display.
    virtual void apply_style(const StylePlan& plan) = 0;
};

}  // namespace pellor
