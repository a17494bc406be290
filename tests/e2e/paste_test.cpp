// Bracketed pastes into the real composer: an image path becomes a label (and
// stays text in shell mode), an existing directory is probed into a mention,
// a long paste collapses and pasting it again shows it in full, and clicking an
// inline image of the transcript opens a private file holding its bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::bracketed;
using qarv::test::QarvSession;

// Compared as exact text with the screen, so a change to the program's wording has to be made here
// as well.
constexpr const char* kHint = "Paste the same text again to show it in full";

// The screen column where `needle` starts on `row`, counted in cells.
std::optional<int> column_of(const qarv::test::PtyScreen& screen, int row, const std::string& needle) {
    // Tries each start column in turn and joins cells until the text has as many bytes as
    // `needle`. Going by cells and not by an offset into the row's string keeps the result a true
    // column even when a glyph of several bytes stands earlier in the row.
    for (int c = 0; c < screen.cols(); ++c) {
        std::string text;
        for (int k = c; k < screen.cols() && text.size() < needle.size(); ++k) {
            // A cell without text counts as one space, so blank cells can match the spaces in
            // `needle`, such as the one that ends "attached image: ".
            const std::string cell = screen.cell(row, k).text;
            text += cell.empty() ? " " : cell;
        }
        // Near the right edge the joined text stays shorter than `needle` and cannot match, so a
        // hit lies wholly inside the row.
        if (text == needle) return c;
    }
    return std::nullopt;
}

using qarv::test::read_file;

TEST(PasteE2e, ImagePathBecomesALabelExceptInShellMode) {
    QarvSession run("{}");
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text() << run.record_text();

    screen.send(bracketed("/tmp/shot.png"));
    // The row is compared without the space that follows the label; the caret check after it
    // covers that space. The test does not create /tmp/shot.png, so the label here does not depend
    // on the file being there.
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "> [Image #1]"; })) << screen.screen_text();
    EXPECT_TRUE(run.wait_caret_after("> [Image #1] ")) << screen.screen_text();

    screen.send("\x03");  // empties the composer
    // The composer has to be seen empty before "!" is sent, because the mode switch is tested from
    // an empty row, where the prompt sign turns from ">" into "!".
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == ">"; })) << screen.screen_text();
    screen.send("!");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "!"; })) << screen.screen_text();
    screen.send(bracketed("/tmp/shot.png"));
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "! /tmp/shot.png"; })) << screen.screen_text();
    // The text has already matched once. The half second leaves time for a late change into a
    // label, which the second look at the row would catch.
    screen.pump(500ms);
    EXPECT_EQ(run.composer_row(), "! /tmp/shot.png");
    EXPECT_FALSE(run.prompt_sent()) << run.record_text();
}

TEST(PasteE2e, DirectoryIsProbedIntoAMentionAndLongPastesCollapse) {
    // The seeded file makes the directory `project` exist in the workspace, so the probe has a
    // real directory to find.
    QarvSession run("{}", {{"project/keep.txt", "kept\n"}});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text() << run.record_text();

    const std::string dir = (run.workspace() / "project").native();
    // One paste with two paths split by a space: each is judged by itself, so the directory turns
    // into a mention and the image path into a label.
    screen.send(bracketed(dir + " /tmp/b.png"));
    const std::string probed = "> @" + dir + " [Image #1]";
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == probed; })) << screen.screen_text();
    EXPECT_TRUE(run.wait_caret_after(probed + " ")) << screen.screen_text();

    screen.send("\x03");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == ">"; })) << screen.screen_text();
    // 1000 characters is the longest paste expected to stay as text; the 1001 further down are the
    // first to collapse. Change both numbers together if the limit moves.
    screen.send(bracketed(std::string(1000, 'x')));
    // A run of 90 is enough to show the text is there, without asking for all 1000 characters in
    // one unbroken piece.
    ASSERT_TRUE(screen.wait_for_text(std::string(90, 'x'))) << screen.screen_text();
    EXPECT_EQ(screen.screen_text().find("[Pasted"), std::string::npos) << screen.screen_text();

    screen.send("\x03");
    // Without this wait the next paste could join the 1000 characters still in the composer, and
    // the row would not equal the bare label.
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == ">"; })) << screen.screen_text();
    const std::string long_text(1001, 'x');
    screen.send(bracketed(long_text));
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "> [Pasted 1001 characters]"; }))
        << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text(kHint)) << screen.screen_text();
    // While the label stands, no part of the pasted text may show anywhere on the screen.
    EXPECT_EQ(screen.screen_text().find(std::string(20, 'x')), std::string::npos) << screen.screen_text();

    // The same text again: the label opens into the text itself.
    screen.send(bracketed(long_text));
    // Both conditions are checked on one copy of the screen, so a frame where the label is gone
    // but the text has not been drawn yet does not pass.
    ASSERT_TRUE(screen.wait_until([&] {
        const auto text = screen.screen_text();
        return text.find("[Pasted 1001 characters]") == std::string::npos &&
               text.find(std::string(90, 'x')) != std::string::npos;
    })) << screen.screen_text();
    EXPECT_FALSE(run.prompt_sent()) << run.record_text();
}

TEST(PasteE2e, ClickingAnInlineImageOpensAPrivateFileOfItsBytes) {
    // Plain text under an image type: the test needs the bytes to reach the file unchanged, not to
    // form a valid picture. `data` is the encoded form sent to the program, so the two must be
    // changed together.
    const std::string bytes = "not really a png, but bytes all the same";
    const std::string data = "bm90IHJlYWxseSBhIHBuZywgYnV0IGJ5dGVzIGFsbCB0aGUgc2FtZQ==";
    const Json image{{"type", "image"},
                     {"attachment", {{"source", {{"kind", "inline"}, {"data", data}}},
                                     {"alias", "shot.png"},
                                     {"mimeType", "image/png"}}}};
    const Json entry{{"id", "u1"}, {"type", "message"}, {"role", "user"},
                     {"content", Json::array({{{"type", "text"}, {"text", "look at this [Image #1]"}}, image})}};
    // After the identity read, which follows the session's ready state on screen.
    const Json fixture{{"events", Json::array({{{"on", "request"}, {"method", "identity/read"}, {"when", "afterReply"},
                                                {"actions", Json::array({{{"type", "notify"},
                                                                          {"method", "history/entryAdded"},
                                                                          {"params", {{"sessionId", "replay-session-1"},
                                                                                      {"entry", entry}}}}})}}})}};
    // Declared before the session, so it is destroyed after it: the log and the temporary
    // directory outlive the program that writes to them.
    qarv::test::ScratchDir outside;
    const auto log = outside.path() / "actions.jsonl";
    const auto tmp = outside.path() / "tmp";
    std::filesystem::create_directories(tmp);
    // TMPDIR points into the scratch directory, which lets the test demand an exact path prefix
    // for the opened file. The action log is where the test reads which URL was opened.
    QarvSession run(fixture.dump(), {}, {{"QARV_E2E_ACTION_LOG", log.native()}, {"TMPDIR", tmp.native()}});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text() << run.record_text();
    ASSERT_TRUE(screen.wait_for_text("attached image:")) << screen.screen_text();

    std::optional<int> row, col;
    // Goes on until a column is found, so `row` and `col` belong to the same line. `col` is the
    // first cell after the "attached image: " prefix.
    for (int r = 0; r < screen.rows() && !col; ++r) {
        if (screen.row_text(r).find("attached image:") == std::string::npos) continue;
        row = r;
        if (auto c = column_of(screen, r, "attached image: ")) col = *c + static_cast<int>(std::string("attached image: ").size());
    }
    ASSERT_TRUE(row && col) << screen.screen_text();
    // Mouse reports count from 1 while cells count from 0. The column gets one more, to land
    // inside the label and not on its first cell: column 18 on row 4 gives "20;5".
    const std::string at = std::to_string(*col + 2) + ";" + std::to_string(*row + 1);
    // An SGR mouse report for the left button: the final "M" is the press and "m" the release, and
    // both name the same cell to make a click.
    screen.send("\x1b[<0;" + at + "M");
    screen.send("\x1b[<0;" + at + "m");

    // Waits for the newline and not just for some content, since half a record would make the JSON
    // parse below throw.
    ASSERT_TRUE(screen.wait_until([&] { return read_file(log).find('\n') != std::string::npos; }))
        << screen.screen_text();
    const Json opened = Json::parse(read_file(log).substr(0, read_file(log).find('\n')));
    const std::string url = opened.value("url", "");
    ASSERT_TRUE(url.starts_with("file://" + tmp.native() + "/qarv-image-")) << url;
    ASSERT_TRUE(url.ends_with(".png")) << url;
    const std::filesystem::path file = url.substr(std::string("file://").size());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file type bits and keeps the permissions: 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(file), bytes);
}

}  // namespace
