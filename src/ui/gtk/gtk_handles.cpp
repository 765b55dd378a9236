/*
 * Carries C++ callbacks through GTK's C signal and timeout interfaces. Each function moves to the
 * heap and is deleted by GLib's destroy notification, once its handler or source is gone. The
 * trampolines catch exceptions before they reach C frames. AfterFirstFrame builds on both paths: a
 * paint signal and a Timeout compete to run one function, and cancel() clears whatever is left.
 */
#include "ui/gtk/gtk_handles.hpp"

#include <cstdio>
#include <exception>

namespace pellor::gtk {

namespace {

using Function = std::function<void()>;

// An exception must not unwind through GTK's C frames: it is reported and
// the main loop goes on.
void report(const char* what) {
    std::string line = "Error: popup: unhandled exception in a GTK callback: " + std::string(what) + "\n";
    std::fputs(line.c_str(), stderr);
}

// Returns `fallback` after an exception. call() repeats the pattern because a void result has no
// fallback to pass.
template <class F>
auto guarded(F&& f, decltype(f()) fallback) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown exception");
    }
    return fallback;
}

void call(gpointer data) {
    try {
        (*static_cast<Function*>(data))();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown exception");
    }
}

// GTK passes the user data last, so a signal with further arguments would put something else in
// `data`. Property notifications carry one more, hence run_on_notify.
void run_function(gpointer, gpointer data) { call(data); }
void run_on_notify(gpointer, GParamSpec*, gpointer data) { call(data); }
void free_function(gpointer data, GClosure*) { delete static_cast<Function*>(data); }

}  // namespace

Connection connect_signal(gpointer instance, const char* signal, std::function<void()> fn, bool after) {
    gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(run_function), new Function(std::move(fn)),
                                      free_function, after ? G_CONNECT_AFTER : GConnectFlags(0));
    return Connection(instance, id);
}

Connection connect_notify(gpointer instance, const char* property, std::function<void()> fn) {
    std::string signal = std::string("notify::") + property;
    gulong id = g_signal_connect_data(instance, signal.c_str(), G_CALLBACK(run_on_notify),
                                      new Function(std::move(fn)), free_function, GConnectFlags(0));
    return Connection(instance, id);
}

Ref<GtkStringList> string_list(const std::vector<std::string>& items) {
    std::vector<const char*> strings;
    // The pointers borrow from `items`; the extra slot is for the terminating null. GTK copies the
    // strings.
    strings.reserve(items.size() + 1);
    for (const std::string& s : items) strings.push_back(s.c_str());
    strings.push_back(nullptr);
    return Ref<GtkStringList>(gtk_string_list_new(strings.data()));
}

struct Timeout::Pending {
    std::function<bool()> fn;
    Timeout* owner = nullptr;
    guint id = 0;
};

namespace {

gboolean run_timeout(gpointer data) {
    auto* p = static_cast<Timeout::Pending*>(data);
    // A throwing function counts as finished, so a repeating timeout does not fail again at each
    // interval.
    return guarded([p] { return p->fn(); }, false) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

void Timeout::start(unsigned interval_ms, std::function<bool()> fn) {
    cancel();
    auto* p = new Pending{std::move(fn), this, 0};
    pending_ = p;
    // Runs when `fn` returns false as well as after cancel(). Only in the first case is the owner
    // still set and told that nothing is pending.
    p->id = g_timeout_add_full(G_PRIORITY_DEFAULT, interval_ms, run_timeout, p, [](gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (p->owner && p->owner->pending_ == p) p->owner->pending_ = nullptr;
        delete p;
    });
}

void Timeout::cancel() {
    if (!pending_) return;
    Pending* p = pending_;
    // Both links are cut before the source is removed, because removal may delete `p` at once.
    // During the timeout's own callback GLib delays that deletion until the callback returns.
    pending_ = nullptr;
    p->owner = nullptr;
    g_source_remove(p->id);
}

void AfterFirstFrame::start(GtkWidget* widget, unsigned latest_ms, std::function<void()> fn) {
    cancel();
    fn_ = std::move(fn);
    if (GdkFrameClock* clock = widget ? gtk_widget_get_frame_clock(widget) : nullptr) {
        clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
        painted_ = connect_signal(clock, "after-paint", [this] {
            stop_watching();
            // Restarting the same Timeout replaces the `latest_ms` one, so `fn` cannot run twice.
            timeout_.start(0, [this] {
                fire();
                return false;
            });
        });
    }
    timeout_.start(latest_ms, [this] {
        fire();
        return false;
    });
}

void AfterFirstFrame::stop_watching() {
    painted_.disconnect();
    if (clock_) g_object_unref(clock_);
    clock_ = nullptr;
}

void AfterFirstFrame::cancel() {
    stop_watching();
    timeout_.cancel();
    fn_ = nullptr;
}

void AfterFirstFrame::fire() {
    // Moved out first, since cancel() clears fn_. Calling it last lets it start this object again.
    auto fn = std::move(fn_);
    cancel();
    if (fn) fn();
}

Connection Widget::connect(const char* signal, std::function<void()> fn, bool after) {
    Connection c = connect_signal(widget_, signal, std::move(fn), after);
    handlers_.push_back(c.id());
    return c;
}

Connection Widget::connect_property_changed(const char* property, std::function<void()> fn) {
    Connection c = connect_notify(widget_, property, std::move(fn));
    handlers_.push_back(c.id());
    return c;
}

void Widget::disconnect_all() {
    for (gulong id : handlers_)
        if (g_signal_handler_is_connected(widget_, id)) g_signal_handler_disconnect(widget_, id);
    handlers_.clear();
}

Widget::~Widget() {
    // The parent may keep the widget alive after the unref, so handlers must go first.
    disconnect_all();
    g_object_unref(widget_);
}

Window::~Window() {
    disconnect_all();
    // The base class still holds its reference here, so the pointer stays valid until ~Widget.
    gtk_window_destroy(gobj());
}

}  // namespace pellor::gtk
