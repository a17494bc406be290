/*
 * Drives the voice settings dialog with key events and checks what one run leaves behind: the
 * config write, the telemetry record, the transcript and the toasts. A table of cases holds the
 * opening flags, the keys and the expected results, and one test loops over it with new fakes for
 * each case. Order matters within a case: the dialog opens, takes its keys and closes, then the
 * write is answered, and the resulting events must be applied before the effects of the reply can
 * be read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "config/voice_app.hpp"
#include "event_loop/helpers.hpp"
#include "tui/input.hpp"
#include "event_loop/overlays.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"

namespace qarv::config::testing {
namespace {

using server::json::Json;
using tui::KeyCode;
using T = tui::KeyCode::Type;

tui::KeyEvent voice_key(KeyCode code, std::uint8_t mods = tui::mods::kNone) { return {code, mods}; }
const tui::KeyEvent kVoiceSpace = voice_key(KeyCode::ch(U' '));
const tui::KeyEvent kVoiceEnter = voice_key(KeyCode::of(T::Enter));
const tui::KeyEvent kVoiceDown = voice_key(KeyCode::of(T::Down));
const tui::KeyEvent kVoiceEsc = voice_key(KeyCode::of(T::Esc));

// A write result whose runtime carries `voice` at voiceModeEnabled, or nothing there.
Json voice_reply(std::optional<bool> voice) {
    Json config = Json::object();
    // The key is left out rather than set to null, so a reply without the flag carries an empty
    // config object.
    if (voice) config["voiceModeEnabled"] = *voice;
    return Json{{"runtime", {{"config", config}}}};
}

// One run of the dialog: the flags it opens on, the keys, the write's outcome
// (none: nothing may be written), and what the transcript, the wire and the
// toasts then show.
struct VoiceDialogCase {
    const char* name;
    // False builds the fakes without a session; closing after a flip then reports "no session" and
    // sends no write.
    bool with_session = true;
    // Put into the voice state before the dialog opens, so the first Space asks for the opposite
    // value.
    bool enabled_before = false;
    std::vector<tui::KeyEvent> keys;
    std::optional<Json> expected_ops;      // none: no config/write
    std::function<void(commands::testing::Fakes&)> answer;  // replies to the write
    // None means that no telemetry record may be sent at all.
    std::optional<Json> telemetry;         // the toggled event's properties
    std::vector<std::string> added;        // texts after "Voice settings opened..."
    // Expected when a row was written as true and the write succeeded. The reply's own flag does
    // not matter: the narrator case is answered with false and still warns.
    bool toast = false;                    // the 15 s audio warning
};

// One expected operation. The ops are compared as whole JSON values, so targetLayer has to be
// present as null.
Json voice_op(const char* path, bool value) {
    return Json{{"op", "set"}, {"path", path}, {"value", value}, {"targetLayer", nullptr}};
}
std::function<void(commands::testing::Fakes&)> voice_answer(std::optional<bool> voice) {
    return [voice](commands::testing::Fakes& f) { f.reply("config/write", voice_reply(voice)); };
}

// The flag in the reply, not the value sent, decides the transcript line and the telemetry. "A
// reply without the flag" sends true like "voice mode on", yet expects neither of them.
std::vector<VoiceDialogCase> voice_dialog_cases() {
    // In the double flip, voice mode starts false, Space makes it true and Enter makes it false
    // again. Esc still writes false, because a touched row is sent even when it is back at its old
    // value. The reply then matches the old state, so no line is added.
    return {
        {"esc without a flip", true, false, {kVoiceEsc}, std::nullopt, nullptr, std::nullopt,
         {"Voice settings closed (no changes saved)."}},
        {"a row flipped twice sends its value from before", true, false, {kVoiceSpace, kVoiceEnter, kVoiceEsc},
         Json::array({voice_op("/voice_mode_enabled", false)}), voice_answer(false), std::nullopt, {}},
        {"narrator on alone", true, false, {kVoiceDown, kVoiceSpace, kVoiceEsc},
         Json::array({voice_op("/narrator_enabled", true)}), voice_answer(false), std::nullopt, {}, true},
        {"voice mode on", true, false, {kVoiceSpace, kVoiceEsc}, Json::array({voice_op("/voice_mode_enabled", true)}),
         voice_answer(true), Json{{"enabled", true}},
         {"Voice mode enabled. Press **Ctrl+R** to start recording."}, true},
        {"voice mode off", true, true, {kVoiceSpace, kVoiceEsc}, Json::array({voice_op("/voice_mode_enabled", false)}),
         voice_answer(false), Json{{"enabled", false}}, {"Voice mode disabled."}},
        {"a reply without the flag", true, false, {kVoiceSpace, kVoiceEsc},
         Json::array({voice_op("/voice_mode_enabled", true)}), voice_answer(std::nullopt), std::nullopt, {}, true},
        {"a failed write", true, false, {kVoiceSpace, kVoiceEsc}, Json::array({voice_op("/voice_mode_enabled", true)}),
         [](commands::testing::Fakes& f) { f.fail("config/write", -32000, "refused"); }, std::nullopt,
         {"Failed to apply: voice settings — config/write failed"}},
        {"no session", false, false, {kVoiceSpace, kVoiceEsc}, std::nullopt, nullptr, std::nullopt,
         {"Failed to apply: voice settings — no session"}},
        {"ctrl and alt keys do nothing", true, false,
         {voice_key(KeyCode::ch(U' '), tui::mods::kControl), voice_key(KeyCode::of(T::Enter), tui::mods::kAlt),
          voice_key(KeyCode::of(T::Down), tui::mods::kControl), kVoiceEsc},
         std::nullopt, nullptr, std::nullopt, {"Voice settings closed (no changes saved)."}},
    };
}

TEST(VoiceDialog, EscWritesTheFlippedRowsAndReportsTheOutcome) {
    for (const auto& c : voice_dialog_cases()) {
        SCOPED_TRACE(c.name);
        commands::testing::Fakes f(c.with_session);
        f.app.voice->enabled = c.enabled_before;
        voice_app::open(f.app, *f.client);
        ASSERT_TRUE(f.app.voice->dialog.open);
        for (const auto& k : c.keys) voice_app::handle_key(f.app, *f.client, k);
        // Each key list ends in Esc, and the dialog must be closed at this point, before the write
        // has been answered.
        EXPECT_FALSE(f.app.voice->dialog.open);

        const auto* write = f.last("config/write");
        // Fatal on a mismatch, because the block below dereferences expected_ops whenever a write
        // exists.
        ASSERT_EQ(write != nullptr, c.expected_ops.has_value());
        if (write) {
            EXPECT_EQ(write->params["ops"], *c.expected_ops);
            EXPECT_EQ(write->params["reason"], "app-server config update");
            c.answer(f);
            // The reply has no effect until its events are applied, so this has to come before the
            // telemetry, transcript and toast checks.
            for (auto& ev : f.take_events()) event_loop::helpers::apply_command(f.app, *f.client, std::move(ev));
        }
        const auto* telemetry = f.last("telemetry/record");
        ASSERT_EQ(telemetry != nullptr, c.telemetry.has_value());
        if (telemetry) {
            EXPECT_EQ(telemetry->params["name"], "qarv.voice_mode_toggled");
            EXPECT_EQ(telemetry->params["properties"], *c.telemetry);
            EXPECT_EQ(telemetry->params["correlateLastRequest"], false);
        }
        std::vector<std::string> texts;
        // Starts at 1 because entry 0 is the opening line, which is checked separately.
        for (std::size_t i = 1; i < f.app.view->transcript.entries().size(); ++i) texts.push_back(f.text_at(i));
        EXPECT_EQ(f.text_at(0), "Voice settings opened...");
        EXPECT_EQ(texts, c.added);
        const auto& toasts = f.app.overlays->toasts.toasts();
        // Fatal, since toasts[0] is read next when a toast is expected.
        ASSERT_EQ(toasts.size(), c.toast ? 1u : 0u);
        if (c.toast) {
            EXPECT_EQ(toasts[0].text,
                      "Audio setting saved, but audio is unavailable: Voice capture is not available in this build.");
            EXPECT_EQ(toasts[0].level, app::ToastLevel::Warning);
            EXPECT_EQ(toasts[0].lifetime, std::chrono::seconds(15));
        }
        // Nothing may stay counted as in flight, whether the write succeeded, failed or was not
        // sent.
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
}

}  // namespace
}  // namespace qarv::config::testing
