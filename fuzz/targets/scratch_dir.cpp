/*
 * Makes a uniquely named directory under TMPDIR, or under /tmp when that is unset or empty, and
 * lays the application's paths out below it; an empty root path means nothing has been made yet.
 */
#include "scratch_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_targets.hpp"

namespace pellor::fuzz {

namespace {

fs::path& scratch_root() {
    static fs::path root;
    return root;
}

void remove_scratch() {
    std::error_code ec;
    if (!scratch_root().empty()) fs::remove_all(scratch_root(), ec);
}

}  // namespace

AppPaths scratch_paths() {
    if (scratch_root().empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pellor-fuzz-XXXXXX";
        PELLOR_FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
        scratch_root() = tmpl;
        // The static root was constructed by the call above, before this registration, so at exit
        // the handler runs while the path still exists.
        std::atexit(remove_scratch);
    }
    const fs::path& root = scratch_root();
    AppPaths p = AppPaths::from_bases(root / "etc", root / "data", root / "state", root / "cache", root / "config");
    for (const fs::path& dir : {p.system_dir, p.data_dir, p.state_dir, p.cache_dir, p.config_file.parent_path()})
        PELLOR_FUZZ_CHECK(create_dir_all(dir).has_value());
    return p;
}

}  // namespace pellor::fuzz
