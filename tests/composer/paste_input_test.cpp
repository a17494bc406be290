// Paste routing and long pastes in the composer, through input::handle_paste.
#include "composer/paste_input.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "composer/input.hpp"
#include "composer/long_paste.hpp"
#include "event_loop/app.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/overlays.hpp"
#include "subagents/subagents.hpp"
#include "transcript/image_labels.hpp"

namespace qarv::input {
namespace {

using chat_input::InputMode;

// Runs pastes against a whole App and reads the outcome from the composer and the notice. Tests
// that need image or directory results from a probe are not built on this fixture, since nothing
// here runs an event loop.
class Pasting : public ::testing::Test {
protected:
    chat_input::ChatInput& c() { return app.composer; }
    std::string notice() const { return app.overlays->notice.text.value_or(""); }
    bool undo() { return c().restore_edit(false); }
    // Counts only the spans that carry a hidden text, which leaves out image labels and "@"
    // mentions. The sync comes first because spans belong to one exact text.
    std::size_t payload_spans() {
        c().sync_mentions();
        std::size_t n = 0;
        for (const auto& m : c().mentions.spans())
            if (m.payload) ++n;
        return n;
    }
    app::App app;
};

// Ends in a line feed, so lines(10) holds ten line feeds but counts as ten lines, not eleven.
std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

TEST(PasteRouting, LineEnds) {
    // A carriage return with its line feed gives one line end, and so does a carriage return
    // alone.
    EXPECT_EQ(normalize_line_ends("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}

TEST(PasteRouting, LongPasteThreshold) {
    EXPECT_FALSE(long_paste::is_long(std::string(1000, 'x')));
    EXPECT_TRUE(long_paste::is_long(std::string(1001, 'x')));
    EXPECT_FALSE(long_paste::is_long(lines(10)));  // a final line feed starts no line
    EXPECT_TRUE(long_paste::is_long(lines(11)));
    // Nine line feeds stay under the line limit even though there is no other text.
    EXPECT_FALSE(long_paste::is_long(std::string(9, '\n')));
    std::string multi;
    // Each round adds two characters but three bytes, so the label's 1500 shows that characters
    // are counted and not the 2250 bytes.
    for (int i = 0; i < 750; ++i) multi += "éa";
    EXPECT_EQ(long_paste::placeholder(multi), "[Pasted 1500 characters]");
}

// {long, short} x {path candidates, none} x mode, each one undo step.
TEST_F(Pasting, DecisionTable) {
    ::setenv("HOME", "/home/u", 1);
    const std::string long_text(1001, 'x');
    std::string long_paths;
    // Far below the 1000 characters, but twelve lines make it long. It stays in full in prompt
    // mode because its lines are path candidates, and collapses in teleport mode, where paths are
    // not looked for.
    for (int i = 0; i < 12; ++i) long_paths += "/p/" + std::to_string(i) + "\n";  // 62 characters
    struct Case {
        const char* name;
        InputMode mode;
        std::string paste;
        std::string text;  // the composer afterwards
        // Whether the call hands back a path probe for the caller to start.
        bool probe;
    } cases[] = {
        {"short text", InputMode::Prompt, "hello", "hello", false},
        {"short image path", InputMode::Prompt, "/tmp/shot.png", "[Image #1] ", false},
        {"short image path, command mode", InputMode::Command, "/tmp/shot.png", "[Image #1] ", false},
        {"short image path, shell mode", InputMode::Shell, "/tmp/shot.png", "/tmp/shot.png", false},
        {"short other path", InputMode::Prompt, "/some/dir", "/some/dir", true},
        {"short other path, shell mode", InputMode::Shell, "/some/dir", "/some/dir", false},
        {"dir and image path", InputMode::Prompt, "/some/dir /a/b.png", "/some/dir @/a/b.png", true},
        {"long text", InputMode::Prompt, long_text, "[Pasted 1001 characters]", false},
        {"long text, shell mode", InputMode::Shell, long_text, "[Pasted 1001 characters]", false},
        {"long path lines", InputMode::Prompt, long_paths, long_paths, true},
        {"long path lines, teleport mode", InputMode::Teleport, long_paths, "[Pasted 62 characters]", false},
    };
    for (const auto& k : cases) {
        app.composer->clear();
        // Image numbers would otherwise go on from the case before, and each image case expects
        // "#1".
        app.composer->images = {};
        app.composer->mode = k.mode;
        std::optional<PathProbe> probe;
        {
            // The inner function is called directly to see its probe, so the test itself takes the
            // snapshot before and records the edit after, to make the paste undoable.
            const auto before = edit_history::Snapshot::capture(c());
            probe = handle_paste_inner(app, k.paste);
            c().record_edit(before, true, app::Clock::now());
        }
        EXPECT_EQ(c().text, k.text) << k.name;
        EXPECT_EQ(c().cursor, c().text.size()) << k.name;
        EXPECT_EQ(probe.has_value(), k.probe) << k.name;
        if (probe) {
            // The probe remembers the text as inserted, with image paths already rewritten,
            // because that is what has to be found again when the result comes.
            EXPECT_EQ(probe->start, 0u) << k.name;
            EXPECT_EQ(probe->segment, c().text) << k.name;
        }
        ASSERT_TRUE(undo()) << k.name;
        EXPECT_EQ(c().text, "") << k.name;
        EXPECT_FALSE(undo()) << k.name;  // one step only
    }
}

TEST_F(Pasting, InsertsAtTheCursorOverTheSelection) {
    c().text = "keep @/a/b.c tail";
    c().sync_mentions();
    // Bytes 5 to 12 are "@/a/b.c".
    ASSERT_TRUE(c().add_mention(5, 12));
    c().cursor = 2;
    // The selection from 2 to 8 widens to 2 to 12, so "ke" and " tail" remain around the new text
    // and the cursor ends at 2 + 3 = 5.
    c().selection_anchor = 8;  // ends inside the mention: the whole mention goes
    handle_paste(app, "NEW");
    EXPECT_EQ(c().text, "keNEW tail");
    EXPECT_EQ(c().cursor, 5u);
    EXPECT_FALSE(c().selection_anchor);
}

TEST_F(Pasting, SubagentFocusDiscardsThePaste) {
    app.subagents->list.focused = true;
    handle_paste(app, "hello");
    EXPECT_EQ(c().text, "");
}

TEST_F(Pasting, PasteTwiceExpands) {
    const std::string text(1001, 'x');
    handle_paste(app, text);
    EXPECT_EQ(c().text, "[Pasted 1001 characters]");
    EXPECT_EQ(notice(), long_paste::kHint);
    EXPECT_EQ(c().collapsed.entries().size(), 1u);
    // The label is only what the composer shows; submitting puts the full text back in its place.
    EXPECT_EQ(c().submitted_text(), text);
    // The same text right after its own label expands that label instead of adding another.
    handle_paste(app, text);
    EXPECT_EQ(c().text, text);
    EXPECT_EQ(c().cursor, text.size());
    EXPECT_EQ(notice(), "");
    EXPECT_TRUE(c().collapsed.entries().empty());  // forgotten: no label holds it any more
    ASSERT_TRUE(undo());
    EXPECT_EQ(c().text, "[Pasted 1001 characters]");
}

TEST_F(Pasting, AKeyBetweenDisarms) {
    const std::string text(1001, 'x');
    handle_paste(app, text);
    long_paste::dismiss(*app.composer, app.overlays->notice);  // what the key handlers do before an edit
    EXPECT_EQ(notice(), "");
    handle_paste(app, text);
    // The hint is gone, so the second paste is an ordinary one and adds its own label. Both labels
    // share one remembered text.
    EXPECT_EQ(c().text, "[Pasted 1001 characters][Pasted 1001 characters]");
    EXPECT_EQ(payload_spans(), 2u);
    EXPECT_EQ(c().collapsed.entries().size(), 1u);
    // Expanding the second (armed) one keeps the text remembered: the first still holds it.
    handle_paste(app, text);
    EXPECT_EQ(payload_spans(), 1u);
    EXPECT_EQ(c().collapsed.entries().size(), 1u);
}

TEST_F(Pasting, OnlyTheNewestPasteIsArmed) {
    const std::string a(1001, 'a');
    const std::string b(1002, 'b');
    handle_paste(app, a);
    handle_paste(app, b);
    // Equal to the first paste but not to the newest, so it gets a third label and expands
    // nothing.
    handle_paste(app, a);
    EXPECT_EQ(c().text, "[Pasted 1001 characters][Pasted 1002 characters][Pasted 1001 characters]");
}

TEST_F(Pasting, AnotherNoticeIsLeftAlone) {
    handle_paste(app, std::string(1001, 'x'));
    ui::notice::show_with_severity(app.overlays->notice, "Copied", 2, 0);
    // Only the paste hint may be cleared here; a notice that has replaced it belongs to someone
    // else.
    long_paste::dismiss(*app.composer, app.overlays->notice);
    EXPECT_EQ(notice(), "Copied");
}

TEST_F(Pasting, AtTheSpanLimitTheTextGoesInFull) {
    std::string text;
    // Fills the composer with as many image labels as there may be spans, so that a label for the
    // long paste could get no span to carry its text.
    for (std::size_t i = 0; i < mentions::kMaxSpans; ++i) text += "[Image #" + std::to_string(i) + "] ";
    c().text = text;
    c().sync_mentions();
    for (const auto& l : image_labels::labels_in(text)) ASSERT_TRUE(c().add_mention(l.start, l.end));
    c().cursor = c().text.size();
    const std::string paste(1001, 'x');
    handle_paste(app, paste);
    EXPECT_EQ(c().text, text + paste);
    // Nothing was collapsed, so nothing may be armed: a second paste must not look for a label to
    // expand.
    EXPECT_FALSE(c().pending_long_paste);
    EXPECT_TRUE(c().collapsed.entries().empty());
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(c().submitted_text(), text + paste);
}

TEST_F(Pasting, RecallBringsTheLabelBackAndRewindRestoresIt) {
    // 2 spaces, 1200 letters and a line feed make the 1203 characters of the label.
    const std::string paste = "  " + std::string(1200, 'p') + "\n";
    c().mode = InputMode::Shell;
    handle_paste(app, "run ");
    handle_paste(app, paste);
    const std::string submitted = c().submitted_text();
    // The "!" comes from shell mode at submission and is not part of the composer's text.
    EXPECT_EQ(submitted, "!run " + paste);
    c().clear();
    // History recall: the remembered paste comes back as its label, after the "!".
    long_paste::load_collapsed(*app.composer, submitted);
    EXPECT_EQ(c().mode, InputMode::Shell);
    EXPECT_EQ(c().text, "run [Pasted 1203 characters]");
    EXPECT_EQ(c().submitted_text(), submitted);
    // A recalled label is not armed, so pasting the same text next would not expand it.
    EXPECT_FALSE(c().pending_long_paste);

    // Rewind: metadata made for the trimmed prompt, loaded into a composer that forgot the paste.
    const std::string trimmed = "!run " + std::string(1200, 'p');
    // The prompt has lost the white space around the paste, so the remembered text must be
    // recognised in its trimmed form.
    const auto meta = c().collapsed.display(trimmed);
    ASSERT_TRUE(meta);
    chat_input::ChatInput other;
    // The prompt goes in as full text first; restore then folds the matching part into its label.
    other.load_full_text(trimmed);
    long_paste::restore(other, meta);
    // The label keeps the count 1203 although the text behind it now has 1200 characters.
    EXPECT_EQ(other.text, "run [Pasted 1203 characters]");
    EXPECT_EQ(other.submitted_text(), trimmed);
    ASSERT_EQ(other.collapsed.entries().size(), 1u);
    EXPECT_EQ(*other.collapsed.entries().front(), std::string(1200, 'p'));
}

}  // namespace
}  // namespace qarv::input
