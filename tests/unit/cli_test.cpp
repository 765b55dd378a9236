/*
 * Feeds argument lists to parse_cli and compares what comes back with the expected value, mostly
 * from tables of cases. The parser returns a variant: a Cli for a usable command line, or a
 * CliExit with a status and the texts for both output streams, so nothing here ends the test
 * process. Three small helpers add the program name and unwrap the variant, recording a failure
 * when the wrong alternative arrives. Rejected input must give status 2 and an error text, while
 * help and version give status 0 and write to the standard output text.
 */
#include <gtest/gtest.h>

#include "cli/cli.hpp"

using namespace pellor;

namespace {
// Puts the program name in front, as in argv, so the tables list just what a user types. The
// vector is taken by value because it is changed here. An empty list still reaches the parser with
// one element.
std::variant<Cli, CliExit> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "pellor-calendar");
    return parse_cli(args);
}
// Unwraps a successful parse. ADD_FAILURE does not stop the test, so on an unexpected exit it logs
// both texts and returns a default Cli, and the remaining rows still run. The row that expects a
// default Cli is still reported, since the failure is already recorded.
Cli ok(std::vector<std::string> args) {
    auto r = parse(args);
    if (auto* e = std::get_if<CliExit>(&r)) ADD_FAILURE() << "unexpected exit: " << e->err << e->out;
    return std::get_if<Cli>(&r) ? std::get<Cli>(r) : Cli{};
}
// The counterpart for command lines that should end the program. After an unexpected success the
// caller gets a default CliExit, so its own checks may add further failures to the one recorded
// here.
CliExit exits(std::vector<std::string> args) {
    auto r = parse(args);
    if (!std::get_if<CliExit>(&r)) ADD_FAILURE() << "parsed";
    return std::get_if<CliExit>(&r) ? std::get<CliExit>(r) : CliExit{};
}
}  // namespace

TEST(Cli, AcceptedForms) {
    struct Case {
        std::vector<std::string> args;
        Cli want;
    };
    // The position options may stand before, after or on both sides of the command, with a space
    // or an equals sign before the value. Both ends of the 32-bit range are accepted, as is a
    // leading plus. A file name that starts with a dash needs "--" in front of it, as "-out.ics"
    // shows. The agenda row with a start date uses a leap day, which exists in 2028.
    const Case cases[] = {
        {{}, Cli{}},
        {{"--x", "1700", "--y", "30"}, Cli{1700, 30, std::nullopt}},
        {{"--x", "-20", "--y", "5"}, Cli{-20, 5, std::nullopt}},
        {{"toggle", "--x", "100", "--y", "40"}, Cli{100, 40, CliCommand{CliCommandKind::Toggle, {}}}},
        {{"--x=-2147483648", "show", "--y=+2147483647"},
         Cli{-2147483648, 2147483647, CliCommand{CliCommandKind::Show, {}}}},
        {{"hide", "--x", "1", "--y", "2"}, Cli{1, 2, CliCommand{CliCommandKind::Hide, {}}}},
        {{"config-path"}, Cli{std::nullopt, std::nullopt, CliCommand{CliCommandKind::ConfigPath, {}}}},
        {{"import", "a.ics"}, Cli{std::nullopt, std::nullopt, CliCommand{CliCommandKind::Import, "a.ics"}}},
        {{"export", "--", "-out.ics"}, Cli{std::nullopt, std::nullopt, CliCommand{CliCommandKind::Export, "-out.ics"}}},
        {{"service"}, Cli{std::nullopt, std::nullopt, CliCommand{CliCommandKind::Service, {}}}},
        {{"service-sync"}, Cli{std::nullopt, std::nullopt, CliCommand{CliCommandKind::ServiceSync, {}}}},
        {{"agenda"}, Cli{std::nullopt, std::nullopt, CliCommand{CliCommandKind::Agenda, {}}}},
        {{"agenda", "--days", "366", "--from=2028-02-29", "--waybar"},
         Cli{std::nullopt, std::nullopt,
             CliCommand{CliCommandKind::Agenda,
                        {},
                        AgendaOptions{std::chrono::year{2028} / 2 / 29, 366, AgendaFormat::Waybar}}}},
        {{"agenda", "--json", "--days=1", "--x", "1", "--y", "2"},
         Cli{1, 2, CliCommand{CliCommandKind::Agenda, {}, AgendaOptions{std::nullopt, 1, AgendaFormat::Json}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.args), c.want) << ::testing::PrintToString(c.args);
}

TEST(Cli, AccountAndSubscriptionCommandsTakeAnId) {
    struct Case {
        std::vector<std::string> args;
        CliCommandKind kind;
        int64_t id;
    };
    // The list command takes no id and leaves the field at 0. That cannot be mistaken for a real
    // id, because "remove 0" is rejected below.
    const Case cases[] = {
        {{"account", "list"}, CliCommandKind::AccountList, 0},
        {{"account", "remove", "3"}, CliCommandKind::AccountRemove, 3},
        {{"account", "remove", "--", "12"}, CliCommandKind::AccountRemove, 12},
        {{"unsubscribe", "7"}, CliCommandKind::Unsubscribe, 7},
    };
    for (const auto& c : cases) {
        // Everything but the kind and the id stays at its default, so the comparison also fails if
        // the parser fills a field that belongs to another command.
        CliCommand want{c.kind};
        want.id = c.id;
        EXPECT_EQ(ok(c.args).command, want) << ::testing::PrintToString(c.args);
    }
    // Covers missing, surplus and unknown words, and ids that are not positive whole numbers.
    // "1e3" must not be read as 1 or 1000, and the last value has twenty digits, more than an
    // int64_t can hold, so it must be refused rather than wrapped or clamped.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"account"},
                                               {"account", "lst"},
                                               {"account", "list", "1"},
                                               {"account", "remove"},
                                               {"account", "remove", "0"},
                                               {"account", "remove", "x1"},
                                               {"account", "remove", "1", "2"},
                                               {"account", "remove", "-1"},
                                               {"unsubscribe"},
                                               {"unsubscribe", "1e3"},
                                               {"unsubscribe", "99999999999999999999"}}) {
        auto e = exits(args);
        EXPECT_EQ(e.status, 2) << ::testing::PrintToString(args);
        // args[0] is the top-level command, so the usage text must belong to the command that
        // failed rather than to the whole program.
        EXPECT_NE(e.err.find("Usage: pellor-calendar " + args[0]), std::string::npos) << e.err;
    }
    EXPECT_NE(exits({"help", "account"}).out.find("remove ID"), std::string::npos);
}

TEST(Cli, SubscribeTakesAnAddressAndAName) {
    struct Case {
        std::vector<std::string> args;
        std::string url;
        std::optional<std::string> name;
    };
    // The address is kept as typed, with webcal not turned into https. The equals sign form lets a
    // name begin with a dash, as in "-odd-".
    const Case cases[] = {
        {{"subscribe", "webcal://example.org/h.ics"}, "webcal://example.org/h.ics", std::nullopt},
        {{"subscribe", "--name", "Holidays", "https://example.org/h.ics"}, "https://example.org/h.ics", "Holidays"},
        {{"subscribe", "https://example.org/h.ics", "--name=-odd-"}, "https://example.org/h.ics", "-odd-"},
    };
    for (const auto& c : cases) {
        CliCommand want{CliCommandKind::Subscribe};
        want.url = c.url;
        want.name = c.name;
        EXPECT_EQ(ok(c.args).command, want) << ::testing::PrintToString(c.args);
    }
    // A second address or a second --name is an error; neither the first nor the last one wins
    // silently.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"subscribe"},
                                               {"subscribe", "https://a/x", "https://b/y"},
                                               {"subscribe", "https://a/x", "--name"},
                                               {"subscribe", "--name", "A", "--name", "B", "https://a/x"}}) {
        auto e = exits(args);
        EXPECT_EQ(e.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(e.err.find("Usage: pellor-calendar subscribe [OPTIONS] [--name <NAME>] <URL>"), std::string::npos)
            << e.err;
    }
}

TEST(Cli, AccountAddTakesEveryWordAfterThePasswordCommand) {
    struct Case {
        std::vector<std::string> args;
        AccountAddOptions want;
    };
    // In the last row the words after --password-command include "--user" and "--", yet both go
    // into the command unparsed and the user stays "bob". The address and the user therefore have
    // to come before that option.
    const Case cases[] = {
        {{"account", "add", "https://dav.example.org/"}, {"https://dav.example.org/", std::nullopt, {}}},
        {{"account", "add", "--user", "bob", "https://h/"}, {"https://h/", "bob", {}}},
        {{"account", "add", "https://h/", "--user=bob", "--password-command", "pass", "show", "--user", "-x", "--"},
         {"https://h/", "bob", {"pass", "show", "--user", "-x", "--"}}},
    };
    for (const auto& c : cases) {
        CliCommand want{CliCommandKind::AccountAdd};
        want.account = c.want;
        EXPECT_EQ(ok(c.args).command, want) << ::testing::PrintToString(c.args);
    }
    // With nothing after --password-command there is no command to run, so that is an error and
    // not an empty list.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"account", "add"},
                                               {"account", "add", "https://h/", "https://i/"},
                                               {"account", "add", "https://h/", "--user"},
                                               {"account", "add", "https://h/", "--user", "a", "--user", "b"},
                                               {"account", "add", "https://h/", "--password-command"},
                                               {"account", "add", "https://h/", "--frob"}}) {
        auto e = exits(args);
        EXPECT_EQ(e.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(e.err.find("Usage: pellor-calendar account"), std::string::npos) << e.err;
    }
}

TEST(Cli, UsageErrorsEndWithStatusTwo) {
    // One position without the other is refused, as is 2147483648, one more than the largest
    // accepted value. Command names are case sensitive, so "Toggle" is unknown. "-V" works at the
    // top level but not after "status".
    const std::vector<std::vector<std::string>> cases = {
        {"--x", "10"},
        {"--y", "10"},
        {"--x", "2147483648", "--y", "1"},
        {"--x", "1.5", "--y", "1"},
        {"--x"},
        {"--x", "1", "--x", "2", "--y", "3"},
        {"--frobnicate"},
        {"-x", "1"},
        {"teleport"},
        {"import"},
        {"export"},
        {"import", "a", "b"},
        {"status", "extra"},
        {"status", "-V"},
        {"help", "teleport"},
        {"Toggle"},
    };
    for (const auto& args : cases) {
        auto e = exits(args);
        EXPECT_EQ(e.status, 2) << ::testing::PrintToString(args);
        // A script that captures standard output must get nothing on an error; the whole message
        // goes to the error text.
        EXPECT_TRUE(e.out.empty());
        EXPECT_TRUE(e.err.starts_with("error: ")) << e.err;
        EXPECT_NE(e.err.find("Usage: pellor-calendar"), std::string::npos) << e.err;
    }
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
    auto v = exits({"--version"});
    EXPECT_EQ(v.status, 0);
    // The version is spelled out here, so this line has to change together with the program's
    // version.
    EXPECT_EQ(v.out, "pellor-calendar 0.1.2\n");
    EXPECT_EQ(exits({"-V"}).out, v.out);
    for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
        auto h = exits(args);
        EXPECT_EQ(h.status, 0);
        EXPECT_TRUE(h.out.starts_with("Native Pellor calendar popup for Wayland\n")) << h.out;
        for (const char* needle : {"--x <PX>", "Horizontal click position supplied by the Waybar launcher",
                                   "Vertical click position supplied by the Waybar launcher", "config-path",
                                   "-V, --version"})
            EXPECT_NE(h.out.find(needle), std::string::npos) << needle;
        // The service's internal command is for the service only.
        EXPECT_EQ(h.out.find("service-sync"), std::string::npos) << h.out;
    }
    auto sub = exits({"help", "import"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("<FILE>"), std::string::npos) << sub.out;
    // Asking through the command's own --help must give its help text too, just as "help import"
    // does above.
    EXPECT_EQ(exits({"export", "--help"}).out.find("<OUTPUT>") != std::string::npos, true);
}
