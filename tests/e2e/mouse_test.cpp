// The mouse on the real screen: a drag over transcript text and a double
// click copy it through the desktop's clipboard program, a click on a link
// hands it to the opener, hovering a link turns the pointer into a hand, the
// wheel and the scrollbar thumb scroll the transcript, and in the composer a
// click moves the cursor and a drag selects and copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::PtyScreen;

constexpr int kCols = 100;
constexpr int kRows = 40;
constexpr const char* kUrl = "https://example.com/guide";

// One assistant message: 200 numbered lines, then a line of three words, then
// a link, added once the session is ready.
Json fixture() {
    std::string text;
    for (int i = 1; i <= 200; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %03d\\\n", i);
        text += line;
    }
    text += "end\n\nalpha beta gamma\n\nRead [the guide](" + std::string(kUrl) + ") first.\n";
    Json entry{{"id", "a1"},
               {"type", "message"},
               {"role", "assistant"},
               {"content", Json::array({{{"type", "text"}, {"text", text}}})},
               {"generationStatus", "completed"}};
    Json actions = Json::array({Json{{"type", "wait"}, {"ms", 1000}},
                                Json{{"type", "notify"},
                                     {"method", "history/entryAdded"},
                                     {"params", {{"sessionId", "replay-session-1"}, {"entry", std::move(entry)}}}}});
    return Json{{"events", Json::array({Json{{"on", "request"},
                                             {"method", "config/read"},
                                             {"when", "afterReply"},
                                             {"actions", std::move(actions)}}})}};
}

// An SGR mouse report; `col` and `row` are 0-based screen cells.
std::string sgr(int button, int col, int row, bool release = false) {
    return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" + std::to_string(row + 1) +
           (release ? "m" : "M");
}
std::string press(int col, int row) { return sgr(0, col, row); }
std::string drag(int col, int row) { return sgr(32, col, row); }
std::string release(int col, int row) { return sgr(0, col, row, true); }
std::string move(int col, int row) { return sgr(35, col, row); }
std::string click(int col, int row) { return press(col, row) + release(col, row); }

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

class MouseSession {
public:
    MouseSession()
        : clip_(scratch_.path() / "clip.txt"),
          actions_(scratch_.path() / "actions.jsonl"),
          bin_(clipboard_program()),
          session_({.fixture = fixture().dump(),
                    .env = {{"PATH", bin_.native() + ":" + search_path()},
                            {"QARV_E2E_ACTION_LOG", actions_.native()}},
                    // A local desktop session: the clipboard program is only tried outside SSH.
                    .unset = {"SSH_CONNECTION", "SSH_TTY", "TMUX"},
                    .cols = kCols,
                    .rows = kRows,
                    .workspace = scratch_.path()}),
          screen_(session_.screen()) {}
    PtyScreen& screen() { return screen_; }
    std::string clipboard() const { return read_all(clip_); }
    std::string actions() const { return read_all(actions_); }

    // The cell where `text` starts on screen.
    std::optional<std::pair<int, int>> find(std::string_view text) const { return screen_.find_text(text); }
    // Waits until `text` stands on screen and returns its cell.
    std::pair<int, int> wait_for(std::string_view text) {
        std::optional<std::pair<int, int>> at;
        screen_.wait_until([&] { return (at = find(text)).has_value(); }, 20s);
        return at.value_or(std::pair{-1, -1});
    }
    // The rows of the scrollbar thumb in the last column: [first, last].
    std::optional<std::pair<int, int>> thumb() const {
        std::optional<std::pair<int, int>> out;
        for (int r = 0; r < screen_.rows(); ++r) {
            if (!screen_.cell(r, kCols - 1).reverse) continue;
            if (!out) out = std::pair{r, r};
            out->second = r;
        }
        return out;
    }

private:
    // The stand-in clipboard program: what it reads replaces clip.txt whole. Its folder.
    std::filesystem::path clipboard_program() const {
        std::filesystem::create_directories(scratch_.path() / "bin");
        auto wl_copy = scratch_.write("bin/wl-copy", "#!/bin/sh\ncat > '" + clip_.native() + ".part' && mv '" +
                                                         clip_.native() + ".part' '" + clip_.native() + "'\n");
        std::filesystem::permissions(wl_copy, std::filesystem::perms::owner_all);
        return wl_copy.parent_path();
    }
    static std::string search_path() {
        const char* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }

    qarv::test::ScratchDir scratch_;
    std::filesystem::path clip_;
    std::filesystem::path actions_;
    std::filesystem::path bin_;
    qarv::test::QarvSession session_;
    PtyScreen& screen_;
};

TEST(MouseOnScreen, HoverDragDoubleClickAndLinkClick) {
    MouseSession s;
    auto& screen = s.screen();
    const auto [link_row, link_col] = s.wait_for("the guide");
    ASSERT_GE(link_row, 0) << screen.screen_text();
    const auto [words_row, words_col] = s.wait_for("alpha beta gamma");
    ASSERT_GE(words_row, 0) << screen.screen_text();

    // Onto the link, then along it: the hand is written once.
    const std::string hand = "\x1b]22;pointer\x07";
    screen.send(move(words_col + 1, words_row));
    screen.pump(300ms);
    screen.send(move(link_col + 1, link_row));
    ASSERT_TRUE(screen.wait_until([&] { return count(screen.output(), hand) > 0; })) << screen.screen_text();
    screen.send(move(link_col + 3, link_row));
    screen.send(move(link_col + 5, link_row));
    screen.pump(500ms);
    EXPECT_EQ(count(screen.output(), hand), 1u);

    // A drag from the first letter of "alpha" to the last of "beta".
    screen.send(press(words_col, words_row));
    screen.send(drag(words_col + 4, words_row));
    screen.send(drag(words_col + 9, words_row));
    screen.send(release(words_col + 9, words_row));
    ASSERT_TRUE(screen.wait_until([&] { return s.clipboard() == "alpha beta"; })) << "clipboard: " << s.clipboard();
    EXPECT_TRUE(screen.wait_for_text("Copied to clipboard")) << screen.screen_text();

    // A double click inside "gamma" takes the whole word.
    const int gamma = words_col + 13;
    screen.send(click(gamma, words_row) + click(gamma, words_row));
    ASSERT_TRUE(screen.wait_until([&] { return s.clipboard() == "gamma"; })) << "clipboard: " << s.clipboard();

    // A click on the link opens it: one line in the action log.
    EXPECT_EQ(s.actions(), "");
    screen.send(click(link_col + 2, link_row));
    ASSERT_TRUE(screen.wait_until([&] { return !s.actions().empty(); })) << screen.screen_text();
    screen.pump(500ms);
    EXPECT_EQ(s.actions(), Json({{"kind", "open_url"}, {"url", kUrl}}).dump() + "\n");
}

TEST(MouseOnScreen, ComposerClickMovesTheCursorAndADragCopies) {
    MouseSession s;
    auto& screen = s.screen();
    ASSERT_GE(s.wait_for("alpha beta gamma").first, 0) << screen.screen_text();
    screen.send("hello world foo");
    const auto [row, col] = s.wait_for("> hello world foo");
    ASSERT_GE(row, 0) << screen.screen_text();
    const int text = col + 2;  // the first text cell, after the "> " marker

    // A click before "world" puts the cursor there: typing lands in the middle.
    screen.send(click(text + 6, row));
    screen.pump(300ms);
    screen.send("X");
    ASSERT_TRUE(screen.wait_for_text("> hello Xworld foo")) << screen.screen_text();

    // A drag from after "Xworld" back to its start selects it; the release copies it.
    screen.send(press(text + 12, row));
    screen.send(drag(text + 9, row));
    screen.send(drag(text + 6, row));
    screen.send(release(text + 6, row));
    ASSERT_TRUE(screen.wait_until([&] { return s.clipboard() == "Xworld"; })) << "clipboard: " << s.clipboard();
    EXPECT_TRUE(screen.wait_for_text("Copied to clipboard")) << screen.screen_text();
}

TEST(MouseOnScreen, WheelAndThumbScrollTheTranscript) {
    MouseSession s;
    auto& screen = s.screen();
    const auto [row, col] = s.wait_for("alpha beta gamma");
    ASSERT_GE(row, 0) << screen.screen_text();
    screen.pump(300ms);

    // One notch up: the text moves down two rows, and no further.
    screen.send(sgr(64, 10, row));
    ASSERT_TRUE(screen.wait_until([&] {
        auto at = s.find("alpha beta gamma");
        return at && at->first == row + 2;
    })) << screen.screen_text();
    screen.pump(500ms);
    ASSERT_TRUE(s.find("alpha beta gamma"));
    EXPECT_EQ(s.find("alpha beta gamma")->first, row + 2) << screen.screen_text();

    // The thumb, pressed and dragged to the top row, shows the first lines.
    const auto thumb = s.thumb();
    ASSERT_TRUE(thumb) << screen.screen_text();
    EXPECT_GT(thumb->first, 1) << "the thumb stands near the bottom";
    screen.send(press(kCols - 1, thumb->first));
    screen.send(drag(kCols - 1, thumb->first - 1));
    screen.send(drag(kCols - 1, 0));
    screen.send(release(kCols - 1, 0));
    ASSERT_TRUE(screen.wait_for_text("line 001")) << screen.screen_text();
    EXPECT_FALSE(s.find("alpha beta gamma")) << screen.screen_text();
    const auto moved = s.thumb();
    ASSERT_TRUE(moved) << screen.screen_text();
    EXPECT_LT(moved->first, thumb->first);
}

}  // namespace
