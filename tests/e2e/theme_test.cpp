// The automatic theme on a terminal that answers the background-colour query
// late or never: the first frame does not wait for the answer, a late "light"
// answer switches the screen to the light theme and the next start begins
// with it, and keys typed around the answer reach the composer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness/qarv_session.hpp"

namespace {

using namespace std::chrono_literals;
using qarv::test::PtyScreen;

const std::string kQuery = "\x1b]11;?\x07";
const std::string kLightReply = "\x1b]11;rgb:ffff/ffff/ffff\x1b\\";

struct Cell {
    std::string text;
    qarv::test::ScreenColor fg, bg;
};
using Snapshot = std::vector<Cell>;

// The colours of the row showing `text` (the preview notice, drawn in a theme
// colour and never animated), or nothing when no row shows it.
std::optional<Snapshot> row_colours(const PtyScreen& screen, std::string_view text) {
    for (int r = 0; r < screen.rows(); ++r) {
        if (screen.row_text(r).find(text) == std::string::npos) continue;
        Snapshot row;
        for (int col = 0; col < screen.cols(); ++col) {
            auto cell = screen.cell(r, col);
            if (!cell.text.empty() && cell.text != " ") row.push_back({cell.text, cell.fg, cell.bg});
        }
        return row;
    }
    return std::nullopt;
}

bool same_colours(const Snapshot& a, const Snapshot& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i].fg == b[i].fg) || !(a[i].bg == b[i].bg)) return false;
    return true;
}

const char* const kNotice = "experimental preview";

class AutoTheme {
public:
    // Starts qarv on a fresh pty outside any multiplexer (so it asks the terminal),
    // in the same workspace and home each time.
    PtyScreen& start() {
        session_.reset();
        session_.emplace(qarv::test::QarvOptions{.env = {{"TMUX", ""}, {"STY", ""}, {"ZELLIJ", ""}},
                                                 .workspace = scratch_.path()});
        return session_->screen();
    }
    void quit() {
        session_->screen().send("\x03");
        (void)session_->wait_exit(10s);
    }

    // True once the query was written and a whole frame followed it.
    static bool asked_and_drawn(const PtyScreen& screen) {
        const auto& out = screen.output();
        auto q = out.find(kQuery);
        return q != std::string::npos && out.find(qarv::test::kFrameEnd, q) != std::string::npos;
    }

private:
    qarv::test::ScratchDir scratch_;
    std::optional<qarv::test::QarvSession> session_;
};

TEST(AutoTheme, FirstFrameDoesNotWaitAndALateLightAnswerSwitchesAndIsRemembered) {
    AutoTheme run;
    auto& screen = run.start();
    // The terminal keeps quiet: the frame is drawn while the query is unanswered.
    ASSERT_TRUE(screen.wait_until([&] { return AutoTheme::asked_and_drawn(screen) && row_colours(screen, kNotice); }, 15s))
        << screen.screen_text();
    const Snapshot dark = *row_colours(screen, kNotice);

    // Keys on both sides of the answer, in one write: none lost, the answer not typed.
    screen.send("ab" + kLightReply + "cd");
    ASSERT_TRUE(screen.wait_for_text("abcd", 15s)) << screen.screen_text();
    EXPECT_EQ(screen.screen_text().find("rgb:"), std::string::npos) << screen.screen_text();
    std::optional<Snapshot> light;
    ASSERT_TRUE(screen.wait_until([&] {
        light = row_colours(screen, kNotice);
        return light && !same_colours(*light, dark);
    }, 15s)) << "the screen never switched theme";
    // Quit once the session is ready, so its start-up snapshot has been written.
    ASSERT_TRUE(screen.wait_for_text("Replay agent", 15s)) << screen.screen_text();
    screen.pump(300ms);
    run.quit();

    // The next start draws its first frame, before any answer, in the remembered theme.
    auto& again = run.start();
    ASSERT_TRUE(again.wait_until([&] { return AutoTheme::asked_and_drawn(again) && row_colours(again, kNotice); }, 15s))
        << again.screen_text();
    EXPECT_TRUE(same_colours(*row_colours(again, kNotice), *light));
    run.quit();
}

}  // namespace
