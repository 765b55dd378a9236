#pragma once
// libical, the reader most desktop calendars use, as an independent judge of
// our export. Loaded at run time, as the program loads it: nothing links it.
// It stays mapped after dlclose, as in the program, which never unloads it:
// the caches its globals hold would otherwise look like leaks.
#include <dlfcn.h>

namespace pellor::test {

struct Libical {
    void* handle = dlopen("libical.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Libical() {
        if (!handle) return;
        // The zones libical loads while parsing stay cached for the life of
        // the library; hand them back so the leak check sees none.
        if (auto free_zones = get<void()>("icaltimezone_free_builtin_timezones")) free_zones();
        dlclose(handle);
    }
    Libical() = default;
    Libical(const Libical&) = delete;
    Libical& operator=(const Libical&) = delete;
    template <class F>
    F* get(const char* name) {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
};

}  // namespace pellor::test
