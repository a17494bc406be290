/*
 * Drives App objects directly and checks the state their methods leave behind: status and loading
 * label, session change, toast queue, tool expansion, focus and voice recording. Results are read
 * from the view, notifier, overlays and composer that the App holds. The voice tests add a
 * telemetry channel and feed events through apply_voice_event, so a sequence of calls can be
 * followed from recording state to toast, composer text and telemetry. A recording has to be in
 * place before the calls that stop, cancel or finish it.
 */
#include "event_loop/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "observability/telemetry.hpp"
#include "transcript/local/teleport.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/overlays.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"
#include "commands/event/event.hpp"

namespace qarv::app {
namespace {

using namespace std::chrono_literals;

TEST(AppStatus, BusyKeepsItsFirstStartAndLoadingAnimation) {
    App app;
    const Instant t1 = Clock::now();
    app.set_status(Status::idle());
    app.set_status(Status::busy(t1));
    EXPECT_EQ(app.view->loading.label(), "Generating");
    EXPECT_EQ(app.notifier.tab_state, terminal_notifier::TabState::Working);

    // Label, attention and title flag are changed by hand, so that the second busy call shows
    // which of them it touches: the label stays, the attention is cleared and the title is marked
    // dirty again.
    app.view->loading.set_label("Thinking");
    app.notifier.attention = terminal_notifier::Attention::TaskComplete;
    app.notifier.title_dirty = false;
    app.set_status(Status::busy(t1 + 5s));
    // A repeated busy status keeps the first start, so t1 + 5s is discarded and the elapsed time
    // does not begin again.
    EXPECT_EQ(app.session.status.busy_since(), t1);
    EXPECT_EQ(app.view->loading.label(), "Thinking");
    EXPECT_EQ(app.notifier.attention, terminal_notifier::Attention::None);
    EXPECT_TRUE(app.notifier.title_dirty);

    app.set_status(Status::idle());
    EXPECT_EQ(app.session.status, Status::idle());
    EXPECT_EQ(app.notifier.tab_state, terminal_notifier::TabState::Idle);
    EXPECT_EQ(app.session.status.busy_since(), std::nullopt);
}

TEST(AppStatus, CommandLoadingWaitsForARunningShellCommand) {
    App app;
    app.view->loading.set_label("Working");
    // While a shell command has an operation id, begin_command_loading changes neither the label
    // nor the flag; once the id is reset, the same call sets both.
    app.shell.operation_id = "rs-1";
    app.begin_command_loading();
    EXPECT_EQ(app.view->loading.label(), "Working");
    EXPECT_FALSE(app.view->command_loading);

    app.shell.operation_id.reset();
    app.begin_command_loading();
    EXPECT_EQ(app.view->loading.label(), "Loading");
    EXPECT_TRUE(app.view->command_loading);
}

TEST(AppSession, NewSessionIdEndsTheTeleport) {
    App app;
    app.set_session_id("s1");  // the first id: nothing runs, nothing is shown
    EXPECT_EQ(app.view->transcript.size(), 0u);
    app.teleport_operation =
        teleport::Operation{.operation_id = "rs-1", .session_id = "s1", .status_entry_id = "rs-1-status"};
    transcript::local::teleport::add_teleport_status(app.view->transcript, "rs-1-status");
    // Setting the id the session already has is not a change, so the operation survives.
    app.set_session_id("s1");
    EXPECT_TRUE(app.teleport_operation);
    app.set_session_id("s2");
    EXPECT_FALSE(app.teleport_operation);
    EXPECT_EQ(app.session.id, "s2");
    // One entry in total, so the status added above does not remain beside the cancellation.
    ASSERT_EQ(app.view->transcript.size(), 1u);
    const auto& raw = app.view->transcript.entries()[0].raw();
    EXPECT_EQ(raw["role"], "command_error");
    EXPECT_EQ(raw["content"][0]["text"], "Teleport was cancelled because the session changed");
}

// The queue holds 64 toasts. Each one past that pushes out the oldest, and the newest entry
// carries the running count of those lost. After 70 calls the ids 0 to 5 are gone, the front has
// id 6 and the back says 6 omitted.
TEST(AppToasts, OverflowCountTravelsWithTheNewest) {
    struct Case {
        int shown;
        std::uint64_t first_id;
        std::uint64_t omitted;
    };
    for (const Case& c : {Case{64, 0, 0}, Case{65, 1, 1}, Case{70, 6, 6}}) {
        App app;
        for (int i = 0; i < c.shown; ++i) app.show_toast("t" + std::to_string(i + 1), ToastLevel::Info, 2);
        const auto& q = app.overlays->toasts.toasts();
        ASSERT_EQ(q.size(), 64u) << c.shown;
        EXPECT_EQ(q.front().id, c.first_id) << c.shown;
        EXPECT_EQ(q.back().text, "t" + std::to_string(c.shown));
        EXPECT_EQ(q.back().omitted, c.omitted) << c.shown;
        // A toast gives up the count when a newer one takes it over; if both kept it, the same
        // loss would be reported twice.
        for (std::size_t i = 0; i + 1 < q.size(); ++i) EXPECT_EQ(q[i].omitted, 0u) << c.shown << " at " << i;
        EXPECT_EQ(q.back().lifetime, 2s);
        // No deadline yet: show_toast records only how long the toast is to last.
        EXPECT_FALSE(q.back().expires_at);
    }
}

// Positions are byte offsets into UTF-8 text. One past the end becomes the length, and one inside
// a multi-byte character moves back to its first byte. In the emoji row the character covers bytes
// 1 to 4, so cursor 4 becomes 1, while anchor 5 already stands on the y and stays.
TEST(ChatInput, NormalizePositionsClampsOntoCharacterBoundaries) {
    struct Case {
        const char* text;
        std::size_t cursor;
        std::optional<std::size_t> anchor;
        std::size_t want_cursor;
        std::optional<std::size_t> want_anchor;
    };
    const std::vector<Case> cases = {
        {"abc", 2, std::nullopt, 2, std::nullopt},
        {"abc", 9, 7, 3, 3},
        {"", 4, 0, 0, 0},
        {"a\xC3\xA9", 2, 2, 1, 1},               // inside "é"
        {"\xE2\x82\xAC", 2, 1, 0, 0},            // inside "€" at the start
        {"x\xF0\x9F\x98\x80y", 4, 5, 1, 5},      // inside an emoji; anchor on "y"
        {"a\xC3\xA9", 3, std::nullopt, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        ChatInput input;
        input.text = c.text;
        input.cursor = c.cursor;
        input.selection_anchor = c.anchor;
        input.normalize_positions();
        EXPECT_EQ(input.cursor, c.want_cursor) << c.text << " " << c.cursor;
        EXPECT_EQ(input.selection_anchor, c.want_anchor) << c.text << " " << c.cursor;
    }
}

// A completed shell tool entry. Neighbouring ones form a group whose id is taken from the first,
// as in tool-group:t1.
transcript::Json tool(const std::string& id) {
    return transcript::Json{{"id", id},
                            {"type", "effect"},
                            {"detail", {{"kind", "shell"}, {"toolName", "shell.tool"}}},
                            {"state", {{"status", "completed"}}}};
}

TEST(AppTools, ToggleTwiceReturnsToCollapsedAndEmpty) {
    App app;
    app.view->transcript.insert(tool("t1"), false);
    app.view->transcript.insert(tool("t2"), false);
    // Without anything expandable the first toggle would have nothing to put into expanded_ids.
    ASSERT_FALSE(app.view->transcript.expandable_ids().empty());

    app.toggle_tools();
    EXPECT_FALSE(app.view->tools_collapsed);
    EXPECT_FALSE(app.view->expanded_ids.empty());
    app.toggle_tools();
    EXPECT_TRUE(app.view->tools_collapsed);
    EXPECT_TRUE(app.view->expanded_ids.empty());
}

TEST(AppTools, ToggleKeepsTheScrolledViewAnchored) {
    App app;
    app.view->scroll_target = 3;
    // The toggle takes its anchor from the first visible entry, whose 4, -2 and 6 reappear in the
    // expected value.
    app.view->visible_entries = {{4, -2, 6}, {5, 4, 1}};
    app.toggle_tools();
    EXPECT_EQ(app.view->anchor, (ScrollAnchor{std::nullopt, 4, -2, 6, 0, false}));
    // The anchor left by the first toggle must be cleared here, not merely left alone.
    app.view->scroll_target = 0;
    app.toggle_tools();
    EXPECT_EQ(app.view->anchor, std::nullopt) << "at the bottom: no anchor";
}

TEST(AppTools, ExpandRebuiltToolsOnlyWhileExpanded) {
    App app;
    app.view->transcript.insert(tool("t1"), false);
    app.view->transcript.insert(tool("t2"), false);
    // A leftover id shows what the call does: it survives while the tools are collapsed, and is
    // replaced rather than joined once they are expanded.
    app.view->expanded_ids = {"stale"};
    app.expand_rebuilt_tools();
    EXPECT_EQ(app.view->expanded_ids, std::set<std::string>{"stale"});

    app.view->tools_collapsed = false;
    app.expand_rebuilt_tools();
    EXPECT_EQ(app.view->expanded_ids, std::set<std::string>{"tool-group:t1"});
}

TEST(AppFocus, TerminalFocusDoesNotReturnWhileTheSubagentListHoldsIt) {
    App app;
    app.set_app_focus(false);
    EXPECT_FALSE(app.view->cursor_visible);
    // The app goes without focus only as long as the list holds it. The same call succeeds once
    // the list lets go, and brings the cursor back too.
    app.subagents->list.focused = true;
    app.set_app_focus_from_terminal();
    EXPECT_FALSE(app.view->app_focus);
    app.subagents->list.focused = false;
    app.set_app_focus_from_terminal();
    EXPECT_TRUE(app.view->app_focus);
    EXPECT_TRUE(app.view->cursor_visible);
}

// Voice: the capture itself cannot run here; the flows after a start are
// driven by putting the state where a successful start leaves it.
struct VoiceFixture : ::testing::Test {
    App app;
    rt::Receiver<telemetry::TelemetryEvent> telemetry;

    void SetUp() override {
        // The full-queue test relies on this capacity of 64, as it sends exactly that many
        // fillers.
        auto [tx, rx] = rt::channel<telemetry::TelemetryEvent>(64);
        app.telemetry_tx = std::move(tx);
        telemetry = std::move(rx);
    }
    // Sets the state by hand without sending telemetry, so a test finds only the events its own
    // calls produced. The duration stays unset, as it does until a recording is stopped.
    void capturing() {
        app.voice->recording = voice::Recording{};
        app.voice->state = RecordingState::Capturing;
        app.voice->tracking = RecordingTracking{};
        app.voice->tracking.started_at = Clock::now();
    }
    // Drains the queue, so a second call returns only what was sent after the first.
    std::vector<std::string> telemetry_names() {
        std::vector<std::string> names;
        while (auto ev = telemetry.try_recv()) names.push_back(ev->name);
        return names;
    }
};

TEST_F(VoiceFixture, StartNeedsConfigAndSenderAndReportsAnUnavailableCapture) {
    // With neither a sender nor a configuration the toggle does nothing, and does not show a toast
    // either.
    app.toggle_recording();
    EXPECT_TRUE(app.overlays->toasts.toasts().empty());

    auto [tx, rx] = rt::channel<voice::VoiceEvent>(256);
    app.voice->sender = tx;
    app.voice->transcription = startup::reads::TranscriptionConfig{};
    app.toggle_recording();
    EXPECT_EQ(app.voice->state, RecordingState::Idle);
    EXPECT_FALSE(app.recording_active());
    ASSERT_EQ(app.overlays->toasts.toasts().size(), 1u);
    const auto& toast = app.overlays->toasts.toasts().back();
    EXPECT_EQ(toast.text, "Voice capture is not available in this build.");
    EXPECT_EQ(toast.level, ToastLevel::Warning);
    EXPECT_EQ(toast.lifetime, 5s);
}

TEST_F(VoiceFixture, StopThenFinishedReturnsToIdle) {
    capturing();
    auto shared = app.voice->recording->shared;
    EXPECT_TRUE(app.recording_active());
    app.toggle_recording();  // stops while capturing
    // Stopping only moves on to Transcribing; the recording is kept until Finished arrives,
    // because its text is still to come.
    EXPECT_EQ(app.voice->state, RecordingState::Transcribing);
    EXPECT_FALSE(app.recording_active());
    EXPECT_TRUE(shared->stop);
    EXPECT_TRUE(app.voice->tracking.recording_duration_ms.has_value());
    app.toggle_recording();  // nothing while transcribing
    EXPECT_EQ(app.voice->state, RecordingState::Transcribing);

    app.apply_voice_event(voice::event::Started{"whisper"});
    EXPECT_EQ(app.voice->tracking.recording_id, "whisper");
    app.apply_voice_event(voice::event::Text{"h\xC3\xA9llo"});
    // Counts characters, not bytes: the text is 6 bytes long but has 5 characters.
    EXPECT_EQ(app.voice->tracking.transcript_length, 5u);
    app.apply_voice_event(voice::event::Finished{});
    EXPECT_EQ(app.voice->state, RecordingState::Idle);
    EXPECT_FALSE(app.voice->recording);
    EXPECT_EQ(telemetry_names(),
              (std::vector<std::string>{"qarv.audio.transcription.start", "qarv.audio.transcription.done"}));
}

TEST_F(VoiceFixture, CancelStopsTheRecordingAndIgnoresALateStart) {
    capturing();
    // A second handle on the shared state, because cancelling drops the recording and the stop
    // flag could no longer be reached through the App.
    auto shared = app.voice->recording->shared;
    app.cancel_recording();
    EXPECT_EQ(app.voice->state, RecordingState::Idle);
    EXPECT_TRUE(shared->stop);
    EXPECT_FALSE(app.voice->recording);
    // A start that arrives after the cancel leaves no trace: its id is not taken over, and the
    // telemetry below has the cancel event alone.
    app.apply_voice_event(voice::event::Started{"late"});
    EXPECT_EQ(app.voice->tracking.recording_id, "");
    app.cancel_recording();  // idle: nothing more
    EXPECT_EQ(telemetry_names(), (std::vector<std::string>{"qarv.audio.transcription.cancel_recording"}));
}

TEST_F(VoiceFixture, ErrorShowsTheFailureAndDropsTheRecording) {
    capturing();
    app.apply_voice_event(voice::event::Error{"socket closed"});
    EXPECT_EQ(app.voice->state, RecordingState::Idle);
    EXPECT_FALSE(app.voice->recording);
    ASSERT_EQ(app.overlays->toasts.toasts().size(), 1u);
    EXPECT_EQ(app.overlays->toasts.toasts().back().text, "Voice transcription failed: socket closed");
    EXPECT_EQ(app.overlays->toasts.toasts().back().level, ToastLevel::Error);
    auto ev = telemetry.try_recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, "qarv.audio.transcription.error");
    EXPECT_EQ(ev->properties["error_message"], "socket closed");
    // Null rather than 0, because the recording failed before it was stopped and has no measured
    // length.
    EXPECT_TRUE(ev->properties["recording_duration_ms"].is_null());
}

// The builders measure from the recording's start to the `now` they are given.
TEST_F(VoiceFixture, DurationsCountFromTheStart) {
    // A fixed start makes the results exact, and lying 100 s after the epoch it leaves room for
    // the earlier instant used below.
    const Instant start = Instant{} + 100s;
    RecordingTracking never_stopped;
    never_stopped.started_at = start;
    const auto done = never_stopped.done_properties(start + 1500ms);
    EXPECT_EQ(done["transcription_duration_ms"], 1500u);
    // Never stopped, so the recording length falls back to the time since the start.
    EXPECT_EQ(done["recording_duration_ms"], 1500u);

    RecordingTracking transcribing = never_stopped;
    transcribing.recording_duration_ms = 1000;  // stopped after a second
    // Cancelling reports the whole time since the start, 5000 ms, whereas done reports the stored
    // 1000 ms.
    EXPECT_EQ(transcribing.cancel_properties(start + 5s)["recording_duration_ms"], 5000u);
    EXPECT_EQ(transcribing.done_properties(start + 5s)["recording_duration_ms"], 1000u);
    EXPECT_EQ(transcribing.elapsed_ms(start - 1s), 0u);  // the clock went back
}

// A full telemetry queue drops the event; the recording still ends.
TEST_F(VoiceFixture, AFullQueueDropsTheEventButTheStateMoves) {
    // Fills the channel exactly, so the cancel event would be the 65th and finds no room.
    for (int i = 0; i < 64; ++i) telemetry::enqueue(app, "filler", server::json::Json::object());
    capturing();
    app.cancel_recording();
    EXPECT_EQ(app.voice->state, RecordingState::Idle);
    EXPECT_FALSE(app.voice->recording);
    const auto names = telemetry_names();
    EXPECT_EQ(names.size(), 64u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "qarv.audio.transcription.cancel_recording"), 0);
}

TEST_F(VoiceFixture, TextReplacesNothingAndIsOneUndoStep) {
    auto& c = *app.composer;
    // The é takes bytes 2 and 3, so the cursor moves from 3 to 2, XY goes in before the é and the
    // cursor ends at 4. The anchor at 0 would make a selection of ab, yet that text is kept and
    // only the anchor is cleared.
    c.text = "ab\xC3\xA9";
    c.cursor = 3;  // inside "é": normalized to 2 first
    c.selection_anchor = 0;
    app.completion.selected = 4;
    app.apply_voice_event(voice::event::Text{"XY"});
    EXPECT_EQ(c.text, "abXY\xC3\xA9");
    EXPECT_EQ(c.cursor, 4u);
    EXPECT_FALSE(c.selection_anchor);
    const auto& steps = c.history.undo_batches();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].before.text, "ab\xC3\xA9");
    // The undo step holds the normalized cursor 2, not the original 3, so undoing cannot put the
    // cursor back inside a character.
    EXPECT_EQ(steps[0].before.cursor, 2u);
    EXPECT_EQ(steps[0].after.text, "abXY\xC3\xA9");
    EXPECT_EQ(steps[0].after.cursor, 4u);
    EXPECT_EQ(app.completion.selected, 0u);
    ASSERT_TRUE(c.restore_edit(false));
    EXPECT_EQ(c.text, "ab\xC3\xA9");
}

TEST_F(VoiceFixture, NoticeLastsFourSeconds) {
    const Instant before = Clock::now();
    app.apply_voice_event(voice::event::Notice{"Listening…"});
    EXPECT_EQ(app.overlays->notice.text, "Listening…");
    ASSERT_TRUE(app.overlays->notice.expires_at);
    // The App reads the clock itself, so the deadline can only be bracketed by readings taken
    // before and after the call, each plus 4 s.
    EXPECT_GE(*app.overlays->notice.expires_at, before + 4s);
    EXPECT_LE(*app.overlays->notice.expires_at, Clock::now() + 4s);
}

}  // namespace
}  // namespace qarv::app
