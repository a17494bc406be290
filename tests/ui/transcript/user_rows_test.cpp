// A prompt's rows are wrapped once per width and flags and drawn from what was
// kept; they look exactly as freshly wrapped ones, and a new width, an edit or a
// new flag wraps them again.
#include "ui/transcript/user_rows.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/entry.hpp"

namespace {

using namespace qarv;
using namespace qarv::test::view;
using ui::transcript::entry::RenderFlags;
using ui::transcript::user_rows::Key;
using ui::transcript::user_rows::Shared;
using ui::transcript::user_rows::Use;
using ui::transcript::user_rows::UserRows;

// The tab, the blank line and the length each matter: they bring in tab handling, an empty row and
// wrapping at the narrow test width.
const char* const kLongPrompt = "a prompt that wraps at narrow widths,\twith a tab\n\nand a second paragraph";

// A prompt's look has two sources: state stored in the transcript, set by prepare, and flags
// passed with each render. A case may vary either or both.
struct PromptCase {
    const char* name;
    std::function<void(transcript::Transcript&)> prepare;  // the prompt is entry "p"
    RenderFlags flags;
};

RenderFlags highlighted() {
    RenderFlags f;
    f.rewind_selected = true;
    return f;
}
RenderFlags paused() {
    RenderFlags f;
    f.queue_paused = true;
    return f;
}

std::vector<PromptCase> prompt_cases() {
    const auto user = [](transcript::Transcript& t) { t.insert(message("p", "user", kLongPrompt), false); };
    // The answer goes in first, so here the prompt is not the first entry and has to be looked up
    // by id.
    const auto queued = [](transcript::Transcript& t) {
        t.insert(message("a", "assistant", "answer"), false);
        t.insert(message("p", "user", kLongPrompt), false);
        t.set_prompt_flags("p", true, false, false);
    };
    return {
        {"settled prompt", user, {}},
        {"highlighted prompt", user, highlighted()},
        {"queued prompt under its header", queued, {}},
        {"queued prompt, queue paused", queued, paused()},
        {"batched prompt",
         [](transcript::Transcript& t) {
             t.insert(message("p", "user", kLongPrompt), false);
             t.set_prompt_flags("p", false, true, true);
         },
         {}},
        {"teleported prompt",
         [](transcript::Transcript& t) { t.insert(message("p", "teleport_user", kLongPrompt), false); },
         highlighted()},
    };
}

// The id must be in the transcript, because the optional position is dereferenced without a check.
std::size_t index_of(const transcript::Transcript& t, const char* id) { return *t.position(id); }

class UserRowsTest : public ::testing::Test {
protected:
    // The active theme is global to the process, so a named one is set for each test and index 0
    // is put back afterwards.
    void SetUp() override { ui::theme::registry::set_active_index(*ui::theme::registry::index_of("textual-dark")); }
    void TearDown() override { ui::theme::registry::set_active_index(0); }

    // The entry's rows through `kept`, as a frame draws them.
    ui::transcript::entry::RenderedEntry drawn(const transcript::Transcript& t, const char* id, std::uint16_t width,
                                               RenderFlags flags = {}) {
        // The flags are a copy, so attaching the cache here does not reach the caller's flags,
        // which can still be used for a render that bypasses it.
        flags.user_rows = &kept;
        return ui::transcript::entry::render(t.borrow(index_of(t, id)), width, flags, nullptr);
    }

    UserRows kept;
};

TEST_F(UserRowsTest, KeptRowsAreTheFreshRowsAndAreReused) {
    for (const auto& c : prompt_cases()) {
        for (std::uint16_t width : {0, 14, 80}) {
            // The transcript is new for each width while `kept` lasts through the whole loop. Rows
            // kept for an earlier case that came back for this one would differ from the fresh
            // ones and fail below.
            transcript::Transcript t;
            c.prepare(t);
            // These flags carry no row cache, so this render wraps the prompt itself and serves as
            // the reference.
            const auto fresh = ui::transcript::entry::render(t.borrow(index_of(t, "p")), width, c.flags, nullptr);
            const auto first = drawn(t, "p", width, c.flags);
            const auto again = drawn(t, "p", width, c.flags);
            ASSERT_NE(first.prepared(), nullptr) << c.name;
            EXPECT_EQ(first.lines().lines(), fresh.lines().lines()) << c.name << " at " << width;
            EXPECT_EQ(first.lines().runs(), fresh.lines().runs()) << c.name;
            EXPECT_EQ(first.lines().targets(), fresh.lines().targets()) << c.name;
            EXPECT_EQ(first.prewrapped(width), fresh.prewrapped(width)) << c.name << " at " << width;
            // Comparing the pointers shows that the same kept rows came back; comparing the text
            // would also pass if they had been wrapped a second time.
            EXPECT_EQ(again.prepared(), first.prepared()) << c.name << ": wrapped again at the same width";
        }
    }
}

TEST_F(UserRowsTest, ANewWidthAnEditOrAHighlightWrapsAgain) {
    transcript::Transcript t;
    t.insert(message("p", "user", kLongPrompt), false);
    const Shared wide = drawn(t, "p", 80).prepared();
    const Shared narrow = drawn(t, "p", 14).prepared();
    ASSERT_NE(narrow, wide);
    EXPECT_GT(narrow->lines.len(), wide->lines.len()) << "the narrow rows are wrapped at 14 columns";
    EXPECT_EQ(drawn(t, "p", 80).prepared(), wide) << "each width keeps its own rows";

    const Shared marked = drawn(t, "p", 80, highlighted()).prepared();
    EXPECT_NE(marked, wide);
    EXPECT_NE(marked->lines.lines(), wide->lines.lines());
    EXPECT_EQ(drawn(t, "p", 80).prepared(), wide) << "the unhighlighted rows stay kept";

    // The id, width and flags stay as they were, so only the edit itself can keep the old rows
    // from being returned.
    t.patch_local("p", [](Json& j) { j["content"][0]["text"] = "edited"; });
    const auto edited = drawn(t, "p", 80);
    ASSERT_NE(edited.prepared(), wide);
    // Rows 0 and 1 are the prompt's lead-in, so its text starts at index 2.
    EXPECT_EQ(edited.lines().lines().at(2).text(), "> edited");
}

TEST_F(UserRowsTest, OtherEntriesAreNotKept) {
    transcript::Transcript t;
    t.insert(message("a", "assistant", "an *answer*"), false);
    t.insert(message("r", "command_result", "a result"), false);
    // The rendered entries are dropped, since only what they leave behind in the cache matters.
    drawn(t, "a", 40);
    drawn(t, "r", 40);
    EXPECT_EQ(kept.size(), 0u);
}

// One prompt's lines of about `bytes` retained bytes.
ui::markdown::links::LinkedLines lines_of(std::size_t bytes) {
    ui::markdown::links::LinkedLines out;
    out.push(tui::Line(std::string(bytes, 'x')));
    return out;
}

TEST_F(UserRowsTest, BoundedExceptWhatTheFrameDrew) {
    using ui::transcript::user_rows::MAX_KEPT_BYTES;
    using ui::transcript::user_rows::MAX_KEPT_PROMPTS;
    int builds = 0;
    // Only the entry number varies in the key, so each entry has a single set of rows here. The
    // builder runs only when nothing is kept, which makes `builds` a count of misses.
    const auto keep = [&](std::size_t entry, Use use, std::size_t bytes = 10) {
        return kept.rows(Key{entry, 1, 80, 0, 0}, use, [&] {
            ++builds;
            return lines_of(bytes);
        });
    };
    // A prompt larger than the whole bound, drawn, stays while the frame lasts
    // and while nothing else needs the room.
    keep(0, Use::Drawn, MAX_KEPT_BYTES + 1);
    keep(1, Use::Measured);
    // Entry 0 is still held, so the builder and its default of 10 bytes go unused. The two builds
    // so far are those of entries 0 and 1.
    keep(0, Use::Drawn);
    EXPECT_EQ(builds, 2);
    // The next frame draws another prompt: the big one gives way.
    kept.start_frame();
    // This is the third build. Entry 0 was drawn in the previous frame only and no longer has a
    // claim to stay, so the total falls back under the bound and asking for it again makes the
    // fourth.
    keep(2, Use::Drawn);
    EXPECT_LE(kept.total_bytes(), MAX_KEPT_BYTES);
    keep(0, Use::Drawn, MAX_KEPT_BYTES + 1);
    EXPECT_EQ(builds, 4) << "the big prompt was wrapped again";

    // Measuring many prompts keeps at most the bound, the oldest going first.
    kept.start_frame();
    builds = 0;
    // Twice the bound is measured under distinct keys, giving 2 * MAX_KEPT_PROMPTS builds. The
    // last key is then found without a build, while key 10 has gone and adds the one extra build
    // expected below.
    for (std::size_t e = 10; e < 10 + 2 * MAX_KEPT_PROMPTS; ++e) keep(e, Use::Measured);
    EXPECT_LE(kept.size(), MAX_KEPT_PROMPTS);
    keep(10 + 2 * MAX_KEPT_PROMPTS - 1, Use::Drawn);
    keep(10, Use::Drawn);
    EXPECT_EQ(builds, 2 * static_cast<int>(MAX_KEPT_PROMPTS) + 1) << "the newest stayed, the oldest went";
}

}  // namespace
