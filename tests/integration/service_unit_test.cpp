// The systemd user unit as configured in the build tree.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/process.hpp"
#include "run.hpp"
#include "temp_dir.hpp"

namespace pellor {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Checks the generated systemd user unit in two stages: text searches for the settings it must
// carry, then, where systemd-analyze is found, a verify run on a temporary copy that points at the
// built executable.
const std::filesystem::path kUnit = std::filesystem::path(PELLOR_BUILD_MODULE_DIR) / "data" / "pellor-calendar.service";

TEST(ServiceUnit, RunsTheInstalledServiceAndRestartsOnFailure) {
    const std::string unit = read_text(kUnit);
    ASSERT_FALSE(unit.empty()) << kUnit;
    std::smatch exec;
    // The leading newline ties the match to the start of a line; the path must be absolute and
    // "service" the sole argument.
    ASSERT_TRUE(std::regex_search(unit, exec, std::regex("\nExecStart=(/[^ \n]*/pellor-calendar) service\n")))
        << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
    // No closing newline here, so further units may follow on the same line.
    EXPECT_NE(unit.find("\nAfter=graphical-session.target"), std::string::npos);
    EXPECT_NE(unit.find("\n[Install]\n"), std::string::npos);
    EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos);
    EXPECT_EQ(unit.find('@'), std::string::npos) << "unsubstituted variable";

    // systemd's own checker, when it is installed, with the build's executable.
    if (!find_program("systemd-analyze")) return;
    TempDir dir;
    // The match stops at the first space, so "/usr/bin/pellor-calendar service" keeps its "
    // service" argument. Verify also checks that the executable exists, which the install path
    // need not before installation.
    std::string local = std::regex_replace(unit, std::regex("\nExecStart=[^ \n]*"), "\nExecStart=" PELLOR_EXE);
    write_text(dir / "pellor-calendar.service", local);
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    test::RunOptions opts;
    opts.env["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
    opts.env["HOME"] = (dir / "home").string();
    auto r = test::run_program({"systemd-analyze", "--user", "verify", (dir / "pellor-calendar.service").string()},
                               opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // Warnings can come with a zero exit status, so stderr must be empty too.
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace pellor
