// The popup on a real compositor: headless sway, the popup's own protocol
// messages (WAYLAND_DEBUG), screenshots, keys and other clients.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <regex>
#include <sstream>

#include "sway_session.hpp"

using namespace pellor::test;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The arguments of every request the popup sent to its layer surface by
// this name, in order ("set_margin" -> {"42, 4, 0, 0", ...}).
std::vector<std::string> requests(const std::string& log, const std::string& name) {
    std::vector<std::string> found;
    // libwayland before 1.22 writes "object@id", later ones "object#id".
    std::regex line("-> zwlr_layer_(?:surface|shell)_v1[@#][0-9]+\\." + name + "\\((.*)\\)");
    std::istringstream in(log);
    std::string l;
    std::smatch m;
    while (std::getline(in, l))
        if (std::regex_search(l, m, line)) found.push_back(m[1]);
    return found;
}

// What the popup printed besides the protocol trace.
std::string own_output(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    std::string l;
    while (std::getline(in, l))
        if (!l.starts_with("[")) out += l + "\n";
    return out;
}

std::pair<int, int> size_of(const std::string& args) {
    int w = -1, h = -1;
    std::sscanf(args.c_str(), "%d, %d", &w, &h);
    return {w, h};
}

using Rect = SwaySession::Rect;

// The background sway's configuration paints.
constexpr std::array<unsigned char, 3> kDesktop{0x20, 0x40, 0x60};

// The bounding box of everything that is not the desktop's colour.
std::optional<Rect> card_on(const SwaySession::Picture& p, int x0, int y0, int width, int height) {
    return SwaySession::painted_box(p, x0, y0, width, height,
                                    [](std::array<unsigned char, 3> c) { return c == kDesktop; });
}

class WaylandPopup : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine that cannot run these tests fails them: skipped, a
        // popup without its layer surface would pass.
#ifndef PELLOR_LAYER_SHELL
        FAIL() << "built without gtk4-layer-shell";
#endif
        ASSERT_EQ(sway_unavailable(), "");
        session_ = std::make_unique<SwaySession>(outputs());
        ASSERT_TRUE(session_->started()) << read_all(session_->dir() / "logs" / "sway.log");
    }
    void TearDown() override {
        if (!session_) return;
        if (popup_) popup_->stop();
        // What every popup printed besides its protocol trace: only the
        // lines the test expects, and never a sanitizer's report.
        for (const auto& line : session_->unexpected_popup_output(expected_output_)) ADD_FAILURE() << line;
        // Nothing the popup did may take the compositor down.
        if (!killed_compositor_) {
            EXPECT_TRUE(session_->compositor_alive()) << read_all(session_->dir() / "logs" / "sway.log");
        }
    }
    virtual std::string outputs() const { return {}; }

    std::string log() const { return read_all(session_->dir() / "logs" / "popup.log"); }
    void start_popup(std::vector<std::string> args) { popup_ = session_->start_popup(args, "popup.log"); }
    // Kills the compositor (a stopped one too) and expects the popup to end
    // with status 1 soon after.
    void kill_compositor_and_expect_exit() {
        killed_compositor_ = true;
        ::kill(session_->compositor_pid(), SIGKILL);
        ::kill(session_->compositor_pid(), SIGCONT);
        expect_exit();
    }
    void expect_exit() {
        auto status = popup_->wait(20000);
        ASSERT_TRUE(status) << "the popup is still running";
        EXPECT_EQ(*status, 1);
    }
    // The popup's own last words, the one line it may print here: its own
    // Error line, not GTK's (whose exit would leave the socket behind).
    void expect_only_error(const std::string& pattern) {
        const std::string line = "Error: Configuration\\(\"(" + pattern + ")\"\\)";
        expected_output_.emplace_back(line);
        EXPECT_TRUE(std::regex_match(own_output(log()), std::regex(line + "\n"))) << own_output(log());
        EXPECT_FALSE(fs::exists(socket())) << "the popup left its socket behind";
    }
    fs::path socket() const { return session_->cache_dir() / "pellor-calendar.sock"; }
    // Waits until the popup has drawn its `n`th surface (one per showing):
    // until the compositor has answered the first frame the popup asked to
    // be told about after taking the surface's size. That answer comes in
    // after the popup's own frame has been painted; its size alone comes
    // before.
    bool shown(size_t n = 1) {
        static const std::regex frame_request(R"(wl_surface@\d+\.frame\(new id wl_callback@(\d+)\))");
        return eventually([&] {
            std::string trace = log();
            if (requests(trace, "get_layer_surface").size() < n) return false;
            size_t configured = trace.find("ack_configure(", trace.rfind("get_layer_surface("));
            if (configured == std::string::npos) return false;
            std::smatch frame;
            if (!std::regex_search(trace.cbegin() + static_cast<std::ptrdiff_t>(configured), trace.cend(), frame,
                                   frame_request))
                return false;
            size_t asked = configured + static_cast<size_t>(frame.position(0));
            return trace.find("wl_callback@" + frame[1].str() + ".done(", asked) != std::string::npos;
        });
    }
    // The keyboard stays plugged in: the headless seat has none of its
    // own, and a virtual keyboard that comes and goes takes the focus along.
    void plug_keyboard() {
        keyboard_ = session_->start({"wtype", "-s", "3600000", "-k", "F24"}, "keyboard.log");
        eventually([&] { return log().find("wl_keyboard") != std::string::npos; }, 10000);
    }
    bool type(std::vector<std::string> args) {
        args.insert(args.begin(), "wtype");
        return session_->run(args).status == 0;
    }

    std::unique_ptr<SwaySession> session_;
    std::unique_ptr<SwayChild> popup_;
    std::unique_ptr<SwayChild> keyboard_;
    bool killed_compositor_ = false;
    std::vector<std::regex> expected_output_;
};

TEST_F(WaylandPopup, IsAnOverlayLayerSurfaceOfTheCardsSize) {
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    std::string trace = log();
    auto surfaces = requests(trace, "get_layer_surface");
    ASSERT_EQ(surfaces.size(), 1u);
    // Overlay is layer 3.
    EXPECT_NE(surfaces[0].find(", 3, \"pellor-calendar\""), std::string::npos) << surfaces[0];
    EXPECT_EQ(requests(trace, "set_anchor"), std::vector<std::string>{"9"});  // top | right
    EXPECT_EQ(requests(trace, "set_exclusive_zone"), std::vector<std::string>{"0"});
    EXPECT_EQ(requests(trace, "set_keyboard_interactivity").front(), "1");  // exclusive
    // Without hyprctl: 12 under the click's row, which the compositor
    // already keeps clear when it is a bar's.
    EXPECT_EQ(requests(trace, "set_margin").back(), "12, 4, 0, 0");
    auto sizes = requests(trace, "set_size");
    ASSERT_FALSE(sizes.empty());
    for (const auto& s : sizes) {
        auto [w, h] = size_of(s);
        EXPECT_EQ(w, 398) << s;
        EXPECT_GT(h, 100) << s;
        EXPECT_LE(h, 1080) << s;
    }
    // The hand-over: on-demand once the click-outside test is armed.
    EXPECT_TRUE(eventually([&] { return requests(log(), "set_keyboard_interactivity").back() == "2"; }));
    EXPECT_EQ(own_output(log()), "");
}

TEST_F(WaylandPopup, MarginsFollowTheClick) {
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    struct Case {
        int x, y;
        const char* margins;
    };
    // Right and left of a top bar; a bottom bar (hanging from the bottom
    // edge, 12 above the bar).
    const Case cases[] = {{1700, 30, "12, 4, 0, 0"}, {100, 30, "12, 1422, 0, 0"}, {500, 1060, "0, 1022, 12, 0"}};
    size_t showing = 1;
    for (const auto& c : cases) {
        ASSERT_EQ(session_->pellor({"hide"}).status, 0);
        ASSERT_EQ(session_->pellor({"show", "--x", std::to_string(c.x), "--y", std::to_string(c.y)}).status, 0);
        ASSERT_TRUE(shown(++showing)) << log();
        EXPECT_EQ(requests(log(), "set_margin").back(), c.margins) << c.x << "," << c.y;
    }
    EXPECT_EQ(own_output(log()), "");
}

TEST_F(WaylandPopup, TheCardIsWhereThePlacementPutsIt) {
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    auto [w, h] = size_of(requests(log(), "set_size").back());
    std::optional<Rect> card;
    // The first frame may still be on its way.
    ASSERT_TRUE(eventually([&] {
        auto picture = session_->screenshot();
        // The background is drawn by a client of its own, maybe later.
        if (!picture || picture->at(0, 0) != kDesktop) return false;
        card = card_on(*picture, 0, 0, picture->width, picture->height);
        return card && card->height > 100;
    })) << log();
    // Right edge 4 pixels from the monitor's, top 12 below it (no bar here);
    // the card's rounded corners may leave a pixel or two of desktop.
    EXPECT_NEAR(card->x, 1518, 2);
    EXPECT_NEAR(card->y, 12, 2);
    EXPECT_NEAR(card->width, w, 3);
    EXPECT_NEAR(card->height, h, 3);
}

TEST_F(WaylandPopup, TheSurfaceFollowsThePageShown) {
    session_->write_user_file(session_->config_file(), "[calendar]\nshow_events = true\n");
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    plug_keyboard();
    auto last_height = [&] { return size_of(requests(log(), "set_size").back()).second; };
    const int month = last_height();

    // The settings button is the sixth stop of a fresh month page's focus
    // chain (after the four arrows and Today); the settings page is the
    // tallest. Shift+Tab from the first field reaches the back button.
    ASSERT_TRUE(type(
        {"-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-s", "300", "-k", "space"}));
    ASSERT_TRUE(eventually([&] { return last_height() > month; })) << log();
    const int settings = last_height();
    ASSERT_TRUE(type({"-M", "shift", "-k", "Tab", "-m", "shift", "-s", "300", "-k", "space"}));
    ASSERT_TRUE(eventually([&] { return last_height() == month; })) << log();

    // The editor is taller than the month and shorter than the settings.
    ASSERT_TRUE(type({"n"}));
    ASSERT_TRUE(eventually([&] { return last_height() > month; })) << log();
    EXPECT_LT(last_height(), settings);
    ASSERT_TRUE(type({"-M", "shift", "-k", "Tab", "-m", "shift", "-s", "300", "-k", "space"}));
    EXPECT_TRUE(eventually([&] { return last_height() == month; })) << log();
    for (const auto& s : requests(log(), "set_size")) {
        auto [w, h] = size_of(s);
        EXPECT_EQ(w, 398) << s;
        EXPECT_TRUE(h > 0 && h <= 1080) << s;
    }
    EXPECT_EQ(own_output(log()), "");
}

TEST_F(WaylandPopup, OtherProcessesAndTheKeyboardDriveIt) {
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    plug_keyboard();

    // Escape hides it (the layer surface goes); toggle shows it again.
    auto destroyed = [&] { return requests(log(), "destroy").size(); };
    ASSERT_TRUE(type({"-k", "Escape"}));
    ASSERT_TRUE(eventually([&] { return destroyed() == 1; })) << log();
    ASSERT_EQ(session_->pellor({"toggle", "--x", "1700", "--y", "30"}).status, 0);
    ASSERT_TRUE(shown(2)) << log();
    ASSERT_EQ(session_->pellor({"toggle"}).status, 0);
    ASSERT_TRUE(eventually([&] { return destroyed() == 2; })) << log();
    ASSERT_EQ(session_->pellor({"show", "--x", "1700", "--y", "30"}).status, 0);
    ASSERT_TRUE(shown(3)) << log();
    EXPECT_EQ(session_->pellor({"reload"}).status, 0);
    ASSERT_EQ(session_->pellor({"hide"}).status, 0);
    ASSERT_TRUE(eventually([&] { return destroyed() == 3; })) << log();
    EXPECT_TRUE(popup_->running());
    EXPECT_EQ(own_output(log()), "");
}

TEST_F(WaylandPopup, AClickElsewhereHidesIt) {
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    plug_keyboard();
    // Armed: the keyboard handed over.
    ASSERT_TRUE(eventually([&] { return requests(log(), "set_keyboard_interactivity").back() == "2"; })) << log();
    // The headless seat has no pointer device, but the compositor's own
    // cursor clicks all the same: the popup sees its focus go.
    for (const char* step : {"set 500 500", "press button1", "release button1"}) {
        std::vector<std::string> argv{"swaymsg", "-q", "seat", "seat0", "cursor"};
        std::istringstream words(step);
        for (std::string w; words >> w;) argv.push_back(w);
        ASSERT_EQ(session_->run(argv).status, 0) << step;
    }
    EXPECT_TRUE(eventually([&] { return requests(log(), "destroy").size() == 1; })) << log();
    EXPECT_TRUE(popup_->running());
    EXPECT_EQ(own_output(log()), "");
}

TEST_F(WaylandPopup, EndsWhenTheCompositorGoesAwayAfterShowing) {
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    ASSERT_TRUE(eventually([&] { return fs::exists(socket()); }));
    ASSERT_NO_FATAL_FAILURE(kill_compositor_and_expect_exit());
    expect_only_error("the Wayland compositor went away");
    session_->compositor().wait(5000);
}

TEST_F(WaylandPopup, EndsWhenTheCompositorGoesAwayBeforeShowing) {
    // Frozen, the compositor takes the connection but answers nothing; it
    // dies while GTK still waits for its first answer.
    ::kill(session_->compositor_pid(), SIGSTOP);
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(eventually([&] { return log().find("->") != std::string::npos; }, 5000)) << log();
    ASSERT_NO_FATAL_FAILURE(kill_compositor_and_expect_exit());
    EXPECT_EQ(requests(log(), "ack_configure").size(), 0u);
    expect_only_error(
        "cannot open a display for the popup: .*|the Wayland compositor went away before the popup was shown");
    session_->compositor().wait(5000);
}

TEST_F(WaylandPopup, EndsWhenTheCompositorGoesAwayWhileTheSurfaceWaitsForItsSize) {
    // Killed as soon as the popup asks for its layer surface: most times
    // before the first configure reaches it (where GTK alone would spin).
    start_popup({"--x", "1700", "--y", "30"});
    ASSERT_TRUE(eventually([&] { return !requests(log(), "get_layer_surface").empty(); })) << log();
    ASSERT_NO_FATAL_FAILURE(kill_compositor_and_expect_exit());
    expect_only_error("the Wayland compositor went away( before the popup was shown)?");
    session_->compositor().wait(5000);
}

TEST_F(WaylandPopup, GivesUpWhenTheCompositorNeverShowsIt) {
    // A compositor that takes the connection and never answers: the popup
    // ends at its first-frame deadline (shortened here) and frees the
    // socket for the next click.
    ::kill(session_->compositor_pid(), SIGSTOP);
    popup_ = session_->start_popup({"--x", "1700", "--y", "30"}, "popup.log",
                                   {{"PELLOR_TEST_FIRST_FRAME_DEADLINE_MS", "1500"}});
    ASSERT_NO_FATAL_FAILURE(expect_exit());
    ::kill(session_->compositor_pid(), SIGCONT);
    EXPECT_EQ(requests(log(), "ack_configure").size(), 0u);
    expect_only_error("the Wayland compositor did not show the popup within 1 seconds");
}

}  // namespace

namespace {

// Where the card is on the whole screen (every output, as laid out).
std::optional<Rect> find_card(SwaySession& session) {
    std::optional<Rect> card;
    eventually([&] {
        auto picture = session.screenshot();
        // The background is drawn by a client of its own, maybe later.
        if (!picture || picture->at(0, 0) != kDesktop || picture->at(picture->width - 1, 0) != kDesktop) return false;
        card = card_on(*picture, 0, 0, picture->width, picture->height);
        return card && card->height > 100;
    });
    return card;
}

class WaylandTwoOutputs : public WaylandPopup {
protected:
    void SetUp() override {
        WaylandPopup::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(session_->run({"swaymsg", "-q", "create_output"}).status, 0);
        ASSERT_EQ(
            session_->run({"swaymsg", "-q", "output", "HEADLESS-2", "resolution", "1920x1080", "pos", "1920", "0"})
                .status,
            0);
    }
};

TEST_F(WaylandTwoOutputs, TheCardOpensAtTheClickOnTheSecondOutput) {
    start_popup({"--x", "2500", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    // 580 pixels into the second output: right margin 1920 - 580 - 398.
    EXPECT_EQ(requests(log(), "set_margin").back(), "12, 942, 0, 0");
    auto card = find_card(*session_);
    ASSERT_TRUE(card) << log();
    EXPECT_NEAR(card->x, 2500, 2);
    EXPECT_NEAR(card->y, 12, 2);
    EXPECT_NEAR(card->width, 398, 3);
}

class WaylandLargeOutput : public WaylandPopup {
protected:
    std::string outputs() const override { return "output HEADLESS-1 resolution 2560x1440 position 0 0\n"; }
};

TEST_F(WaylandLargeOutput, MarginsAndCardFollowTheOutputsRealSize) {
    start_popup({"--x", "1000", "--y", "30"});
    ASSERT_TRUE(shown()) << log();
    EXPECT_EQ(requests(log(), "set_margin").back(), "12, 1162, 0, 0");
    auto card = find_card(*session_);
    ASSERT_TRUE(card) << log();
    EXPECT_NEAR(card->x, 1000, 2);
    EXPECT_NEAR(card->y, 12, 2);
    // A bottom bar: the card hangs from the bottom edge (bottom | right).
    ASSERT_EQ(session_->pellor({"hide"}).status, 0);
    ASSERT_EQ(session_->pellor({"show", "--x", "2400", "--y", "1420"}).status, 0);
    ASSERT_TRUE(shown(2)) << log();
    EXPECT_EQ(requests(log(), "set_margin").back(), "0, 4, 12, 0");
    EXPECT_EQ(requests(log(), "set_anchor").back(), "10");
}

class WaylandScaledOutput : public WaylandPopup {
protected:
    std::string outputs() const override { return "output HEADLESS-1 resolution 1920x1080 position 0 0 scale 2\n"; }

    // The card's pixels once two screenshots in a row agree; empty while
    // no card is shown.
    std::vector<unsigned char> settled_card() {
        std::vector<unsigned char> last;
        eventually([&] {
            auto picture = session_->screenshot();
            if (!picture) return false;
            std::vector<unsigned char> now;
            if (auto card = card_on(*picture, 0, 0, picture->width, picture->height)) {
                for (int y = card->y; y < card->bottom(); y++) {
                    auto row = picture->rgb.begin() + 3 * (y * picture->width + card->x);
                    now.insert(now.end(), row, row + 3 * card->width);
                }
            }
            bool same = !now.empty() && now == last;
            last = std::move(now);
            return same;
        });
        return last;
    }
};

// The settings icon drawn from the file the icon theme gave an earlier
// start: on a scaled output the file is the theme's for that scale, and the
// card is the same as when the theme drew it.
TEST_F(WaylandScaledOutput, TheRememberedSettingsIconLooksTheSame) {
    const fs::path record = session_->cache_dir() / "settings-icon";
    start_popup({"--x", "800", "--y", "15"});
    ASSERT_TRUE(shown()) << log();
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    const std::string text = read_all(record);
    EXPECT_NE(text.find("\nscale 2\n"), std::string::npos) << text;
    std::vector<unsigned char> themed = settled_card();
    ASSERT_FALSE(themed.empty());
    popup_->stop();
    ASSERT_TRUE(eventually([&] {
        auto picture = session_->screenshot();
        return picture && !card_on(*picture, 0, 0, picture->width, picture->height);
    }));

    popup_ = session_->start_popup({"--x", "800", "--y", "15"}, "popup-again.log");
    std::vector<unsigned char> remembered = settled_card();
    EXPECT_EQ(remembered.size(), themed.size());
    EXPECT_TRUE(remembered == themed) << "the card differs with the remembered icon";
    EXPECT_EQ(read_all(record), text);
}

TEST_F(WaylandPopup, OfTwoFirstStartsOneStays) {
    struct Case {
        const char* command;
        bool shown_after;  // two toggles show the one card and hide it again
    };
    int round = 0;
    for (const Case c : {Case{"show", true}, Case{"toggle", false}}) {
        SCOPED_TRACE(c.command);
        const std::string first_log = "first" + std::to_string(round) + ".log";
        const std::string second_log = "second" + std::to_string(round) + ".log";
        round++;
        auto first = session_->start_popup({c.command, "--x", "1700", "--y", "30"}, first_log);
        auto second = session_->start_popup({c.command, "--x", "1700", "--y", "30"}, second_log);
        // One hands its request to the other and ends with status 0.
        std::optional<int> status;
        SwayChild* stays = nullptr;
        ASSERT_TRUE(eventually([&] {
            if (auto s = first->wait(0)) {
                status = s;
                stays = second.get();
            } else if (auto s2 = second->wait(0)) {
                status = s2;
                stays = first.get();
            }
            return status.has_value();
        })) << "both popups still run";
        EXPECT_EQ(*status, 0);
        const bool first_stays = stays == first.get();
        auto trace = [&] { return read_all(session_->dir() / "logs" / (first_stays ? first_log : second_log)); };
        // The one that left said nothing and opened no surface: one card.
        const std::string left = read_all(session_->dir() / "logs" / (first_stays ? second_log : first_log));
        EXPECT_EQ(own_output(left), "");
        EXPECT_EQ(requests(left, "get_layer_surface").size(), 0u) << left;
        auto open_surfaces = [&] {
            std::string t = trace();
            return requests(t, "get_layer_surface").size() - requests(t, "destroy").size();
        };
        if (c.shown_after) {
            ASSERT_TRUE(eventually([&] { return requests(trace(), "ack_configure").size() >= 1; })) << trace();
            EXPECT_EQ(requests(trace(), "get_layer_surface").size(), 1u) << trace();
        } else {
            EXPECT_TRUE(eventually([&] { return open_surfaces() == 0; })) << trace();
            EXPECT_LE(requests(trace(), "get_layer_surface").size(), 1u) << trace();
        }
        // The other one stays and is the one every command reaches.
        EXPECT_TRUE(stays->running());
        ASSERT_EQ(session_->pellor({"show", "--x", "1700", "--y", "30"}).status, 0);
        EXPECT_TRUE(eventually([&] { return open_surfaces() == 1; })) << trace();
        ASSERT_EQ(session_->pellor({"hide"}).status, 0);
        EXPECT_TRUE(eventually([&] { return open_surfaces() == 0; })) << trace();
        EXPECT_TRUE(stays->running());
        stays->stop();
    }
}

// Every page at every scale a laptop or a dense monitor uses: the
// compositor still runs 3 and 8 seconds after each is shown (Hyprland
// crashed at fractional ones; tests/hyprland checks it there).
class WaylandScaleMatrix : public WaylandPopup, public ::testing::WithParamInterface<const char*> {
protected:
    std::string outputs() const override {
        return std::string("output HEADLESS-1 resolution 1920x1080 position 0 0 scale ") + GetParam() + "\n";
    }
    void expect_alive_after(const std::string& page) {
        for (int seconds : {3, 5}) {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            ASSERT_TRUE(session_->compositor_alive()) << page << ", " << (seconds == 3 ? 3 : 8) << " s after";
        }
    }
    void import_events(int day_offset, int count, int hour) {
        const auto day =
            std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(day_offset);
        const std::chrono::year_month_day ymd{day};
        std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//pellor tests//EN\r\n";
        for (int i = 0; i < count; i++) {
            char line[160];
            const int start = hour * 60 + 40 * i;
            std::snprintf(line, sizeof line,
                          "BEGIN:VEVENT\r\nUID:m%d-%d@pellor.test\r\nSUMMARY:Event %d\r\n"
                          "DTSTART:%04d%02u%02uT%02d%02d00\r\nDTEND:%04d%02u%02uT%02d%02d00\r\nEND:VEVENT\r\n",
                          day_offset, i, i + 1, int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), start / 60,
                          start % 60, int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), (start + 30) / 60,
                          (start + 30) % 60);
            ics += line;
        }
        ics += "END:VCALENDAR\r\n";
        const fs::path file = session_->home() / ("events" + std::to_string(day_offset) + ".ics");
        session_->write_user_file(file, ics);
        ASSERT_EQ(session_->pellor({"import", file.string()}).status, 0);
    }
};

TEST_P(WaylandScaleMatrix, EveryPageLeavesTheCompositorRunning) {
    // The pointer where a bar's clock is: the output's top-right.
    const int width = static_cast<int>(std::lround(1920 / std::stod(GetParam())));
    const std::vector<std::string> click{"--x", std::to_string(width - 40), "--y", "15"};
    start_popup(click);
    ASSERT_TRUE(shown()) << log();
    expect_alive_after("month without events");
    popup_->stop();

    session_->write_user_file(session_->config_file(), "[calendar]\nshow_events = true\n");
    import_events(0, 2, 12);
    import_events(1, 10, 9);
    popup_ = session_->start_popup(click, "popup.log");
    ASSERT_TRUE(shown()) << log();
    plug_keyboard();
    auto last_height = [&] { return size_of(requests(log(), "set_size").back()).second; };
    const int month = last_height();
    expect_alive_after("month with events");
    // Tomorrow's ten events fill the agenda's own scrolled list: the card
    // draws again, at the same size.
    auto trace_lines = [&] {
        const std::string trace = log();
        return std::count(trace.begin(), trace.end(), '\n');
    };
    const auto before = trace_lines();
    ASSERT_TRUE(type({"-k", "Right"}));
    ASSERT_TRUE(eventually([&] { return trace_lines() > before; })) << log();
    expect_alive_after("day with 10 events");
    ASSERT_TRUE(type({"-k", "Left"}));
    ASSERT_TRUE(type(
        {"-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-s", "300", "-k", "space"}));
    ASSERT_TRUE(eventually([&] { return last_height() > month; })) << log();
    expect_alive_after("settings");
    ASSERT_TRUE(type({"-M", "shift", "-k", "Tab", "-m", "shift", "-s", "300", "-k", "space"}));
    ASSERT_TRUE(eventually([&] { return last_height() == month; })) << log();
    ASSERT_TRUE(type({"n"}));
    ASSERT_TRUE(eventually([&] { return last_height() != month; })) << log();
    expect_alive_after("editor");
}

// The whole scales 1 and 2 are every other test's.
INSTANTIATE_TEST_SUITE_P(Scales, WaylandScaleMatrix, ::testing::Values("1.25", "1.5", "1.75"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return "scale_" + name;
                         });

}  // namespace
