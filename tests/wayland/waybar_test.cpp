// The card under a real Waybar on headless sway: the bar, configured with
// the README's own snippets, runs the program when its clock is clicked,
// and the card lands 12 pixels from the bar, on every page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sway_session.hpp"

using namespace pellor::test;
namespace fs = std::filesystem;

namespace {

using Colour = std::array<unsigned char, 3>;
// sway's background and the bar's, as the test's style sheet paints it.
constexpr Colour kDesktop{0x20, 0x40, 0x60};
constexpr Colour kBar{0xc0, 0x28, 0x28};
constexpr const char* kBarStyle =
    "* { font-family: monospace; font-size: 13px; }\n"
    "window#waybar { background: #c02828; color: #ffffff; }\n";
constexpr int kGap = 12;
constexpr int kScreenEdgeGap = 4;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The first ```json block after the README line that holds `marker`.
std::string readme_snippet(const std::string& marker) {
    std::istringstream in(read_all(PELLOR_README));
    std::string line, block;
    bool seen = false, inside = false;
    while (std::getline(in, line)) {
        if (!seen) {
            seen = line.find(marker) != std::string::npos;
        } else if (!inside) {
            inside = line == "```json";
        } else if (line == "```") {
            return block;
        } else {
            block += line + "\n";
        }
    }
    return {};
}

using Rect = SwaySession::Rect;

// The rows the bar covers, by its colour in the output's middle column
// (the clock sits at the right end, the parked pointer at the left).
std::optional<std::pair<int, int>> bar_rows(const SwaySession::Picture& p) {
    int first = -1, last = -1;
    for (int y = 0; y < p.height; y++)
        if (p.at(p.width / 2, y) == kBar) {
            if (first < 0) first = y;
            last = y;
        }
    if (first < 0) return std::nullopt;
    return std::pair{first, last + 1};
}

// The bounding box of everything between rows `from` and `to` that is
// neither desktop nor bar.
std::optional<Rect> card_between(const SwaySession::Picture& p, int from, int to) {
    return SwaySession::painted_box(p, 0, from, p.width, to - from,
                                    [](std::array<unsigned char, 3> c) { return c == kDesktop || c == kBar; });
}

struct BarCase {
    const char* name;
    const char* readme_marker;  // the README's words before the bar's snippet
    bool top;
    int click_y;  // where the pointer clicks the clock
    int park_y;   // where it waits afterwards, at the bar's left end: its picture stays on the bar
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class WaybarOnSway : public ::testing::TestWithParam<BarCase> {
protected:
    void SetUp() override {
#ifndef PELLOR_LAYER_SHELL
        GTEST_SKIP() << "built without gtk4-layer-shell";
#endif
        if (auto why = sway_unavailable(); !why.empty()) GTEST_SKIP() << why;
        if (::access("/usr/bin/waybar", X_OK) != 0) GTEST_SKIP() << "waybar is not installed";
        session_ = std::make_unique<SwaySession>();
        ASSERT_TRUE(session_->started()) << read_all(session_->dir() / "logs" / "sway.log");
        staged_exe_ = session_->dir() / "bin" / "pellor-calendar";

        // The seat has neither pointer nor keyboard of its own; both stay
        // plugged in so that the bar and the popup keep theirs.
        pointer_ = session_->start({PELLOR_VIRTUAL_POINTER, "--hold"}, "pointer.log");
        keyboard_ = session_->start({"wtype", "-s", "3600000", "-k", "F24"}, "keyboard.log");

        const std::string config = readme_snippet(GetParam().readme_marker);
        ASSERT_NE(config.find("\"on-click\": \"pellor-calendar --x 1880 --y "), std::string::npos) << config;
        session_->write_user_file(session_->home() / "waybar" / "config", config);
        session_->write_user_file(session_->home() / "waybar" / "style.css", kBarStyle);
        session_->write_user_file(session_->config_file(), "[calendar]\nshow_events = true\n");
        // Only these files (HOME is the test's own, and XDG_CONFIG_HOME is
        // not passed on), and the program the clock runs is the one just
        // built. The popup the bar starts inherits the protocol trace too.
        bar_ = session_->start({"env", "PATH=" + (session_->dir() / "bin").string() + ":/usr/bin:/bin",
                                "WAYLAND_DEBUG=1", "waybar", "-c", (session_->home() / "waybar" / "config").string(),
                                "-s", (session_->home() / "waybar" / "style.css").string()},
                               "waybar.log");
        // The bar is drawn and has its pointer.
        ASSERT_TRUE(eventually(
            [&] {
                if (log().find("-> wl_seat@") == std::string::npos || log().find(".get_pointer(") == std::string::npos)
                    return false;
                auto picture = session_->screenshot();
                return picture && bar_rows(*picture).has_value();
            },
            30000))
            << log();
    }

    void TearDown() override {
        if (!session_) return;
        bar_.reset();
        keyboard_.reset();
        pointer_.reset();
        EXPECT_TRUE(session_->compositor_alive()) << read_all(session_->dir() / "logs" / "sway.log");
        // The popup the bar started ends with its compositor.
        session_->compositor().stop();
        EXPECT_TRUE(eventually([&] { return popup_pids().empty(); }, 20000)) << "the popup outlived its compositor";
        for (pid_t pid : popup_pids()) ::kill(pid, SIGKILL);
    }

    std::string log() const { return read_all(session_->dir() / "logs" / "waybar.log"); }

    // Processes running this test's copy of the program.
    std::vector<pid_t> popup_pids() const {
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
            if (!ec && exe == staged_exe_) pids.push_back(std::stoi(entry.path().filename().string()));
        }
        return pids;
    }

    void click_clock() {
        auto r = session_->run({PELLOR_VIRTUAL_POINTER, "1880", std::to_string(GetParam().click_y), "0",
                                std::to_string(GetParam().park_y)});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    bool type(std::vector<std::string> args) {
        args.insert(args.begin(), "wtype");
        return session_->run(args).status == 0;
    }

    struct Scene {
        int bar_edge = 0;  // the bar's row next to the card: below a top bar, the top of a bottom one
        std::optional<Rect> card;
    };
    // The bar and the card beside it, once `ready` holds for them.
    std::optional<Scene> scene_when(const std::function<bool(const Scene&)>& ready) {
        std::optional<Scene> found;
        eventually(
            [&] {
                auto picture = session_->screenshot();
                if (!picture || picture->at(0, picture->height / 2) != kDesktop) return false;
                auto rows = bar_rows(*picture);
                if (!rows) return false;
                Scene scene;
                scene.bar_edge = GetParam().top ? rows->second : rows->first;
                scene.card = GetParam().top ? card_between(*picture, rows->second, picture->height)
                                            : card_between(*picture, 0, rows->first);
                if (!ready(scene)) return false;
                found = scene;
                return true;
            },
            30000);
        return found;
    }

    // The card is where it belongs for this bar: its right edge 4 pixels in
    // from the output's, 12 pixels from the bar, wholly on the output.
    void expect_beside_the_bar(const Scene& scene, int output_width, int output_height) {
        ASSERT_TRUE(scene.card);
        const Rect& card = *scene.card;
        EXPECT_NEAR(card.right(), output_width - kScreenEdgeGap, 2);
        if (GetParam().top) {
            EXPECT_EQ(card.y, scene.bar_edge + kGap);
            EXPECT_LE(card.bottom(), output_height);
        } else {
            EXPECT_EQ(card.bottom(), scene.bar_edge - kGap);
            EXPECT_GE(card.y, 0);
        }
    }

    std::unique_ptr<SwaySession> session_;
    std::unique_ptr<SwayChild> pointer_, keyboard_, bar_;
    fs::path staged_exe_;
};

TEST_P(WaybarOnSway, AClickOnTheClockOpensTheCardBesideTheBarAndASecondHidesIt) {
    ASSERT_NO_FATAL_FAILURE(click_clock());
    auto shown = [](const Scene& s) { return s.card && s.card->height > 100; };
    auto month = scene_when(shown);
    ASSERT_TRUE(month) << log();
    ASSERT_NO_FATAL_FAILURE(expect_beside_the_bar(*month, 1920, 1080)) << log();
    const int month_height = month->card->height;

    // The settings page is the tallest: the sixth stop of the month page's
    // focus chain (after the four arrows and Today). Shift+Tab from its first
    // field reaches the back button.
    ASSERT_TRUE(type(
        {"-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-s", "300", "-k", "space"}));
    auto settings = scene_when([&](const Scene& s) { return s.card && s.card->height > month_height + 100; });
    ASSERT_TRUE(settings) << log();
    ASSERT_NO_FATAL_FAILURE(expect_beside_the_bar(*settings, 1920, 1080)) << log();
    ASSERT_TRUE(type({"-M", "shift", "-k", "Tab", "-m", "shift", "-s", "300", "-k", "space"}));
    ASSERT_TRUE(scene_when([&](const Scene& s) { return s.card && s.card->height == month_height; })) << log();

    // The editor lies between the two.
    ASSERT_TRUE(type({"n"}));
    auto editor = scene_when([&](const Scene& s) {
        return s.card && s.card->height > month_height + 20 && s.card->height < settings->card->height - 20;
    });
    ASSERT_TRUE(editor) << log();
    ASSERT_NO_FATAL_FAILURE(expect_beside_the_bar(*editor, 1920, 1080)) << log();

    ASSERT_NO_FATAL_FAILURE(click_clock());
    EXPECT_TRUE(scene_when([](const Scene& s) { return !s.card; })) << log();
    // Hidden, not ended: the second click's process handed its toggle over.
    EXPECT_TRUE(eventually([&] { return popup_pids().size() == 1; })) << log();
}

INSTANTIATE_TEST_SUITE_P(Bars, WaybarOnSway,
                         ::testing::Values(BarCase{"TopBar", "a 30-pixel top bar", true, 15, 0},
                                           BarCase{"BottomBar", "a 30-pixel bottom bar", false, 1065, 1079}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
