// The voice settings dialog and the feedback bar on the real screen: the
// dialog's write and telemetry go out as the app-server expects, its warning
// and Ctrl+R's meet the missing capture, and the feedback question is asked,
// answered and recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::QarvSession;

// The read and write replies share this shape and differ only in the voice switch. The alias "m1"
// comes back later as the model in the rating's telemetry.
Json voice_e2e_runtime(bool voice) {
    return Json{{"config",
                 {{"activeModel", {{"alias", "m1"}, {"displayName", "Model One"}, {"thinking", "low"}}},
                  {"theme", "auto"},
                  {"voiceModeEnabled", voice}}},
                {"agents", Json::array()}};
}

// The texts of the toasts on screen, top to bottom: each box's rows behind
// its bar, joined by spaces where the text wrapped.
std::vector<std::string> voice_e2e_toasts(const qarv::test::PtyScreen& screen) {
    // The bar takes several bytes in UTF-8, so the text after it starts at `at + bar.size()`, not
    // at `at + 1`.
    const std::string bar = "▌";
    std::vector<std::string> out;
    std::string box;
    for (int r = 0; r < screen.rows(); ++r) {
        const std::string row = screen.row_text(r);
        // The rightmost bar counts, so anything drawn to the left of a toast in the same row is
        // ignored.
        const auto at = row.rfind(bar);
        std::string text = at == std::string::npos ? "" : row.substr(at + bar.size());
        // For a row of blanks find_first_not_of gives npos, and erase then clears the whole text.
        // Such a row ends a box just as a row without a bar does.
        text.erase(0, text.find_first_not_of(' '));
        if (!text.empty()) {
            // Rows "Voice capture is" and "not available" become "Voice capture is not available",
            // so callers can compare against the unwrapped sentence.
            box += (box.empty() ? "" : " ") + text;
        } else if (!box.empty()) {
            // std::exchange hands over the finished text and leaves `box` empty for the next
            // toast.
            out.push_back(std::exchange(box, {}));
        }
    }
    return out;
}

// The whole toast has to match. The text expected after Ctrl+R is also the tail of the warning
// shown after the dialog closes, so a substring search could be satisfied by the older toast.
bool voice_e2e_toast_shown(const qarv::test::PtyScreen& screen, const std::string& text) {
    const auto toasts = voice_e2e_toasts(screen);
    return std::find(toasts.begin(), toasts.end(), text) != toasts.end();
}

// Session "S" with transcription settings; every write turns voice mode on.
// The telemetry records sent under `name` (start-up sends its own).
std::vector<Json> voice_e2e_telemetry(const QarvSession& run, const std::string& name) {
    std::vector<Json> out;
    for (auto& p : run.sent_params("telemetry/record"))
        if (p["name"] == name) out.push_back(p);
    return out;
}

std::string voice_e2e_fixture() {
    // The runtime starts with voice off, so the dialog opens on "Off" and a single toggle leads to
    // "On". The question is shown whenever it is asked for, and its snooze of 5400 seconds is the
    // 90 minutes (5400 / 60) that the snooze test reads on screen.
    Json replies = Json::array({
        {{"method", "config/read"}, {"result", {{"config", {{"transcription", Json::object()}}}}}},
        {{"method", "runtime/read"}, {"result", {{"ready", true}, {"runtime", voice_e2e_runtime(false)}}}},
        {{"method", "config/write"}, {"result", {{"runtime", voice_e2e_runtime(true)}}}},
        {{"method", "telemetry/record"}, {"result", Json::object()}},
        {{"method", "feedback/shouldShow"}, {"result", {{"show", true}, {"snoozeDurationSeconds", 5400}}}},
        {{"method", "feedback/record"}, {"result", Json::object()}},
    });
    return Json{{"agent", {{"sessionId", "S"}}}, {"replies", replies}}.dump();
}

TEST(VoiceE2e, TheDialogWritesTheSwitchAndReportsIt) {
    QarvSession run(voice_e2e_fixture(), {}, {}, 160, 30);
    ASSERT_TRUE(run.wait_started()) << run.screen().screen_text();
    auto& screen = run.screen();
    ASSERT_TRUE(run.run_command("/voice", "/voice  Configure voice settings")) << run.screen().screen_text();
    ASSERT_TRUE(screen.wait_for_text("Voice Settings", 20s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("Voice settings opened...", 5s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("› Voice mode: Off", 5s));
    EXPECT_TRUE(screen.wait_for_text("  Narrator (experimental): Off", 5s));
    EXPECT_TRUE(screen.wait_for_text("↑↓/jk navigate  Space/Enter toggle  Esc exit", 5s));
    // Space toggles the marked row, which is "Voice mode" when the dialog opens.
    screen.send(" ");
    ASSERT_TRUE(screen.wait_for_text("› Voice mode: On", 20s)) << screen.screen_text();
    screen.send("\x1b");
    // The screen is wide enough for the toast to leave the message whole.
    ASSERT_TRUE(screen.wait_until(
        [&] {
            return screen.screen_text().find("Voice mode enabled. Press Ctrl+R to start recording.") !=
                       std::string::npos &&
                   voice_e2e_toast_shown(screen, "Audio setting saved, but audio is unavailable: Voice capture is "
                                                 "not available in this build.");
        },
        20s))
        << screen.screen_text() << run.record_text();
    // One toggle must give exactly one write; closing with Esc adds none.
    const auto writes = run.sent_params("config/write");
    ASSERT_EQ(writes.size(), 1u) << run.record_text();
    // The dump is compared as text and ordered_json keeps the order of keys, so a reordered field
    // fails here as well as a changed value.
    EXPECT_EQ(writes[0].dump(),
              R"({"sessionId":"S","ops":[{"op":"set","path":"/voice_mode_enabled","value":true,"targetLayer":null}],)"
              R"("reason":"app-server config update","reloadRuntime":false})");
    // The record may arrive after the toasts, so it is waited for before its first entry is read.
    ASSERT_TRUE(screen.wait_until(
        [&] { return !voice_e2e_telemetry(run, "qarv.voice_mode_toggled").empty(); }, 20s))
        << run.record_text();
    EXPECT_EQ(voice_e2e_telemetry(run, "qarv.voice_mode_toggled")[0].dump(),
              R"({"sessionId":"S","name":"qarv.voice_mode_toggled","properties":{"enabled":true},)"
              R"("correlateLastRequest":false})");

    screen.send("\x12");  // Ctrl+R
    EXPECT_TRUE(screen.wait_until(
        [&] { return voice_e2e_toast_shown(screen, "Voice capture is not available in this build."); }, 20s))
        << screen.screen_text();
}

// Starts a turn, waits for the question and gives it `key`.
void feedback_e2e_answer(QarvSession& run, const std::string& key) {
    // Both feedback tests go through here, and it leaves one "feedback/record" behind, so the
    // record of the answer is entry 1 for them.
    auto& screen = run.screen();
    screen.send("hello");
    screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("feedback/shouldShow"); }, 20s)) << run.record_text();
    // The one message just sent, "hello", is the 1 counted here.
    EXPECT_EQ(run.sent_params("feedback/shouldShow")[0].dump(), R"({"sessionId":"S","pendingUserMessages":1})");
    ASSERT_TRUE(screen.wait_for_text("How's your session with Qarv?  1: good  2: fine  3: bad  0: snooze", 20s))
        << screen.screen_text();
    EXPECT_EQ(run.sent_params("feedback/record")[0].dump(), R"({"sessionId":"S","action":"asked"})");
    // The key answers by itself, without Enter.
    screen.send(key);
}

TEST(FeedbackE2e, ASnoozeIsRecordedAndItsTextGoes) {
    QarvSession run(voice_e2e_fixture());
    ASSERT_TRUE(run.wait_started()) << run.screen().screen_text();
    auto& screen = run.screen();
    feedback_e2e_answer(run, "0");
    ASSERT_TRUE(screen.wait_for_text("Snoozed for 90 minutes. See you later!", 20s)) << screen.screen_text();
    // Two records are the "asked" one and the answer's own.
    ASSERT_TRUE(screen.wait_until([&] { return run.sent_params("feedback/record").size() == 2; }, 20s))
        << run.record_text();
    EXPECT_EQ(run.sent_params("feedback/record")[1].dump(), R"({"sessionId":"S","action":"snoozed"})");
    // The confirmation is temporary: it has to leave the screen without another key being sent.
    EXPECT_TRUE(screen.wait_until(
        [&] { return screen.screen_text().find("Snoozed for 90 minutes.") == std::string::npos; }, 20s))
        << screen.screen_text();
}

// The order matters to the checks: the rating's telemetry goes out before the "given" record, so
// once the second record is seen the telemetry can be read without a wait of its own.
TEST(FeedbackE2e, ARatingGoesToTelemetryThenToTheRecord) {
    QarvSession run(voice_e2e_fixture());
    ASSERT_TRUE(run.wait_started()) << run.screen().screen_text();
    auto& screen = run.screen();
    feedback_e2e_answer(run, "2");
    ASSERT_TRUE(screen.wait_for_text("Thank you for your feedback!", 20s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_until([&] { return run.sent_params("feedback/record").size() == 2; }, 20s))
        << run.record_text();
    const auto telemetry = voice_e2e_telemetry(run, "qarv.user_rating_feedback");
    ASSERT_EQ(telemetry.size(), 1u) << run.record_text();
    // The model is reported by its alias, not by the display name "Model One".
    EXPECT_EQ(telemetry[0]["properties"]["model"], "m1");
    // The rating is the number of the pressed key, sent as a number and not as the string "2".
    EXPECT_EQ(telemetry[0]["properties"]["rating"], 2);
    // Only the type is checked, so a new release number does not break the test.
    EXPECT_TRUE(telemetry[0]["properties"]["version"].is_string());
    EXPECT_EQ(telemetry[0]["correlateLastRequest"], true);
    EXPECT_EQ(run.sent_params("feedback/record")[1].dump(), R"({"sessionId":"S","action":"given"})");
}

}  // namespace
