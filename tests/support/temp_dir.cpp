/*
 * Gives tests a private directory tree, whole-file reads and writes, and environment changes that
 * are undone at the end of a scope. The constructors of TempDir and ScopedEnv make the change and
 * their destructors take it back.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pellor::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pellor-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so tmpl holds the real name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

AppPaths temp_paths(const TempDir& dir) {
    auto p = AppPaths::from_bases(dir / "etc", dir / "data", dir / "state", dir / "cache", dir / "config");
    std::filesystem::create_directories(p.data_dir);
    std::filesystem::create_directories(p.state_dir);
    std::filesystem::create_directories(p.cache_dir);
    return p;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // had_ tells an unset variable from an empty one, and the old value is copied before setenv
    // can invalidate the pointer.
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace pellor::test
