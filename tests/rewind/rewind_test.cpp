/*
 * Drives the rewind dialog with key presses and canned server replies, then checks the requests it
 * sent and the state it left in the app. start() asks the server about the newest prompt with
 * session/rewind/read, and the reply comes back as an Event on the channel that the harness
 * drains. Keys then move the target or go through two stages, the edit choice and the session
 * choice, before session/rewind goes out. Replies change the app only when pump() applies them, so
 * a test must pump after each reply or failure before it checks anything.
 */
#include "rewind/rewind.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "composer/collapsed_pastes.hpp"
#include "event_loop/app.hpp"
#include "transcript/local.hpp"
#include "event_loop/overlays.hpp"
#include "event_loop/view.hpp"
#include "composer/chat_input.hpp"
#include "message_queue/events.hpp"

namespace qarv::rewind {
namespace {

using commands::testing::Fakes;
using server::json::Json;
using tui::KeyCode;

// Fields in extra are assigned last, so they add to the entry or replace a default of the same
// name.
Json rewind_user_entry(const std::string& id, const std::string& text, Json extra = Json::object()) {
    Json entry = {{"id", id},
                  {"type", "message"},
                  {"role", "user"},
                  {"content", Json::array({{{"type", "text"}, {"text", text}}})},
                  {"generationStatus", "completed"}};
    for (auto& [k, v] : extra.items()) entry[k] = v;
    return entry;
}

// The texts read "text of m0" and not "prompt 0", so history from a reply can be told from the
// harness's own prompts.
Json rewound_state(const std::string& session, const std::vector<std::string>& ids) {
    Json history = Json::array();
    for (const auto& id : ids) history.push_back(rewind_user_entry(id, "text of " + id));
    return {{"eventId", 2}, {"session", {{"id", session}}}, {"history", history}};
}

// Three finished prompts "m0".."m2" and the rewind channel, applied as the loop does.
struct RewindHarness : Fakes {
    rt::Receiver<Event> rx;

    // The prompts go straight into the transcript, so no request has been sent when a test begins,
    // and m0, m1 and m2 sit at indexes 0, 1 and 2.
    RewindHarness() {
        auto [tx, r] = rt::channel<Event>(8);
        app.rewind->sender = tx;
        rx = std::move(r);
        for (int i = 0; i < 3; ++i)
            app.view->transcript.add(Json{{"entry", rewind_user_entry("m" + std::to_string(i), "prompt " + std::to_string(i))}});
    }
    // Applying one event may cause another, so this loops until try_recv() has nothing left.
    // sent() is called on each pass for its effect alone, and its result is dropped.
    void pump() {
        for (;;) {
            sent();
            auto ev = rx.try_recv();
            if (!ev) return;
            apply_event(app, *client, std::move(*ev));
        }
    }
    // Pumps after the key, so whatever the key queued is already applied when the caller checks
    // the state.
    void key(KeyCode code) {
        handle_key(app, *client, tui::KeyEvent{code});
        pump();
    }
    void press(KeyCode::Type t) { key(KeyCode::of(t)); }
    void answer(const std::string& method, Json result) {
        reply(method, std::move(result));
        pump();
    }
    // Counts over the whole test, since sent() still lists requests that were answered. The name
    // must match in full, so "session/rewind" does not count "session/rewind/read".
    std::size_t count(const std::string& method) {
        std::size_t n = 0;
        for (const auto& r : sent()) n += r.method == method;
        return n;
    }
    // Opens the dialog on the newest prompt.
    void open_dialog(bool file_changes) {
        // start() only sends the read; it is the answer on the next line that brings the dialog up
        // and sets whether files can be restored.
        start(app, *client);
        answer("session/rewind/read", Json{{"hasFileChanges", file_changes}});
    }
    std::vector<std::string> toasts(ui::toast::ToastLevel level) const {
        std::vector<std::string> out;
        for (const auto& t : app.overlays->toasts.toasts())
            if (t.level == level) out.push_back(t.text);
        return out;
    }
};

// Walks the target m2, m1, m0 and back to m1. Each real move costs one read, and the target is
// checked after that read is answered.
TEST(Rewind, TargetsMoveOlderAndNewer) {
    RewindHarness h;
    h.open_dialog(false);
    ASSERT_EQ(h.last("session/rewind/read")->params, Json({{"sessionId", "s-1"}, {"entryId", "m2"}}));
    EXPECT_TRUE(h.app.rewind->open);
    EXPECT_EQ(h.app.rewind->target, std::optional<std::string>("m2"));
    // 2 is the transcript index of m2, so the view is asked to show the prompt being targeted.
    EXPECT_EQ(h.app.view->pending_jump, std::optional<std::size_t>(2));
    // Right at the newest does nothing; Esc and Left move older.
    h.press(KeyCode::Type::Right);
    EXPECT_EQ(h.count("session/rewind/read"), 1u);
    h.press(KeyCode::Type::Esc);
    h.answer("session/rewind/read", Json{{"hasFileChanges", "yes"}});
    EXPECT_EQ(h.app.rewind->target, std::optional<std::string>("m1"));
    EXPECT_FALSE(h.app.rewind->has_file_changes);  // not a boolean
    h.press(KeyCode::Type::Left);
    // A reply without hasFileChanges still moves the target.
    h.answer("session/rewind/read", Json::object());
    EXPECT_EQ(h.app.rewind->target, std::optional<std::string>("m0"));
    // At the oldest the view jumps to the top and the target stays.
    h.press(KeyCode::Type::Left);
    // Three reads for m2, m1 and m0; the last Left added none.
    EXPECT_EQ(h.count("session/rewind/read"), 3u);
    EXPECT_EQ(h.app.view->scroll_target, utils::scroll::kMaxRow);
    h.press(KeyCode::Type::Right);
    h.answer("session/rewind/read", Json::object());
    EXPECT_EQ(h.app.rewind->target, std::optional<std::string>("m1"));
    // Each answered read must also be dropped from the in-flight set.
    EXPECT_EQ(h.app.in_flight.count(), 0u);
}

// Three ways to end up with no dialog: a busy app, a transcript without a user prompt, and a read
// that fails.
TEST(Rewind, NothingOpensWhileBusyOrWithoutPrompts) {
    RewindHarness busy;
    busy.app.set_status(app::Status::busy(app::Clock::now()));
    start(busy.app, *busy.client);
    EXPECT_EQ(busy.count("session/rewind/read"), 0u);

    // Plain Fakes has no prompts and no rewind channel, so the sender is set by hand. Here rx
    // stays in scope to keep the receiving end alive.
    Fakes empty;
    auto [tx, rx] = rt::channel<Event>(8);
    empty.app.rewind->sender = tx;
    // A command result is a transcript entry but not a prompt, so the transcript is not empty and
    // there is still nothing to rewind to.
    transcript::local::add_command_result(empty.app.view->transcript, "local", "a local note");
    start(empty.app, *empty.client);
    EXPECT_TRUE(empty.sent().empty());

    RewindHarness failed;
    start(failed.app, *failed.client);
    failed.fail("session/rewind/read", 1, "x");
    // fail() is called directly and not through answer(), so the pump is needed here for the error
    // to reach the app.
    failed.pump();
    EXPECT_FALSE(failed.app.rewind->open);
    EXPECT_EQ(failed.toasts(ui::toast::ToastLevel::Error), std::vector<std::string>{"session/rewind/read failed"});
}

// One key press from a known stage. file_changes decides whether the first stage has two options
// or one, second_stage presses Enter once beforehand, and the want_ fields hold the state after
// the key.
struct RewindKeyRow {
    const char* name;
    bool file_changes;
    bool second_stage;
    KeyCode key;
    bool want_open;
    bool want_second_stage;
    std::size_t want_selected;
};

TEST(Rewind, KeysByStage) {
    using T = KeyCode::Type;
    // The selection starts at 0. With two options Up goes from 0 round to 1, while with a single
    // option Down comes back to 0. A digit picks an option only if it exists, so 2 does nothing
    // when there is one. Going on to the second stage or back resets the selection: "2 goes on"
    // ends with 0, not 1.
    const RewindKeyRow rows[] = {
        {"down wraps from the last", true, false, KeyCode::ch(U'j'), true, false, 1},
        {"up wraps to the last", true, false, KeyCode::of(T::Up), true, false, 1},
        {"one option stays", false, false, KeyCode::of(T::Down), true, false, 0},
        {"2 without a second option", false, false, KeyCode::ch(U'2'), true, false, 0},
        {"enter goes on", false, false, KeyCode::of(T::Enter), true, true, 0},
        {"2 goes on", true, false, KeyCode::ch(U'2'), true, true, 0},
        {"q quits", true, false, KeyCode::ch(U'q'), false, false, 0},
        {"esc goes back", true, true, KeyCode::of(T::Esc), true, false, 0},
        {"k in the second stage", true, true, KeyCode::ch(U'k'), true, true, 1},
        {"q in the second stage", true, true, KeyCode::ch(U'q'), false, false, 0},
        {"other keys", true, false, KeyCode::ch(U'x'), true, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RewindHarness h;
        h.open_dialog(row.file_changes);
        if (row.second_stage) h.press(T::Enter);
        h.key(row.key);
        EXPECT_EQ(h.app.rewind->open, row.want_open);
        EXPECT_EQ(h.app.rewind->confirming, row.want_second_stage);
        EXPECT_EQ(h.app.rewind->selected, row.want_selected);
        // No single key from either stage in the table may send the rewind itself.
        EXPECT_EQ(h.count("session/rewind"), 0u);
    }
}

// The first stage offers one or two options depending on has_file_changes. Once confirming is set
// the two session choices appear, even with has_file_changes false.
TEST(Rewind, OptionSets) {
    Rewind r;
    r.has_file_changes = true;
    EXPECT_EQ(options(r), (std::vector<std::string_view>{"Edit & restore files to this point", "Edit without restoring files"}));
    r.has_file_changes = false;
    EXPECT_EQ(options(r), (std::vector<std::string_view>{"Edit message from here"}));
    r.confirming = true;
    EXPECT_EQ(options(r), (std::vector<std::string_view>{"Keep in current session", "Fork to a new session"}));
}

// The first digit sets restoreFiles and the second sets inplace, where 1 keeps the session. In the
// last row 1 still gives restoreFiles false, because without file changes the only option is a
// plain edit.
TEST(Rewind, TheFourChoicesAndOneAtATime) {
    struct ChoiceRow {
        bool file_changes;
        char32_t edit, keep;
        bool restore, inplace;
    };
    const ChoiceRow rows[] = {
        {true, U'1', U'1', true, true},   {true, U'1', U'2', true, false}, {true, U'2', U'1', false, true},
        {true, U'2', U'2', false, false}, {false, U'1', U'2', false, false},
    };
    for (const auto& row : rows) {
        RewindHarness h;
        h.open_dialog(row.file_changes);
        h.key(KeyCode::ch(row.edit));
        h.key(KeyCode::ch(row.keep));
        ASSERT_EQ(h.count("session/rewind"), 1u);
        // Matches the raw request line, so the order of the keys is checked too. The doubled
        // braces are literal braces to fmt, and the two bools print as true or false.
        EXPECT_EQ(h.last("session/rewind")->line.find(
                      fmt::format(R"("params":{{"sessionId":"s-1","entryId":"m2","restoreFiles":{},"inplace":{}}})",
                                  row.restore, row.inplace)) != std::string::npos,
                  true)
            << h.last("session/rewind")->line;
        // A slow confirm: further Enter, 1 and 2 send nothing.
        h.press(KeyCode::Type::Enter);
        h.key(KeyCode::ch(U'1'));
        h.key(KeyCode::ch(U'2'));
        EXPECT_EQ(h.count("session/rewind"), 1u);
    }
}

// Runs a fork with restored files from reply to screen, then a rewind that stays in the same
// session.
TEST(Rewind, DoneReloadsForksAndRefillsTheComposer) {
    RewindHarness h;
    // The newest prompt carries a collapsed paste of 12 characters.
    const std::string text = "see: 0123456789AB end";
    const std::string pasted = "0123456789AB";
    // "see: " is 5 characters long, so the paste starts at 5 and covers the 12 characters of
    // pasted. The hash is computed from that same text and must stay in step with it.
    Json display = {{"version", "1"},
                    {"host", "qarv"},
                    {"content", Json::array({{{"type", "qarv.collapsed_paste"},
                                              {"start", 5},
                                              {"chars", 12},
                                              {"hash", collapsed_pastes::fingerprint(pasted)},
                                              {"pasted", 12}}})}};
    h.app.view->transcript.add(Json{{"entry", rewind_user_entry("m3", text, {{"userDisplayContent", display}})}});
    // Two queued prompts, which the rewind must drop and report by number.
    h.app.queue->items.resize(2);
    h.open_dialog(true);
    h.key(KeyCode::ch(U'1'));
    h.key(KeyCode::ch(U'2'));
    // Enter during the request: the confirm is answered for the entry it was sent for.
    h.answer("session/rewind", Json{{"state", rewound_state("s-new-123456", {"m0", "m1"})},
                                    {"message", text},
                                    {"restoreErrors", Json::array({"a.txt: busy", 3, "b.txt: gone"})}});
    EXPECT_FALSE(h.app.rewind->open);
    EXPECT_EQ(h.app.session.id, std::optional<std::string>("s-new-123456"));
    // The 3 in restoreErrors is not a string and is skipped; the other two each get a warning.
    EXPECT_EQ(h.toasts(ui::toast::ToastLevel::Warning), (std::vector<std::string>{"a.txt: busy", "b.txt: gone"}));
    const auto& entries = h.app.view->transcript.entries();
    // The new history replaces the old four prompts: m0 and m1 from the reply, then the fork note
    // and the note about the queue.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].id(), "m0");
    // Session ids are cut to 8 characters, so s-new-123456 shows as s-new-12 while s-1 is short
    // enough to stay whole.
    EXPECT_EQ(entries[2].raw().json()["message"],
              "Forked to a new session.\nsession: s-1 (before rewind) \u2192 s-new-12 (after rewind)");
    EXPECT_NE(entries[3].raw().json()["content"][0]["text"].get<std::string>().find("2 queued prompt(s) were not sent"),
              std::string::npos);
    EXPECT_EQ(h.app.queue->len(), 0u);
    // The composer shows a placeholder for the paste, but what it would submit is the full
    // original text.
    EXPECT_EQ(h.app.composer->text, "see: [Pasted 12 characters] end");
    EXPECT_EQ(h.app.composer->submitted_text(), text);
    EXPECT_EQ(h.app.composer->cursor, 0u);
    EXPECT_EQ(h.app.in_flight.count(), 0u);

    // Keep in the session: no checkpoint; a missing message empties the composer.
    RewindHarness k;
    // A draft is loaded first, so the empty text at the end proves that it was cleared.
    k.app.composer->load_full_text("draft");
    k.open_dialog(false);
    k.key(KeyCode::ch(U'1'));
    k.key(KeyCode::ch(U'1'));
    k.answer("session/rewind", Json{{"state", rewound_state("s-1", {"m0"})}});
    // Only m0 from the reply: with the same session and an empty queue, no note is added.
    EXPECT_EQ(k.app.view->transcript.size(), 1u);
    EXPECT_EQ(k.app.composer->text, "");
}

// Neither an error reply nor a malformed result may close the dialog or block another try.
TEST(Rewind, FailuresKeepTheDialog) {
    RewindHarness h;
    h.open_dialog(false);
    h.press(KeyCode::Type::Enter);
    h.press(KeyCode::Type::Enter);
    h.fail("session/rewind", 1, "x");
    h.pump();
    EXPECT_TRUE(h.app.rewind->open);
    EXPECT_TRUE(h.app.rewind->confirming);
    h.press(KeyCode::Type::Enter);  // the flag cleared: a new attempt goes out
    EXPECT_EQ(h.count("session/rewind"), 2u);
    // This reply succeeds, but its state is a number, so it is reported as an error of its own.
    h.answer("session/rewind", Json{{"state", 1}});
    EXPECT_EQ(h.toasts(ui::toast::ToastLevel::Error),
              (std::vector<std::string>{"session/rewind failed", "Rewind returned no session state."}));
    EXPECT_TRUE(h.app.rewind->open);
    EXPECT_EQ(h.app.in_flight.count(), 0u);
}

}  // namespace
}  // namespace qarv::rewind
