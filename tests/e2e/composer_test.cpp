// The composer on the real screen: typed text stands after the prompt marker
// and wraps at the box width; '/' switches the marker and Backspace switches
// it back; Super+Z undoes the last typed word; Up and Down browse the prompt
// history kept in the home and bring back what was typed before.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/qarv_session.hpp"

namespace {

using namespace std::chrono_literals;
using qarv::test::PtyScreen;

constexpr int kCols = 100;
constexpr int kRows = 30;

constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";
constexpr const char* kUndo = "\x1b[122;9u";  // Super+Z
constexpr const char* kRedo = "\x1b[121;9u";  // Super+Y

class ComposerSession {
public:
    explicit ComposerSession(const std::string& history = {})
        : session_({.files = history.empty() ? qarv::test::QarvOptions::Files{}
                                             : qarv::test::QarvOptions::Files{{"home/qarvhistory", history}},
                    .cols = kCols,
                    .rows = kRows}),
          screen_(session_.screen()) {}
    PtyScreen& screen() { return screen_; }

    // The composer's first row: the lowest row that starts with a mode marker.
    int composer_top(std::string_view marker = "> ") const {
        for (int r = kRows - 1; r >= 0; --r) {
            auto row = screen_.row_text(r);
            if (row.starts_with(marker) || row == marker.substr(0, 1)) return r;
        }
        return -1;
    }
    // The composer's text: its rows, each without its two leading columns,
    // down to the rule below the box, without the box's empty rows.
    std::string composer_text(std::string_view marker = "> ") const {
        const int top = composer_top(marker);
        if (top < 0) return "<no composer>";
        std::string out;
        for (int r = top; r < kRows; ++r) {
            auto row = screen_.row_text(r);
            if (row.starts_with("──")) break;
            if (r > top) out += '\n';
            out += row.size() > 2 ? row.substr(2) : "";
        }
        while (out.ends_with('\n')) out.pop_back();
        return out;
    }
    bool shows(const std::string& text, std::string_view marker = "> ") {
        return screen_.wait_until([&] { return composer_text(marker) == text; });
    }

private:
    qarv::test::QarvSession session_;
    PtyScreen& screen_;
};

TEST(ComposerOnScreen, TypedTextWrapsAtTheBoxAndSlashSwitchesTheMarker) {
    ComposerSession s;
    auto& screen = s.screen();
    ASSERT_TRUE(screen.wait_for_text("Type /help", 20s)) << screen.screen_text();

    screen.send("/");
    ASSERT_TRUE(screen.wait_until([&] { return s.composer_top("/ ") >= 0; })) << screen.screen_text();
    EXPECT_EQ(s.composer_top("> "), -1) << screen.screen_text();
    screen.send("\x7f");
    ASSERT_TRUE(screen.wait_until([&] { return s.composer_top("> ") >= 0; })) << screen.screen_text();
    EXPECT_EQ(s.composer_top("/ "), -1) << screen.screen_text();

    // 30 words of four letters and a space: 150 cells, two rows of at most 97.
    std::string typed;
    for (int i = 0; i < 30; ++i) typed += "w" + std::to_string(100 + i) + (i < 29 ? " " : "");
    screen.send(typed);
    ASSERT_TRUE(screen.wait_until([&] { return s.composer_text().find("w129") != std::string::npos; }))
        << screen.screen_text();
    const int top = s.composer_top();
    const std::string first = screen.row_text(top);
    const std::string second = screen.row_text(top + 1);
    EXPECT_TRUE(first.starts_with("> w100 w101")) << first;
    EXPECT_TRUE(second.starts_with("  w1")) << second;
    // Text takes the box width less the marker and one column for the cursor;
    // the row ends where the next word would not fit.
    const std::size_t cells = first.size() - 2;
    EXPECT_LE(cells, static_cast<std::size_t>(kCols - 3)) << first;
    EXPECT_GT(cells + 5, static_cast<std::size_t>(kCols - 3)) << first;
    // The wrap falls between words, and nothing is lost or doubled.
    EXPECT_EQ(first.substr(2) + " " + second.substr(2), typed);
}

TEST(ComposerOnScreen, SuperZUndoesAWordAndHistoryBrowsingBringsBackTheDraft) {
    ComposerSession s("\"an older prompt\"\n\"the newest prompt\"\n");
    auto& screen = s.screen();
    ASSERT_TRUE(screen.wait_for_text("Type /help", 20s)) << screen.screen_text();

    // Two words typed more than two seconds apart are two undo steps.
    screen.send("keep");
    ASSERT_TRUE(s.shows("keep")) << screen.screen_text();
    std::this_thread::sleep_for(3500ms);
    screen.send(" gone");
    ASSERT_TRUE(s.shows("keep gone")) << screen.screen_text();
    screen.send(kUndo);
    ASSERT_TRUE(s.shows("keep")) << screen.screen_text();
    screen.send(kRedo);
    ASSERT_TRUE(s.shows("keep gone")) << screen.screen_text();
    screen.send(kUndo);
    ASSERT_TRUE(s.shows("keep")) << screen.screen_text();

    // The first Up goes to the start of the draft, the next recalls the newest
    // prompt, one more the older one; Down walks back to the draft.
    screen.send(kUp);
    screen.send(kUp);
    ASSERT_TRUE(s.shows("the newest prompt")) << screen.screen_text();
    screen.send(kUp);
    ASSERT_TRUE(s.shows("an older prompt")) << screen.screen_text();
    screen.send(kDown);
    ASSERT_TRUE(s.shows("the newest prompt")) << screen.screen_text();
    screen.send(kDown);
    ASSERT_TRUE(s.shows("keep")) << screen.screen_text();
}

// A control character kept by a paste shows as its escape, in the prompt.
TEST(ComposerOnScreen, PastedControlCharacterShowsAsItsEscape) {
    ComposerSession s;
    auto& screen = s.screen();
    ASSERT_TRUE(screen.wait_for_text("Type /help", 20s)) << screen.screen_text();
    screen.send("\x1b[200~x\x01y\x1b[201~");
    ASSERT_TRUE(s.shows("x\\u{1}y")) << screen.screen_text();
}

}  // namespace
