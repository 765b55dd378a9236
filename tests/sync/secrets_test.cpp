/*
 * Checks where a calendar password comes from and that it does not leak: the stored text that says
 * how to look it up, password commands, a line typed or piped in, and the Secret Service. The
 * tests for the last start a KeyringBus, check that it has an address, and then work in a forked
 * child that points DBUS_SESSION_BUS_ADDRESS at it before the first call. The child prints its
 * results through outcome(), and the parent compares that text. Runs of the whole program get the
 * same bus address through their environment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "run.hpp"
#include "servers.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "sync/http_client.hpp"
#include "sync/secrets.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using pellor::test::TempDir;

namespace {

const std::string kTool = std::string(PELLOR_SYNC_TEST_TOOLS);

TEST(SecretLookup, BothFormsReadBackAsWritten) {
    // A default lookup means the Secret Service. The last command has a space, quotes, a lone
    // backslash and a non-ASCII letter, so a form that merely joined the words would not read back
    // the same.
    const std::vector<SecretLookup> cases = {
        {},
        {SecretLookup::Kind::Command, {"pass", "show", "caldav"}},
        {SecretLookup::Kind::Command, {"/opt/my tools/get pw", "--quote=\"x\"", "\\", "ü"}},
    };
    for (const auto& lookup : cases) {
        std::string text = format_secret_lookup(lookup);
        EXPECT_EQ(parse_secret_lookup(text), lookup) << text;
    }
    EXPECT_EQ(format_secret_lookup({}), "secret-service");
    EXPECT_EQ(format_secret_lookup({SecretLookup::Kind::Command, {"pass", "show", "caldav"}}),
              R"(command:["pass","show","caldav"])");
    // Besides text that is no JSON, the refused forms include valid JSON of the wrong shape: an
    // empty array, a number as element, an empty program name and a bare string.
    for (const char* bad : {"", "password", "command:", "command:[]", "command:[1]", R"(command:[""])",
                            R"(command:"pass")", "command:[\"pass\""}) {
        auto r = parse_secret_lookup(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), ErrorKind::CalDav);
    }
}

TEST(PasswordCommand, TheFirstLineIsThePasswordAndAFailureNeverShowsTheOutput) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> password;
        std::string error;  // a part of the message
    };
    // The first case shows three rules at once: only the first line counts, its CR LF is dropped,
    // and arguments reach the program without a shell, so "$(not run)" comes back literally. Text
    // on standard error is no password, and neither is an empty first line, even when more text
    // follows it.
    const std::vector<Case> cases = {
        {{"printf", "%s\\r\\nsecond line\\n", "pw with spaces; $(not run)"}, "pw with spaces; $(not run)", ""},
        {{"sh", "-c", "echo leaked-output; exit 3"}, std::nullopt, "password command `sh` failed with status 3"},
        {{"sh", "-c", "echo leaked-output >&2"}, std::nullopt, "password command `sh` printed no password"},
        {{"printf", "\\nleaked-output\\n"}, std::nullopt, "printed no password"},
        {{"sh", "-c", "kill -9 $$"}, std::nullopt, "password command `sh` was killed"},
        {{"pellor-no-such-program"}, std::nullopt, "password command `pellor-no-such-program` could not be started"},
    };
    for (const auto& c : cases) {
        auto r = password_from_command(c.argv);
        if (c.password) {
            EXPECT_EQ(r, *c.password) << c.argv[0];
            continue;
        }
        ASSERT_FALSE(r) << c.argv.back();
        EXPECT_EQ(r.error().kind(), ErrorKind::CalDav);
        EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
        // In the cases that print this word it is also part of the command's arguments, so the
        // message may quote neither the output nor the full command line, only the program's name.
        EXPECT_EQ(r.error().display().find("leaked-output"), std::string::npos) << r.error().display();
    }
}

TEST(ReadPassword, OneLineOfAPipe) {
    struct Case {
        std::string input;
        std::optional<std::string> password;
        // After "secret one\nnext line\n" the 10 bytes of "next line\n" must still be in the pipe.
        // Reading ahead into a buffer would lose them for whoever reads next.
        size_t left = 0;  // bytes still to read after it
    };
    for (const Case& c : {Case{"secret one\nnext line\n", "secret one", 10}, Case{"crlf\r\n", "crlf"},
                          Case{"no line end", "no line end"}, Case{"", std::nullopt}, Case{"\n", std::nullopt}}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The input is short enough to fit in the pipe's buffer, so one thread can write all of it
        // before anything reads. Closing the write end afterwards gives the cases without a
        // newline their end of file.
        ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        ::close(fds[1]);
        // A second pipe catches the prompt. Its write end is closed before the check, so the read
        // returns 0 when nothing was written instead of waiting.
        int prompt[2];
        ASSERT_EQ(::pipe(prompt), 0);
        auto r = read_password_from(fds[0], prompt[1], "Password: ");
        ::close(prompt[1]);
        char buf[64];
        EXPECT_EQ(::read(prompt[0], buf, sizeof buf), 0) << "no prompt without a terminal";
        if (c.password) {
            EXPECT_EQ(r, *c.password);
            // Counts what is left in the input. With no bytes left the read gives 0, since the
            // write end is already closed.
            char rest[32];
            EXPECT_EQ(::read(fds[0], rest, sizeof rest), static_cast<ssize_t>(c.left))
                << "nothing after the line is taken";
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), "CalDAV error: no password was given");
        }
        ::close(fds[0]);
        ::close(prompt[0]);
    }
}

TEST(ReadPassword, ATerminalGetsThePromptAndItsEchoBack) {
    struct Case {
        std::string typed;
        std::optional<std::string> password;
    };
    // The byte 0x04 is Ctrl-D. At the start of a line the terminal turns it into end of file, so
    // no password is given.
    for (const Case& c : {Case{"hunter2\n", "hunter2"}, Case{"\x04", std::nullopt}}) {
        int master = -1;
        int slave = -1;
        // The slave end plays the user's terminal, while the master end stands for keyboard and
        // screen.
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // Typed ahead, so the text waits in the terminal while the function starts. The password
        // can therefore only be read if switching echo off does not discard pending input.
        ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        auto r = read_password_from(slave, slave, "Password: ");
        if (c.password)
            EXPECT_EQ(r, *c.password);
        else
            EXPECT_FALSE(r);
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        // Checked for the failing case as well: echo left off would leave the user's shell typing
        // blind.
        EXPECT_TRUE(after.c_lflag & ECHO) << "echo restored";
        // The terminal may hand its output over in pieces (the typed text's
        // own echo first, written before the prompt turned echo off).
        std::string shown;
        pollfd ready{master, POLLIN, 0};
        // Stops once the prompt has been seen, or when no output arrives for 2 seconds, so a
        // missing prompt fails the test instead of hanging it.
        while (shown.find("Password: ") == std::string::npos && ::poll(&ready, 1, 2000) > 0) {
            char buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            shown.append(buf, static_cast<size_t>(n));
        }
        EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
        ::close(slave);
        ::close(master);
    }
}

// Runs `work` in a child process, whose standard output comes back. The
// Secret Service is reached through GDBus, which keeps one connection per
// process and ends the process when that bus goes away: every bus a test
// uses is used from a child of its own.
std::string in_child(const std::function<void()>& work) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        // Runs on the child's copy of memory. Variables set there and failed expectations do not
        // reach the parent, so work has to print whatever should be checked.
        work();
        // Standard output is a pipe here and so is buffered, and _exit does not flush it. Without
        // this call the printed results would be lost.
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    // Reads to end of file before waiting for the child. The other way round, a child with more
    // output than the pipe holds would block in its write while the parent waited for it.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash or non-zero exit leaves a mark in the text, so it shows even when the output before
    // it was complete.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "[child failed]";
    return text;
}

// Turns a result into one printable text, the error's message on failure. On success the value
// itself is returned, so a looked-up password must not be printed through this.
std::string outcome(const Status& s) { return s ? "ok" : s.error().display(); }
template <class T>
std::string outcome(const Result<T>& r) {
    if (!r) return r.error().display();
    // The choice has to be made at compile time, because a bool does not convert to the string
    // this function returns.
    if constexpr (std::is_same_v<T, bool>)
        return *r ? "true" : "false";
    else
        return *r;
}

// gnome-keyring on a private session bus, with HOME and XDG_* inside a
// directory of its own; ended when the object goes.
class KeyringBus {
public:
    // Starts the session, sends the unlock password as one line and waits for the line with the
    // bus address. Nothing is thrown when the session fails to start: the address stays empty, and
    // each test has to check it first. An empty password sends only a newline.
    explicit KeyringBus(std::string unlock_password = "keyring-unlock-pw") {
        int in[2];
        int out[2];
        // Close-on-exec matters most for the input's write end. If the session inherited a copy,
        // closing ours would never give it end of file.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        auto env = pellor::test::current_environment();
        for (const char* dir : {"data", "config", "cache", "state", "runtime"})
            std::filesystem::create_directories(home_ / dir);
        // A runtime directory is expected to be accessible to its owner alone.
        std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
        // With these variables the keyring keeps its files in the temporary directory and does not
        // touch the real user's keyring.
        env["HOME"] = home_.path().string();
        env["XDG_DATA_HOME"] = (home_ / "data").string();
        env["XDG_CONFIG_HOME"] = (home_ / "config").string();
        env["XDG_CACHE_HOME"] = (home_ / "cache").string();
        env["XDG_STATE_HOME"] = (home_ / "state").string();
        env["XDG_RUNTIME_DIR"] = (home_ / "runtime").string();
        env.erase("DBUS_SESSION_BUS_ADDRESS");
        pellor::test::ExecVectors exec(
            {"dbus-run-session",
             "--config-file=" + std::string(PELLOR_SYNC_TEST_TOOLS) + "/../../tools/session-bus.conf", "--",
             kTool + "/keyring-session"},
            env);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execvpe("dbus-run-session", exec.argv(), exec.envp());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Kept open for as long as the object lives, since closing it is what ends the session.
        input_ = in[1];
        unlock_password += "\n";
        // A failed write shows as the missing address below.
        (void)!::write(input_, unlock_password.data(), unlock_password.size());
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        // "address " is 8 characters long, and the rest of the line is the address. Any other line
        // leaves address_ empty.
        if (line.starts_with("address ")) address_ = line.substr(8);
    }
    ~KeyringBus() {
        // Must come before the wait. No signal is sent, so end of file on its input is the only
        // notice the session gets.
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    const std::string& address() const { return address_; }

private:
    // Members are destroyed after the destructor's body, so the keyring has ended by the time its
    // directory is removed.
    TempDir home_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::string address_;
};

TEST(SecretService, APasswordIsKeptFoundAndForgottenAndNeverStored) {
    KeyringBus bus;
    ASSERT_FALSE(bus.address().empty()) << "the keyring did not start";
    TempDir dir;
    // The two escaped bytes are one non-ASCII letter in UTF-8, so the password must pass through
    // the service byte for byte.
    const std::string secret = "test-secret-\xc3\xa9-4711";
    const SecretKey key{"https://dav.example.org/remote.php/dav/", "ann"};
    std::string report = in_child([&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        auto store = EventStore::open(dir / "calendar.db");
        // Returning early leaves the report empty, which then fails the comparison in the parent.
        if (!store) return;
        auto lookup = format_secret_lookup({});
        auto id = add_account(*store, {"ann at dav.example.org", key.server, key.user, lookup});
        std::printf("missing: %s\n", outcome(lookup_password(key)).c_str());
        std::printf("store: %s\n", outcome(store_password(key, secret)).c_str());
        // Prints only whether the password matched, as 1 or 0, so that the secret itself stays out
        // of the report.
        std::printf("same: %d\n", outcome(account_password(*parse_secret_lookup(lookup), key)) == secret);
        std::printf("other user: %s\n", outcome(lookup_password({key.server, "bob"})).c_str());
        std::printf("clear: %s\n", outcome(clear_password(key)).c_str());
        // Clearing twice tells the two answers apart: true when a password was removed, false when
        // there was none. Neither is an error.
        std::printf("again: %s\n", outcome(clear_password(key)).c_str());
        std::printf("after: %s\n", outcome(lookup_password(key)).c_str());
        std::printf("account: %d\n", id.has_value());
    });
    EXPECT_EQ(report,
              "missing: CalDAV error: the Secret Service holds no password for ann at dav.example.org\n"
              "store: ok\n"
              "same: 1\n"
              "other user: CalDAV error: the Secret Service holds no password for bob at dav.example.org\n"
              "clear: true\n"
              "again: false\n"
              "after: CalDAV error: the Secret Service holds no password for ann at dav.example.org\n"
              "account: 1\n");
    EXPECT_EQ(report.find(secret), std::string::npos);
    std::string file = pellor::test::read_text(dir / "calendar.db");
    // Finding the lookup text first shows that the account was written to this file in readable
    // form, which gives the next check its meaning.
    EXPECT_NE(file.find("secret-service"), std::string::npos);
    EXPECT_EQ(file.find(secret), std::string::npos);
}

// `account add` without a password command: the password is read once,
// kept in the Secret Service only when the calendars were found, used by
// `sync`, and forgotten by `account remove`.
TEST(SecretService, AnAccountsPasswordIsReadOnceKeptThereAndForgottenWithTheAccount) {
    KeyringBus bus;
    ASSERT_FALSE(bus.address().empty()) << "the keyring did not start";
    const std::string secret = "radicale-kept-\xc3\xa9-0815";
    TempDir server_dir, home;
    auto server = pellor::test::start_radicale(server_dir, "ann", secret);
    auto http = HttpClient::create(server->url("/"), Credentials{"ann", secret});
    ASSERT_TRUE(http);
    ASSERT_TRUE(http->send({HttpMethod::Propfind, server->url("/ann/"), {{"Depth", "0"}}, {}}));
    // Creates the single calendar that "1 calendars" counts below.
    ASSERT_TRUE(http->send({HttpMethod::Mkcalendar, server->url("/ann/work/"), {}, {}}));
    // The key has to use the same server text and user as the account will, or kept() would look
    // for a different entry.
    const SecretKey key{server->url("/").text(), "ann"};
    // Asks the keyring from a fresh child each time and prints only whether an entry exists, not
    // the password.
    auto kept = [&] {
        return in_child([&] {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
            std::printf("%s", lookup_password(key) ? "kept" : "none");
        });
    };
    auto run = [&](const std::vector<std::string>& args, const std::string& input) {
        pellor::test::RunOptions options;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        options.stdin_text = input;
        options.timeout_ms = 120000;
        auto r = pellor::test::run_pellor(home, args, options);
        // Placed in the helper so that each run of the program is checked for the password on both
        // of its outputs.
        EXPECT_EQ((r.out + r.err).find(secret), std::string::npos);
        return r;
    };
    const std::vector<std::string> add{"account", "add", "http://ann@" + key.server.substr(7)};

    // The refused attempt comes first, while the keyring is still empty, so "none" shows that a
    // wrong password is not kept.
    auto refused = run(add, "wrong-password\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused the user name or password for ann at 127.0.0.1"), std::string::npos)
        << refused.err;
    EXPECT_EQ(kept(), "none");

    auto added = run(add, secret + "\n");
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_TRUE(added.out.starts_with("Account 1: ann at 127.0.0.1, 1 calendars\n")) << added.out;
    EXPECT_EQ(kept(), "kept");
    // No input is given here, so the password can only come from the keyring.
    auto synced = run({"sync"}, "");
    EXPECT_EQ(synced.status, 0) << synced.out << synced.err;
    EXPECT_NE(synced.out.find(": pulled 0, pushed 0, removed 0, conflicts 0\n"), std::string::npos) << synced.out;
    auto removed = run({"account", "remove", "1"}, "");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(kept(), "none");
    EXPECT_EQ(pellor::test::read_text(home / "data/pellor-calendar/calendar.db").find(secret), std::string::npos);
}

TEST(SecretService, WithoutAnUnlockedKeyringTheErrorSaysSo) {
    // An empty unlock password leaves this keyring unable to keep anything. The service still
    // answers, so looking up reports a missing password rather than a failure.
    KeyringBus bus("");
    ASSERT_FALSE(bus.address().empty()) << "the keyring did not start";
    std::string report = in_child([&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        std::printf("%s\n", outcome(store_password({"https://h.example/", "ann"}, "pw")).c_str());
        std::printf("%s\n", outcome(lookup_password({"https://h.example/", "ann"})).c_str());
    });
    // Only the beginning is compared, as the reason after the colon comes from the service.
    EXPECT_TRUE(
        report.starts_with("CalDAV error: the Secret Service could not keep the password of ann at h.example: "))
        << report;
    EXPECT_TRUE(report.ends_with("\nCalDAV error: the Secret Service holds no password for ann at h.example\n"))
        << report;
}

TEST(SecretService, WithoutOneTheErrorSaysSo) {
    TempDir dir;
    std::string report = in_child([&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
        ::unsetenv("DISPLAY");
        std::printf("%s\n", outcome(lookup_password({"https://h.example/", "ann"})).c_str());
        std::printf("%s\n", outcome(store_password({"https://h.example/", "ann"}, "pw")).c_str());
    });
    // Without a bus the lookup must say that it could not ask. "Holds no password", as in the test
    // above, would wrongly suggest that the service had answered.
    EXPECT_TRUE(
        report.starts_with("CalDAV error: the Secret Service could not give the password of ann at h.example: "))
        << report;
    EXPECT_NE(report.find("\nCalDAV error: the Secret Service could not keep the password of ann at h.example: "),
              std::string::npos)
        << report;
}

}  // namespace
