/*
 * Checks which command line opens the system configuration file, and how a failed start is
 * reported. The launch tests fill a temporary directory with scripts posing as terminals, point
 * PATH at it, set the environment variables and call open_config_editor. The script that runs
 * writes its arguments to a file, which the test waits for and compares with the expected list.
 * The fakes and the variables must be in place before the call, and the scoped variables last
 * until the end of each test. One test builds the command line without starting anything.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "config/config_editor.hpp"
#include "temp_dir.hpp"

namespace pellor {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A stand-in terminal: writes its arguments, one a line, to <bin>/<name>.args
// (through a rename, so the file appears whole).
void install_fake_program(const fs::path& bin, const std::string& name) {
    fs::create_directories(bin);
    fs::path out = bin / (name + ".args");
    // The quoted "$@" keeps empty arguments and spaces intact, one argument to a line. mv is
    // called by its full path because PATH holds just the fake programs while the script runs.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".tmp' && /bin/mv '" +
                         out.string() + ".tmp' '" + out.string() + "'\n";
    test::write_text(bin / name, script);
    ::chmod((bin / name).c_str(), 0755);
}

// The terminal runs detached, so its record appears some time after the call.
std::optional<std::vector<std::string>> wait_for_args(const fs::path& file) {
    // A steady clock keeps the limit at 20 seconds even if the system time is changed. Running out
    // gives nullopt, which the caller reports as a terminal that never ran.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines;
    std::string text = test::read_text(file);
    size_t start = 0;
    // Each argument ends with a newline, so find succeeds on every pass. An empty argument is an
    // empty line and is kept: "-e", "sudo", "" is stored as "-e\nsudo\n\n" and gives three
    // entries.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A null pointer leaves the variable unset, while an empty string sets it to nothing. The cases
// need both, since an empty VISUAL counts as a choice and an unset one does not.
struct Env {
    const char* visual;
    const char* editor;
    const char* terminal;
};

struct LaunchCase {
    const char* name;
    Env env;
    std::function<void(AppConfig&)> config;
    const char* terminal;                    // the fake program expected to run
    std::vector<std::string> args_before;    // its arguments, before the target path
};

// A configured editor that is not blank wins, then VISUAL, then EDITOR, then nano. Blankness is
// tested on the configured value alone: " \t " is skipped, " vi " is used with its spaces, and an
// empty VISUAL is passed on as an empty argument. In the last case the byte ff and the cut-off
// sequence e2 82 each become one replacement character, so two stand before the x.
const LaunchCase kLaunchCases[] = {
    {"defaults", {nullptr, nullptr, nullptr}, [](AppConfig&) {}, "kitty", {"-e", "sudo", "nano"}},
    {"configured_programs_and_args",
     {"visual", "editor", "envterm"},
     [](AppConfig& c) {
         // All three variables are set in this case, yet the configured programs win. The
         // terminal's arguments go before "-e" and the editor's after its name.
         c.terminal.command = "foot";
         c.terminal.args = {"--app-id", "cfg"};
         c.editor.command = "vim";
         c.editor.args = {"-n"};
     },
     "foot",
     {"--app-id", "cfg", "-e", "sudo", "vim", "-n"}},
    {"blank_editor_uses_visual", {"vis", "ed", nullptr}, [](AppConfig& c) { c.editor.command = " \t "; }, "kitty",
     {"-e", "sudo", "vis"}},
    {"then_editor", {nullptr, "ed", nullptr}, [](AppConfig& c) { c.editor.command = "  "; }, "kitty",
     {"-e", "sudo", "ed"}},
    {"empty_visual_wins", {"", "ed", nullptr}, [](AppConfig&) {}, "kitty", {"-e", "sudo", ""}},
    {"editor_command_untrimmed", {"vis", nullptr, nullptr}, [](AppConfig& c) { c.editor.command = " vi "; },
     "kitty", {"-e", "sudo", " vi "}},
    {"terminal_from_environment", {nullptr, nullptr, "envterm"}, [](AppConfig& c) { c.terminal.command = " "; },
     "envterm", {"-e", "sudo", "nano"}},
    {"invalid_utf8_in_variable", {"ed\xff\xe2\x82x", nullptr, nullptr}, [](AppConfig&) {}, "kitty",
     {"-e", "sudo", "ed\xef\xbf\xbd\xef\xbf\xbdx"}},
};

class OpenConfigEditor : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(OpenConfigEditor, StartsTerminalWithArguments) {
    const LaunchCase& c = GetParam();
    TempDir dir;
    AppPaths paths = test::temp_paths(dir);
    fs::path bin = dir / "bin";
    // All three fakes exist in every case, so a wrong choice still starts something, but the
    // expected record never appears and the wait runs out.
    for (const char* name : {"kitty", "foot", "envterm"}) install_fake_program(bin, name);
    // PATH is replaced, not extended, so a real terminal installed on the machine cannot be
    // started by the test.
    ScopedEnv path("PATH", bin.c_str());
    ScopedEnv visual("VISUAL", c.env.visual);
    ScopedEnv editor("EDITOR", c.env.editor);
    ScopedEnv terminal("TERMINAL", c.env.terminal);

    AppConfig config;
    c.config(config);
    auto started = open_config_editor(paths, config);
    ASSERT_TRUE(started) << started.error().display();

    auto args = wait_for_args(bin / (std::string(c.terminal) + ".args"));
    ASSERT_TRUE(args) << "the terminal never ran";
    std::vector<std::string> expected = c.args_before;
    expected.push_back(paths.system_config_file.string());
    EXPECT_EQ(*args, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenConfigEditor, ::testing::ValuesIn(kLaunchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenConfigEditorCommand, DefaultCommandLine) {
    ScopedEnv visual("VISUAL", nullptr);
    ScopedEnv editor("EDITOR", nullptr);
    ScopedEnv terminal("TERMINAL", nullptr);
    AppPaths paths = AppPaths::from_bases("/etc/pellor-calendar", "/d", "/s", "/c", "/cfg");
    EXPECT_EQ(config_editor_command(paths, AppConfig{}),
              (std::vector<std::string>{"kitty", "-e", "sudo", "nano", "/etc/pellor-calendar/config.toml"}));
}

TEST(OpenConfigEditorFailure, MissingTerminal) {
    TempDir dir;
    AppPaths paths = test::temp_paths(dir);
    fs::create_directories(dir / "empty-bin");
    ScopedEnv path("PATH", (dir / "empty-bin").c_str());
    ScopedEnv terminal("TERMINAL", nullptr);
    // The empty command falls through to the fallback name, the second is looked up in an empty
    // directory, and the third contains a slash and so is not searched for. All end in the same
    // "not found" error, which must reach the caller rather than be lost in the detached process.
    for (const char* command : {"", "no-such-terminal", "/nonexistent/term"}) {
        AppConfig config;
        config.terminal.command = command;
        auto started = open_config_editor(paths, config);
        ASSERT_FALSE(started) << command;
        EXPECT_EQ(started.error().kind(), ErrorKind::Configuration);
        EXPECT_EQ(started.error().display(),
                  "configuration error: could not open config editor: No such file or directory (os error 2)");
    }
}

TEST(OpenConfigEditorFailure, TerminalNotExecutable) {
    TempDir dir;
    AppPaths paths = test::temp_paths(dir);
    fs::path bin = dir / "bin";
    // The file gets its execute permission below, so the search accepts it; what it lacks is a
    // format the system can run.
    test::write_text(bin / "kitty", "not a program\n");
    ::chmod((bin / "kitty").c_str(), 0755);
    ScopedEnv path("PATH", bin.c_str());
    ScopedEnv terminal("TERMINAL", nullptr);
    auto started = open_config_editor(paths, AppConfig{});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), ErrorKind::Configuration);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // The system's own wording and error number are left open.
    EXPECT_EQ(started.error().display().rfind("configuration error: could not open config editor: ", 0), 0u);
    EXPECT_NE(started.error().display().find("(os error "), std::string::npos) << started.error().display();
}

}  // namespace
}  // namespace pellor
