/*
 * Wraps GTK objects in C++ handles whose lifetime bounds their callbacks. A concrete class creates
 * its C widget and hands it to Widget, which takes the reference; after that, setters and getters
 * forward straight to GTK, and returned text is copied into std::string. Events travel the other
 * way: the connect methods wrap a std::function, and Widget records the handler id for its
 * destructor. Ref does the owning for objects that are not widgets, while Timeout and
 * AfterFirstFrame tie main-loop callbacks to their owner. As with GTK itself, everything here
 * belongs on the main thread.
 */
#pragma once
// A thin layer over GTK's C API: one class per widget kind the popup uses.
// Each object creates its widget and owns one reference to it, so the
// widget structs hold them by value; the parent containers hold their own
// references as usual. Signal handlers connected through an object are
// disconnected when the object goes, so no handler outlives the C++ state
// it captured. A C++ wrapper library would cost the popup's cold start
// several milliseconds of loading and initialisation for this little.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellor::gtk {

// A connected signal handler; copying the handle does not copy the handler.
class Connection {
public:
    Connection() = default;
    // Takes no reference to `instance`, so the handle may be used only while the instance lives.
    // GLib's handler ids start above 0, which leaves 0 to mean "no handler".
    Connection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
    // GLib counts blocks: after two calls the handler stays silent until the second unblock().
    // Blocking suits code that sets a value itself and does not want its own handler to answer.
    // The handler must still be connected.
    void block() const {
        if (id_) g_signal_handler_block(instance_, id_);
    }
    void unblock() const {
        if (id_) g_signal_handler_unblock(instance_, id_);
    }
    void disconnect() {
        // A copy of this handle or the widget's disconnect_all() may have removed the handler
        // already, and GLib warns about an unknown id. Zeroing the id turns later calls on this
        // handle into no-ops, but other copies keep theirs.
        if (id_ && g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
        id_ = 0;
    }
    gulong id() const { return id_; }

private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

// Connects `fn` to a signal whose handlers get only the instance (and the
// user data): clicked, changed, toggled, activate... `after`: run after the
// class handler.
Connection connect_signal(gpointer instance, const char* signal, std::function<void()> fn, bool after = true);
// Connects `fn` to the change notification of a property.
Connection connect_notify(gpointer instance, const char* property, std::function<void()> fn);

// The text of a C string GTK returns, empty for none.
inline std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// One owned reference to a GObject (models, adjustments), movable.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns (a floating one is sunk).
    explicit Ref(T* object) : object_(object) {
        // A new adjustment is floating with a count of 1; sinking it keeps the count at 1 and
        // makes that reference ours. A string list is not floating and is adopted as it is, so a
        // borrowed pointer must not be passed in: reset() would drop a reference that belongs to
        // someone else.
        if (object_ && g_object_is_floating(object_)) g_object_ref_sink(object_);
    }
    // The source is emptied, so the one reference is released once, by the new holder.
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        // Without this test, moving an object onto itself would release the reference and then
        // lose the pointer.
        if (this != &other) {
            reset();
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (object_) g_object_unref(object_);
        object_ = nullptr;
    }
    // The pointer is borrowed: it holds as long as this Ref does, and a caller who keeps it longer
    // must take a reference.
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// A string list for the drop-downs.
Ref<GtkStringList> string_list(const std::vector<std::string>& items);

// A one-shot or repeating main-loop timeout; starting it again or dropping
// the object cancels the pending one.
class Timeout {
public:
    Timeout() = default;
    ~Timeout() { cancel(); }
    // Not copyable, because the pending state points back to its one owner.
    Timeout(const Timeout&) = delete;
    Timeout& operator=(const Timeout&) = delete;

    // `fn` returns whether to keep running.
    void start(unsigned interval_ms, std::function<bool()> fn);
    // After this the function is not called again. Does nothing when no timeout is pending, and
    // may be called from within the timeout's own function.
    void cancel();
    // Still true while `fn` runs, unless `fn` cancels; it turns false once GLib has dropped the
    // source.
    bool active() const { return pending_ != nullptr; }

    // Public so that the C callback outside the class can name it.
    struct Pending;

private:
    // Borrowed: the GLib source owns it and deletes it, then resets this pointer if it is still
    // the current one.
    Pending* pending_ = nullptr;
};

// Runs a function once, right after a widget's window has drawn its first
// frame (from the main loop, so that the frame is out first), or after
// `latest_ms` should no frame come. Dropping the object cancels it.
class AfterFirstFrame {
public:
    AfterFirstFrame() = default;
    ~AfterFirstFrame() { cancel(); }
    // Not copyable, because the waiting callbacks capture `this`.
    AfterFirstFrame(const AfterFirstFrame&) = delete;
    AfterFirstFrame& operator=(const AfterFirstFrame&) = delete;

    // `widget` must be realized for its frame to count; otherwise only the
    // time-out runs `fn`.
    void start(GtkWidget* widget, unsigned latest_ms, std::function<void()> fn);
    // Forgets the function without running it; start() and fire() both go through here, so nothing
    // of an earlier wait survives.
    void cancel();

private:
    // Lets go of the clock but leaves the timeout alone, because the paint handler goes on to use
    // it.
    void stop_watching();
    // The common end of both ways, the painted frame and the time-out.
    void fire();

    // Filled from start() until the function runs or is cancelled.
    std::function<void()> fn_;
    // An owned reference, so the handler can still be disconnected after the window has let go of
    // its clock.
    GdkFrameClock* clock_ = nullptr;
    Connection painted_;
    // Plays two parts in turn: first the `latest_ms` limit, then, once a frame is painted, a 0 ms
    // hop to the main loop.
    Timeout timeout_;
};

// The common base of the widget kinds. Its gobj() is not virtual: derived classes hide it with a
// typed one, so a call through Widget& yields the plain GtkWidget pointer, which is what the
// containers below pass on.
class Widget {
public:
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;
    // Without moves there is no emptied state, so methods use widget_ unchecked, and handlers may
    // capture the address of the object.
    Widget(Widget&&) = delete;
    Widget& operator=(Widget&&) = delete;

    GtkWidget* gobj() const { return widget_; }

    void add_css_class(const char* c) { gtk_widget_add_css_class(widget_, c); }
    void remove_css_class(const char* c) { gtk_widget_remove_css_class(widget_, c); }
    bool has_css_class(const char* c) const { return gtk_widget_has_css_class(widget_, c); }
    bool get_visible() const { return gtk_widget_get_visible(widget_); }
    void set_visible(bool v) { gtk_widget_set_visible(widget_, v); }
    bool get_sensitive() const { return gtk_widget_get_sensitive(widget_); }
    void set_sensitive(bool v) { gtk_widget_set_sensitive(widget_, v); }
    bool get_focusable() const { return gtk_widget_get_focusable(widget_); }
    void set_focusable(bool v) { gtk_widget_set_focusable(widget_, v); }
    // nullptr removes the tooltip.
    void set_tooltip_text(const char* t) { gtk_widget_set_tooltip_text(widget_, t); }
    void set_tooltip_text(const std::string& t) { set_tooltip_text(t.c_str()); }
    std::string get_tooltip_text() const { return str(gtk_widget_get_tooltip_text(widget_)); }
    bool get_has_tooltip() const { return gtk_widget_get_has_tooltip(widget_); }
    bool get_hexpand() const { return gtk_widget_get_hexpand(widget_); }
    void set_hexpand(bool v) { gtk_widget_set_hexpand(widget_, v); }
    void set_vexpand(bool v) { gtk_widget_set_vexpand(widget_, v); }
    void set_halign(GtkAlign a) { gtk_widget_set_halign(widget_, a); }
    void set_valign(GtkAlign a) { gtk_widget_set_valign(widget_, a); }
    // Sets a minimum, not a fixed size; -1 leaves that direction to the widget's natural needs.
    void set_size_request(int width, int height) { gtk_widget_set_size_request(widget_, width, height); }
    void get_size_request(int& width, int& height) const { gtk_widget_get_size_request(widget_, &width, &height); }
    bool grab_focus() { return gtk_widget_grab_focus(widget_); }
    // This and the child getters return borrowed pointers, null when there is none.
    GtkWidget* get_parent() const { return gtk_widget_get_parent(widget_); }
    GtkWidget* get_first_child() const { return gtk_widget_get_first_child(widget_); }
    GtkWidget* get_last_child() const { return gtk_widget_get_last_child(widget_); }
    // Width and height are 0 until the widget has been given its place in a layout.
    int get_width() const { return gtk_widget_get_width(widget_); }
    int get_height() const { return gtk_widget_get_height(widget_); }
    void queue_resize() { gtk_widget_queue_resize(widget_); }
    void queue_draw() { gtk_widget_queue_draw(widget_); }

    // Handlers that go with this object (see the top of the file).
    Connection connect(const char* signal, std::function<void()> fn, bool after = true);
    // The notification also comes when code sets the property, not just when the user does.
    Connection connect_property_changed(const char* property, std::function<void()> fn);

protected:
    // Owns one reference to `widget` (a floating one is sunk).
    explicit Widget(GtkWidget* widget) : widget_(GTK_WIDGET(g_object_ref_sink(widget))) {}
    // Protected and not virtual: objects are destroyed as their own class, not through a Widget
    // pointer.
    ~Widget();
    // Within reach of derived classes because Window must silence its handlers before it destroys
    // the window. Calling it again finds an empty list.
    void disconnect_all();

    GtkWidget* widget_;

private:
    std::vector<gulong> handlers_;
};

class Label : public Widget {
public:
    Label() : Widget(gtk_label_new(nullptr)) {}
    GtkLabel* gobj() const { return GTK_LABEL(widget_); }
    std::string get_text() const { return str(gtk_label_get_text(gobj())); }
    void set_text(const char* t) { gtk_label_set_text(gobj(), t); }
    void set_text(const std::string& t) { set_text(t.c_str()); }
    void set_xalign(float x) { gtk_label_set_xalign(gobj(), x); }
    int get_width_chars() const { return gtk_label_get_width_chars(gobj()); }
    // Reserves room for about `n` characters; together with ellipsizing, it keeps a long text from
    // setting the width.
    void set_width_chars(int n) { gtk_label_set_width_chars(gobj(), n); }
    void set_ellipsize(PangoEllipsizeMode m) { gtk_label_set_ellipsize(gobj(), m); }
    PangoEllipsizeMode get_ellipsize() const { return gtk_label_get_ellipsize(gobj()); }
};

// A button shows one thing at a time: setting a label, an icon or a child replaces what was there.
// The label getter is therefore empty for an icon button.
class Button : public Widget {
public:
    Button() : Widget(gtk_button_new()) {}
    GtkButton* gobj() const { return GTK_BUTTON(widget_); }
    std::string get_label() const { return str(gtk_button_get_label(gobj())); }
    void set_label(const char* t) { gtk_button_set_label(gobj(), t); }
    void set_label(const std::string& t) { set_label(t.c_str()); }
    std::string get_icon_name() const { return str(gtk_button_get_icon_name(gobj())); }
    void set_icon_name(const char* name) { gtk_button_set_icon_name(gobj(), name); }
    GtkWidget* get_child() const { return gtk_button_get_child(gobj()); }
    void set_child(GtkWidget* child) { gtk_button_set_child(gobj(), child); }
    Connection connect_clicked(std::function<void()> fn) { return connect("clicked", std::move(fn)); }
};

class CheckButton : public Widget {
public:
    CheckButton() : Widget(gtk_check_button_new()) {}
    GtkCheckButton* gobj() const { return GTK_CHECK_BUTTON(widget_); }
    std::string get_label() const { return str(gtk_check_button_get_label(gobj())); }
    void set_label(const char* t) { gtk_check_button_set_label(gobj(), t); }
    void set_label(const std::string& t) { set_label(t.c_str()); }
    bool get_active() const { return gtk_check_button_get_active(gobj()); }
    void set_active(bool v) { gtk_check_button_set_active(gobj(), v); }
    // Runs for set_active() too when the state really changes, so code that mirrors a model into
    // the button should expect its own handler.
    Connection connect_toggled(std::function<void()> fn) { return connect("toggled", std::move(fn)); }
};

class Switch : public Widget {
public:
    Switch() : Widget(gtk_switch_new()) {}
    GtkSwitch* gobj() const { return GTK_SWITCH(widget_); }
    bool get_active() const { return gtk_switch_get_active(gobj()); }
    void set_active(bool v) { gtk_switch_set_active(gobj(), v); }
    // Listens to the property because the switch's "state-set" signal passes an extra argument and
    // wants a result, which the plain handlers here cannot give.
    Connection connect_active_changed(std::function<void()> fn) {
        return connect_property_changed("active", std::move(fn));
    }
};

class Entry : public Widget {
public:
    Entry() : Widget(gtk_entry_new()) {}
    GtkEntry* gobj() const { return GTK_ENTRY(widget_); }
    // Text and cursor belong to the GtkEditable interface, not to GtkEntry itself.
    GtkEditable* editable() const { return GTK_EDITABLE(widget_); }
    std::string get_text() const { return str(gtk_editable_get_text(editable())); }
    void set_text(const char* t) { gtk_editable_set_text(editable(), t); }
    void set_text(const std::string& t) { set_text(t.c_str()); }
    int get_position() const { return gtk_editable_get_position(editable()); }
    // Counts characters, not bytes: in "é1" the end is position 2, although the text takes 3
    // bytes. -1 also means the end.
    void set_position(int p) { gtk_editable_set_position(editable(), p); }
    // Text set by code is reported like typed text; block the connection where that would echo.
    Connection connect_changed(std::function<void()> fn) { return connect("changed", std::move(fn)); }
};

class SpinButton : public Widget {
public:
    SpinButton() : Widget(gtk_spin_button_new(nullptr, 0.0, 0)) {}
    GtkSpinButton* gobj() const { return GTK_SPIN_BUTTON(widget_); }
    GtkAdjustment* get_adjustment() const { return gtk_spin_button_get_adjustment(gobj()); }
    // The spin button takes its own reference. Set the adjustment before the value, since its
    // bounds limit the value: with 0 to 23, set_value(30) gives 23.
    void set_adjustment(GtkAdjustment* a) { gtk_spin_button_set_adjustment(gobj(), a); }
    void set_climb_rate(double r) { gtk_spin_button_set_climb_rate(gobj(), r); }
    unsigned get_digits() const { return gtk_spin_button_get_digits(gobj()); }
    void set_digits(unsigned d) { gtk_spin_button_set_digits(gobj(), d); }
    bool get_numeric() const { return gtk_spin_button_get_numeric(gobj()); }
    void set_numeric(bool v) { gtk_spin_button_set_numeric(gobj(), v); }
    bool get_snap_to_ticks() const { return gtk_spin_button_get_snap_to_ticks(gobj()); }
    // Rounds to the nearest step, counted from the lower bound: with a lower bound of 0 and steps
    // of 5, 12 becomes 10 and 13 becomes 15.
    void set_snap_to_ticks(bool v) { gtk_spin_button_set_snap_to_ticks(gobj(), v); }
    GtkSpinButtonUpdatePolicy get_update_policy() const { return gtk_spin_button_get_update_policy(gobj()); }
    void set_update_policy(GtkSpinButtonUpdatePolicy p) { gtk_spin_button_set_update_policy(gobj(), p); }
    int get_width_chars() const { return gtk_editable_get_width_chars(GTK_EDITABLE(widget_)); }
    void set_width_chars(int n) { gtk_editable_set_width_chars(GTK_EDITABLE(widget_), n); }
    // Reads the adjustment, so digits still being typed count once the spin button has taken them
    // over.
    double get_value() const { return gtk_spin_button_get_value(gobj()); }
    void set_value(double v) { gtk_spin_button_set_value(gobj(), v); }
    Connection connect_value_changed(std::function<void()> fn) { return connect("value-changed", std::move(fn)); }
};

class Box : public Widget {
public:
    Box() : Widget(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0)) {}
    GtkBox* gobj() const { return GTK_BOX(widget_); }
    void set_orientation(GtkOrientation o) { gtk_orientable_set_orientation(GTK_ORIENTABLE(widget_), o); }
    void set_spacing(int s) { gtk_box_set_spacing(gobj(), s); }
    // The child must not have a parent yet. The box adds its own reference, and children keep the
    // order of the calls.
    void append(GtkWidget* child) { gtk_box_append(gobj(), child); }
    void append(Widget& child) { append(child.gobj()); }
};

class Separator : public Widget {
public:
    Separator() : Widget(gtk_separator_new(GTK_ORIENTATION_HORIZONTAL)) {}
    void set_orientation(GtkOrientation o) { gtk_orientable_set_orientation(GTK_ORIENTABLE(widget_), o); }
};

class Grid : public Widget {
public:
    Grid() : Widget(gtk_grid_new()) {}
    GtkGrid* gobj() const { return GTK_GRID(widget_); }
    void set_row_spacing(unsigned s) { gtk_grid_set_row_spacing(gobj(), s); }
    void set_column_spacing(unsigned s) { gtk_grid_set_column_spacing(gobj(), s); }
    bool get_column_homogeneous() const { return gtk_grid_get_column_homogeneous(gobj()); }
    void set_column_homogeneous(bool v) { gtk_grid_set_column_homogeneous(gobj(), v); }
    // Column comes before row, both from 0. For example, column 5, row 2 and width 2 cover columns
    // 5 and 6 of row 2.
    void attach(Widget& child, int column, int row, int width = 1, int height = 1) {
        gtk_grid_attach(gobj(), child.gobj(), column, row, width, height);
    }
    // Null for an empty cell; a child that spans several cells is found at each of them.
    GtkWidget* get_child_at(int column, int row) const { return gtk_grid_get_child_at(gobj(), column, row); }
};

class Stack : public Widget {
public:
    Stack() : Widget(gtk_stack_new()) {}
    GtkStack* gobj() const { return GTK_STACK(widget_); }
    // The name is the key for switching pages, so it must be unique in the stack, and the page
    // must be added before it can be shown.
    void add(Widget& child, const char* name) { gtk_stack_add_named(gobj(), child.gobj(), name); }
    void set_visible_child(const char* name) { gtk_stack_set_visible_child_name(gobj(), name); }
    std::string get_visible_child_name() const { return str(gtk_stack_get_visible_child_name(gobj())); }
    GtkWidget* get_child_by_name(const char* name) const { return gtk_stack_get_child_by_name(gobj(), name); }
    bool get_hhomogeneous() const { return gtk_stack_get_hhomogeneous(gobj()); }
    // True sizes the stack for its widest page, so switching does not change the width; false
    // follows the visible page. The vertical setting does the same for height.
    void set_hhomogeneous(bool v) { gtk_stack_set_hhomogeneous(gobj(), v); }
    bool get_vhomogeneous() const { return gtk_stack_get_vhomogeneous(gobj()); }
    void set_vhomogeneous(bool v) { gtk_stack_set_vhomogeneous(gobj(), v); }
};

class ListBox : public Widget {
public:
    ListBox() : Widget(gtk_list_box_new()) {}
    GtkListBox* gobj() const { return GTK_LIST_BOX(widget_); }
    GtkSelectionMode get_selection_mode() const { return gtk_list_box_get_selection_mode(gobj()); }
    void set_selection_mode(GtkSelectionMode m) { gtk_list_box_set_selection_mode(gobj(), m); }
    // GTK wraps a child that is not a row in a row of its own, so the list's first child may be
    // that wrapper and not the widget passed in.
    void append(GtkWidget* child) { gtk_list_box_append(gobj(), child); }
    void remove(GtkWidget* child) { gtk_list_box_remove(gobj(), child); }
    // Asks for the first child afresh each time, because removal may free the row just read. An
    // empty list ends the loop at once.
    void remove_all() {
        while (GtkWidget* child = get_first_child()) remove(child);
    }
};

class ScrolledWindow : public Widget {
public:
    ScrolledWindow() : Widget(gtk_scrolled_window_new()) {}
    GtkScrolledWindow* gobj() const { return GTK_SCROLLED_WINDOW(widget_); }
    // A child that cannot scroll by itself is put into a viewport by GTK, so its direct parent is
    // then not this widget.
    void set_child(Widget& child) { gtk_scrolled_window_set_child(gobj(), child.gobj()); }
    void set_policy(GtkPolicyType h, GtkPolicyType v) { gtk_scrolled_window_set_policy(gobj(), h, v); }
    int get_min_content_height() const { return gtk_scrolled_window_get_min_content_height(gobj()); }
    void set_min_content_height(int h) { gtk_scrolled_window_set_min_content_height(gobj(), h); }
    int get_max_content_height() const { return gtk_scrolled_window_get_max_content_height(gobj()); }
    // GTK refuses a minimum above the maximum, so the order of the calls matters: going from
    // 100-200 to 300-400, set the maximum first. -1 means no limit.
    void set_max_content_height(int h) { gtk_scrolled_window_set_max_content_height(gobj(), h); }
    bool get_overlay_scrolling() const { return gtk_scrolled_window_get_overlay_scrolling(gobj()); }
    void set_overlay_scrolling(bool v) { gtk_scrolled_window_set_overlay_scrolling(gobj(), v); }
};

class DropDown : public Widget {
public:
    DropDown() : Widget(gtk_drop_down_new(nullptr, nullptr)) {}
    GtkDropDown* gobj() const { return GTK_DROP_DOWN(widget_); }
    GListModel* get_model() const { return gtk_drop_down_get_model(gobj()); }
    // The drop-down takes its own reference. A new model can move the selection and so run the
    // selection handler; choose the entry after setting the model.
    void set_model(GListModel* model) { gtk_drop_down_set_model(gobj(), model); }
    // With nothing selected this is GTK_INVALID_LIST_POSITION, a huge number, so check it before
    // using it as an index.
    unsigned get_selected() const { return gtk_drop_down_get_selected(gobj()); }
    void set_selected(unsigned i) { gtk_drop_down_set_selected(gobj(), i); }
    // Borrowed from the model, and null when nothing is selected.
    gpointer get_selected_item() const { return gtk_drop_down_get_selected_item(gobj()); }
    Connection connect_selected_changed(std::function<void()> fn) {
        return connect_property_changed("selected", std::move(fn));
    }
};

class Window : public Widget {
public:
    Window() : Window(gtk_window_new()) {}
    // Destroyed (closed and taken off GTK's list of toplevels) with the object.
    ~Window();
    GtkWindow* gobj() const { return GTK_WINDOW(widget_); }
    std::string get_title() const { return str(gtk_window_get_title(gobj())); }
    void set_title(const char* t) { gtk_window_set_title(gobj(), t); }
    // Applies when the window is first shown; -1 leaves that side at its natural size.
    void set_default_size(int width, int height) { gtk_window_set_default_size(gobj(), width, height); }
    bool get_resizable() const { return gtk_window_get_resizable(gobj()); }
    void set_resizable(bool v) { gtk_window_set_resizable(gobj(), v); }
    bool get_decorated() const { return gtk_window_get_decorated(gobj()); }
    void set_decorated(bool v) { gtk_window_set_decorated(gobj(), v); }
    GtkWidget* get_child() const { return gtk_window_get_child(gobj()); }
    void set_child(Widget& child) { gtk_window_set_child(gobj(), child.gobj()); }
    // Borrowed, and null while no widget in the window has the focus.
    GtkWidget* get_focus() const { return gtk_window_get_focus(gobj()); }
    bool is_active() const { return gtk_window_is_active(gobj()); }
    void present() { gtk_window_present(gobj()); }
    // Takes the controller's reference.
    void add_controller(GtkEventController* c) { gtk_widget_add_controller(widget_, c); }

protected:
    // For subclasses that bring another window type. GTK owns a toplevel's first reference, so the
    // one taken by Widget is a second, and ~Window has to make GTK give up its own.
    explicit Window(GtkWidget* window) : Widget(window) {}
};

class ApplicationWindow : public Window {
public:
    // Built with g_object_new because gtk_application_window_new() insists on a GtkApplication,
    // and none is given here.
    ApplicationWindow() : Window(GTK_WIDGET(g_object_new(GTK_TYPE_APPLICATION_WINDOW, nullptr))) {}
};

}  // namespace pellor::gtk
