/*
 * Renders single transcript entries to lines and checks their text, styles and links. Some tests
 * build a transcript from JSON, borrow one entry and pass it to render with a width and flags;
 * others decode a record and call the push function for its kind, which appends to a line list.
 * What an entry draws can depend on its neighbours, as with tool groups and queued prompts, so
 * those tests fill a transcript first. The last test holds the line count fixed across ticks and
 * selection flags.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "fixture.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/entry.hpp"
#include "ui/transcript/entry/message.hpp"
#include "ui/transcript/entry/notice.hpp"
#include "ui/transcript/entry/user.hpp"

namespace {

using namespace qarv;
using namespace qarv::test::view;
using ui::transcript::entry::RenderedEntry;
using ui::transcript::entry::RenderFlags;

std::vector<std::string> texts(const ui::markdown::links::LinkedLines& lines) {
    std::vector<std::string> out;
    // Text only: styles and link targets are dropped, so tests check those apart.
    for (const auto& l : lines.lines()) out.push_back(l.text());
    return out;
}

// Renders the only entry of a one-entry transcript.
RenderedEntry render_one(const Json& j, std::uint16_t width, RenderFlags flags = {}) {
    // The transcript ends with this call, so the caller may rely on nothing but the returned
    // entry.
    transcript::Transcript t;
    t.insert(j, false);
    return ui::transcript::entry::render(t.borrow(0), width, flags, nullptr);
}

// The typed record of an entry object of the given "type".
template <typename T>
std::optional<T> decode_as(Json j, const char* type) {
    // j is a copy, so the type and id added here do not reach the caller's object. An id already
    // present is kept.
    j["type"] = type;
    if (!j.contains("id")) j["id"] = "x";
    auto h = server::types::HistoryEntry::from_value(j);
    if (const auto* v = std::get_if<T>(&h.value)) return *v;
    return std::nullopt;
}

const tui::Color kAccent = tui::Color::rgb(255, 130, 5);

class EntryRender : public ::testing::Test {
protected:
    void SetUp() override { ui::theme::registry::set_active_index(*ui::theme::registry::index_of("textual-dark")); }
    // Goes to index 0, not back to the theme that was active before the test.
    void TearDown() override { ui::theme::registry::set_active_index(0); }
};

TEST_F(EntryRender, RoleTableIsExactAndCaseSensitive) {
    namespace theme = ui::theme;
    struct Case {
        std::string role, text;
        std::vector<std::string> want;  // empty: the markdown path
        bool assistant = false;
    };
    // Both slashes of "//compact" give way to the echo's own "/ ", so a lone "/" leaves just that
    // prefix. A line break turns into a space in an echo but splits a warning into rows. A compact
    // status gets "✕" for "Error:" with its colon; the word alone still counts as success.
    const Case cases[] = {
        {"command", "//compact  now", {"", "", "/ compact  now"}},
        {"command", "/", {"", "", "/ "}},
        {"command", "run\r\nthis", {"", "", "/ run this"}},
        {"command_error", "bad\x1b[31m thing", {"  ⎣ Error: bad thing"}},
        {"subagent_info", "done", {"", "┃ done "}},
        {"subagent_error", "failed", {"", "┃ failed "}},
        {"compact_status", "Error: out of room", {"", "✕ Error: out of room"}},
        {"compact_status", "Error without colon", {"", "✓ Error without colon"}},
        {"teleport_status", "Teleport cancelled", {"", "✕ Teleport cancelled"}},
        {"teleport_complete", "https://example.org/w/1", {"", "✓ Teleported to Qarv Code Web"}},
        {"warning", "first\nsecond", {"first", "second"}},
        {"assistant", "hello", {}, true},
        {"system", "hello", {}, false},
        {"Command", "/x", {}, false},
        {"Assistant", "hi", {}, false},
    };
    for (const auto& c : cases) {
        const auto r = render_one(message("m", c.role, c.text, true), 40);
        // An empty list stands for the markdown path, seen from prepared() being set; the text of
        // those entries is not compared. The assistant flag needs the exact role, so "Assistant"
        // does not set it.
        if (c.want.empty()) {
            EXPECT_NE(r.prepared(), nullptr) << c.role;
            EXPECT_EQ(r.assistant(), c.assistant) << c.role;
            continue;
        }
        EXPECT_EQ(r.prepared(), nullptr) << c.role;
        EXPECT_EQ(texts(r.lines()), c.want) << c.role << ": " << c.text;
    }

    // Copies the line: the rendered entry is a temporary, and a reference into it would dangle
    // after this statement.
    const auto echo = render_one(message("m", "command", "/help", true), 40).lines().lines().back();
    EXPECT_EQ(echo.spans[0].style.fg, kAccent);
    EXPECT_TRUE(echo.spans[0].style.add_modifier.contains(tui::Modifier::BOLD));

    const auto error = render_one(message("m", "command_error", "x", true), 40).lines().lines()[0];
    EXPECT_EQ(error.spans[1].style.fg, theme::error());
    EXPECT_EQ(error.spans[0].style.fg, std::nullopt) << "the prefix is unstyled";

    const auto teleported = render_one(message("m", "teleport_complete", "https://example.org/w/1", true), 40);
    ASSERT_EQ(teleported.lines().targets().size(), 1u);
    EXPECT_EQ(teleported.lines().targets()[0].url, "https://example.org/w/1");
    // Runs are kept per line: index 0 is the gap line and index 1 the line with the link.
    EXPECT_EQ(teleported.lines().runs()[1].size(), 1u) << "the link runs over the link text";
    const auto unsafe = render_one(message("m", "teleport_complete", "javascript:alert(1)", true), 40);
    EXPECT_TRUE(unsafe.lines().targets().empty()) << "only http and https targets become links";
}

TEST_F(EntryRender, CommandResultsSitBehindTheTreePrefix) {
    // The two blank lines at the front are dropped before the prefixes go on. The last row takes
    // "⎣", so a result of one row has no "⎢" at all.
    const auto r = render_one(message("m", "command_result", "\n\nfirst line\n\nsecond line", true), 40);
    const auto rows = texts(r.lines());
    ASSERT_GE(rows.size(), 2u);
    EXPECT_TRUE(rows.front().starts_with("  ⎢ first line")) << rows.front();
    EXPECT_TRUE(rows.back().starts_with("  ⎣ ")) << rows.back();
    const auto single = texts(render_one(message("m", "command_result", "only", true), 40).lines());
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(single[0].starts_with("  ⎣ only")) << single[0];

    tui::Line line(std::vector<tui::Span>{tui::Span(" "), tui::Span("    x")});
    ui::transcript::entry::message::trim_left_padding(line, 2);
    EXPECT_EQ(line.text(), "   x") << "one blank from each run, two in all";
}

TEST_F(EntryRender, NoticesAndHookLines) {
    struct Case {
        const char* name;
        Json notice;
        bool local, grouped;
        std::uint16_t width;
        std::vector<std::string> want;
    };
    // Status "OK" in capitals draws "⚠", while the lowercase "ok" of the grouped case draws "✓".
    const Json long_hook{{"kind", "hook_completed"}, {"hookName", "lint"}, {"status", "OK"},
                         {"content", "one two three four five six seven eight nine ten eleven"}};
    // A server notice without hook details draws nothing, even at error level; a local one is
    // drawn from its message. At width 14, "⚠ [lint] one" fills 12 columns and " two" would need 4
    // more, so it wraps, and later rows indent by 3. Outside a group a blank line goes before the
    // hook; inside one it is left out.
    const Case cases[] = {
        {"local error, unsplit", {{"level", "error"}, {"message", "boom\nagain"}}, true, false, 40, {"  ⎣ boom again"}},
        {"server notice without detail", {{"level", "error"}, {"message", "boom"}}, false, false, 40, {}},
        {"server notice of another kind", {{"level", "info"}, {"message", "m"}, {"detail", {{"kind", "other"}}}}, false, false, 40, {}},
        {"hook cut to three rows", {{"level", "info"}, {"message", ""}, {"detail", long_hook}}, false, false, 14,
         {"", "⚠ [lint] one", "   two three", "   four five"}},
        {"hook inside a group", {{"level", "info"}, {"message", ""},
                                 {"detail", {{"kind", "hook_completed"}, {"hookName", "h"}, {"content", "ok"}, {"status", "ok"}}}},
         false, true, 40, {"✓ [h] ok"}},
    };
    for (const auto& c : cases) {
        auto decoded = decode_as<server::types::NoticeEntry>(c.notice, "notice");
        ASSERT_TRUE(decoded.has_value()) << c.name;
        ui::markdown::links::LinkedLines lines;
        ui::transcript::entry::notice::push_notice(lines, *decoded, c.width, c.local, c.grouped);
        EXPECT_EQ(texts(lines), c.want) << c.name;
    }
    server::types::NoticeEntry warn;
    warn.level = "Error";
    warn.message = "w";
    ui::markdown::links::LinkedLines lines;
    ui::transcript::entry::notice::push_notice(lines, warn, 40, true, false);
    EXPECT_EQ(lines.lines()[0].spans[1].style.fg, ui::theme::warning()) << "level compared exactly";
}

TEST_F(EntryRender, SmallKindsOfTheDispatch) {
    server::types::ReasoningEntry reasoning;
    reasoning.text = "step one\r\nstep two";
    struct Case {
        bool in_progress, local, expanded;
        std::uint64_t tick;
        std::vector<std::string> want;
    };
    // A settled server entry shows an arrow for closed or open, a local one a square instead. In
    // progress the square blinks with the tick, filled at 5 and 10 and hollow at 16, and expanding
    // adds the body but no arrow. "\r\n" counts as one line break.
    const Case cases[] = {
        {false, false, false, 0, {"⏵ Thought"}},
        {false, false, true, 0, {"⏷ Thought", "  step one", "  step two"}},
        {false, true, false, 0, {"■ Thought"}},
        {true, false, false, 5, {"■ Thinking"}},
        {true, false, false, 16, {"□ Thinking"}},
        {true, false, true, 10, {"■ Thinking", "  step one", "  step two"}},
    };
    for (const auto& c : cases) {
        ui::markdown::links::LinkedLines lines;
        ui::transcript::entry::push_reasoning(lines, reasoning, c.in_progress, c.local, c.expanded, c.tick);
        EXPECT_EQ(texts(lines), c.want) << c.in_progress << c.local << c.expanded << c.tick;
    }
    // A local reasoning entry stands outside tool groups: the gap line, then its header.
    const Json local_reasoning{{"id", "r"}, {"type", "reasoning"}, {"text", "x"}, {"local", true}};
    EXPECT_EQ(texts(render_one(local_reasoning, 40).lines()), (std::vector<std::string>{"", "■ Thought"}));

    const Json server_checkpoint{{"id", "c"}, {"type", "checkpoint"}, {"kind", "status"}, {"message", "saved"}};
    // The same record is used twice: from the server it draws nothing, with local set it draws a
    // gap line, a check mark and an indented second row.
    EXPECT_TRUE(texts(render_one(server_checkpoint, 40).lines()).empty());
    Json local_checkpoint = server_checkpoint;
    local_checkpoint["local"] = true;
    local_checkpoint["message"] = "saved\nall";
    EXPECT_EQ(texts(render_one(local_checkpoint, 40).lines()), (std::vector<std::string>{"", "✓ saved", "  all"}));

    EXPECT_EQ(texts(render_one(Json{{"id", "i"}, {"type", "interrupt"}}, 40).lines()),
              (std::vector<std::string>{"  ⎣ Interrupted · What should Qarv do instead?"}));
    // An entry of unknown type stays in the transcript but takes no lines.
    EXPECT_TRUE(texts(render_one(Json{{"id", "u"}, {"type", "mystery"}}, 40).lines()).empty());
}

TEST_F(EntryRender, ToolGroupsShowHeaderAndPrefixedMembers) {
    transcript::Transcript t;
    t.insert(message("u", "user", "go"), false);
    // Three tool entries in a row form one group at indices 1 to 3, between the user prompt and
    // the answer.
    for (const char* id : {"t1", "t2", "t3"}) t.insert(tool(id), false);
    t.insert(message("a", "assistant", "done"), false);
    ASSERT_TRUE(t.borrow(1).group.has_value());
    const std::string group = t.borrow(1).group->id;

    RenderFlags closed;
    // Closed, the first member draws for the whole group: gap line and header. The others draw
    // nothing, so the group takes 2 lines in all.
    EXPECT_EQ(ui::transcript::entry::render(t.borrow(1), 40, closed, nullptr).lines().len(), 2u);
    EXPECT_EQ(ui::transcript::entry::render(t.borrow(2), 40, closed, nullptr).lines().len(), 0u);
    EXPECT_EQ(ui::transcript::entry::render(t.borrow(3), 40, closed, nullptr).lines().len(), 0u);
    const auto header = texts(ui::transcript::entry::render(t.borrow(1), 40, closed, nullptr).lines());
    EXPECT_TRUE(header[1].starts_with("⏵ ")) << header[1];

    RenderFlags open;
    open.group_expanded = true;
    const auto first = texts(ui::transcript::entry::render(t.borrow(1), 40, open, nullptr).lines());
    ASSERT_GE(first.size(), 3u);
    EXPECT_TRUE(first[1].starts_with("⏷ ")) << first[1];
    EXPECT_TRUE(first[2].starts_with("  ⎢ ")) << first[2];
    const auto last = texts(ui::transcript::entry::render(t.borrow(3), 40, open, nullptr).lines());
    ASSERT_FALSE(last.empty());
    EXPECT_TRUE(last.back().starts_with("  ⎣ ")) << last.back();
    // Only the last row of the last member closes the tree; its rows above keep the bar.
    for (std::size_t i = 0; i + 1 < last.size(); ++i) EXPECT_TRUE(last[i].starts_with("  ⎢ ")) << last[i];
}

TEST_F(EntryRender, QueuedHeaderOnlyAboveTheFirstPendingPrompt) {
    for (bool paused : {false, true}) {
        transcript::Transcript t;
        t.insert(message("a", "assistant", "answer"), false);
        t.insert(message("p1", "user", "one"), false);
        t.insert(message("p2", "user", "two"), false);
        // The first flag marks the prompt as pending, which is what brings up the header.
        t.set_prompt_flags("p1", true, false, false);
        t.set_prompt_flags("p2", true, false, false);
        RenderFlags flags;
        flags.queue_paused = paused;
        const auto first = texts(ui::transcript::entry::render(t.borrow(1), 20, flags, nullptr).lines());
        const std::string header = paused ? "» Queued — press Enter to send, type to add" : "» Queued";
        ASSERT_EQ(first.size(), 4u);
        // The paused header is wider than the 20 columns, yet it is expected whole on one line.
        EXPECT_EQ(first[1], header);
        // Compared in bytes: "─" takes 3 in UTF-8, so 20 columns make 60.
        EXPECT_EQ(first[2].size(), std::string("─").size() * 20);
        EXPECT_EQ(first[3], "> one");
        EXPECT_EQ(texts(ui::transcript::entry::render(t.borrow(2), 20, flags, nullptr).lines()),
                  (std::vector<std::string>{"> two"}));
    }
}

TEST_F(EntryRender, PromptWithImagesAndLoopMark) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const char* home = std::getenv("HOME");
    // Saved as a string because setenv may make the pointer from getenv invalid. HOME is what
    // shortens "/home/dev/a.png" to "~/a.png" below.
    const std::string saved = home ? home : "";
    ::setenv("HOME", "/home/dev", 1);
    auto message_entry = decode_as<server::types::MessageEntry>(Json{
        {"role", "user"},
        {"content", Json::array({{{"type", "text"}, {"text", "look\tat these"}},
                                 {{"type", "image"}, {"attachment", {{"source", {{"kind", "file"}, {"path", "/home/dev/a.png"}}}, {"alias", "/home/dev/a.png"}, {"mimeType", "image/png"}}}},
                                 {{"type", "image"}, {"attachment", {{"source", {{"kind", "inline"}, {"data", "AAAA"}}}, {"alias", "pic"}, {"mimeType", "image/png"}}}}})}}, "message");
    ASSERT_TRUE(message_entry.has_value());
    ui::transcript::entry::user::UserView v;
    v.id = "m7";
    // Time 0 is the epoch, so with TZ set to UTC the loop row has a fixed text.
    v.fired_loop = transcript::FiredLoop{"nightly", 0};
    ui::markdown::links::LinkedLines lines;
    ui::transcript::entry::user::push_user(lines, *message_entry, 40, v);
    const auto rows = texts(lines);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], "");
    // Tab stops count from the start of the text, not of the row: "look" ends at column 4, so the
    // tab becomes 4 blanks. Counted with "> " it would be 2.
    EXPECT_EQ(rows[2], "> look    at these") << "tab to the next multiple of 8";
    EXPECT_EQ(rows[3], "  ┝ attached image: ~/a.png");
    EXPECT_EQ(rows[4], "  ┝ attached image: pic");
    EXPECT_EQ(rows[5], "  └ loop nightly - 1970-01-01 00:00:00 UTC");
    ASSERT_EQ(lines.targets().size(), 2u);
    EXPECT_EQ(lines.targets()[0].kind, ui::markdown::links::Kind::File);
    // An inline image has no path, so its target is made of the entry id and a number.
    EXPECT_EQ(lines.targets()[1].url, "m7#1");
    EXPECT_EQ(lines.lines()[2].spans[0].style.fg, ui::theme::primary()) << "a loop mark colours the glyph";

    v.highlighted = true;
    v.fired_loop.reset();
    ui::markdown::links::LinkedLines marked;
    ui::transcript::entry::user::push_user(marked, *message_entry, 40, v);
    EXPECT_EQ(tui::Line(marked.lines()[2]).width(), 40) << "a highlighted settled prompt fills the body width";
    // With the loop row gone the second image is the last branch and takes "└".
    EXPECT_EQ(texts(marked)[4], "  └ attached image: pic");
    if (home) ::setenv("HOME", saved.c_str(), 1);
}

// Heights are measured once with tick 0 and no selection: no renderer may
// change its line count with the tick or the selection flags.
TEST_F(EntryRender, LineCountIndependentOfTickAndSelection) {
    transcript::Transcript t;
    auto running = [](Json j) {
        j["generationStatus"] = "in_progress";
        return j;
    };
    t.insert(message("u", "user", "hello there, a prompt long enough to wrap at twenty"), false);
    t.insert(running(Json{{"id", "r"}, {"type", "reasoning"}, {"text", "hm"}}), false);
    t.insert(tool("t1", "running"), false);
    t.insert(tool("t2"), false);
    t.insert(message("a", "assistant", "# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nsome *text*"), false);
    t.insert(running(message("c", "compact_status", "Compacting conversation history...", true)), false);
    t.insert(running(message("tp", "teleport_complete", "https://example.org", true)), false);
    t.insert(message("q", "user", "queued"), false);
    t.set_prompt_flags("q", true, false, false);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.is_hidden(i)) continue;
        const auto view = t.borrow(i);
        for (bool expanded : {false, true}) {
            for (std::uint16_t width : {12, 30, 80}) {
                RenderFlags base;
                base.expanded = base.group_expanded = expanded;
                // Measured anew for each width and expansion, because those may change the height;
                // tick and selection may not.
                const std::size_t want = ui::transcript::entry::render(view, width, base, nullptr).lines().len();
                // 20 ticks reach both phases of the reasoning blink, filled at 5 and hollow at 16.
                for (std::uint64_t tick = 0; tick < 20; ++tick) {
                    for (int sel = 0; sel < 4; ++sel) {
                        RenderFlags f = base;
                        f.tick = tick;
                        // The two low bits of sel stand for the two flags, so 0 to 3 covers
                        // neither, one, the other and both.
                        f.queue_selected = sel & 1;
                        f.rewind_selected = sel & 2;
                        EXPECT_EQ(ui::transcript::entry::render(view, width, f, nullptr).lines().len(), want)
                            << view.id << " width " << width << " tick " << tick << " sel " << sel;
                    }
                }
            }
        }
    }
}

}  // namespace
