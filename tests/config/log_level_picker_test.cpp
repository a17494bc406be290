/*
 * Covers the log level picker from opening to the reported result. Keys edit two drafts, a session
 * override and a configured level. Esc closes the picker, puts the drafts into the level chain at
 * once, shows a notice and, if there is a session and a configured level to save or remove, sends
 * config/write. The answer comes back as an event for apply_event, which restores the old
 * configured level on failure. The chain is reached through free functions and not through the
 * app, so tests set levels after building the fixture.
 */
#include <gtest/gtest.h>

#include "config/picker_fakes.hpp"
#include "event_loop/app.hpp"
#include "event_loop/overlays.hpp"
#include "config/log_level_picker.hpp"

namespace qarv::config::testing {
namespace {

namespace level = observability::level;
using tui::KeyCode;

struct LogLevelFakes : PickerFakes {
    explicit LogLevelFakes(bool with_session = true) : PickerFakes(with_session) {}
    void press(KeyCode code, std::uint8_t modifiers = tui::mods::kNone) {
        input::handle_log_level_key(app, *client, picker_press(code, modifiers));
    }
    void press(KeyCode::Type type) { press(KeyCode::of(type)); }
    // A missing notice reads as an empty string, so it fails a comparison instead of throwing.
    std::string notice() const { return app.overlays->notice.text.value_or(""); }
    LevelChainReset reset;
};

TEST(LogLevelPicker, OpensOnTheEffectiveLevelAndReportsNoChange) {
    LogLevelFakes f;
    log_level_picker::open(f.app, *f.client);
    EXPECT_TRUE(f.app.log_level_picker->open);
    // Later tests rely on this row order: INFO is 1, WARNING 2 and ERROR 3.
    EXPECT_EQ(f.app.log_level_picker->selected, 2u);  // WARNING
    f.press(KeyCode::Type::Esc);
    EXPECT_FALSE(f.app.log_level_picker->open);
    EXPECT_EQ(f.notice(), "Log level unchanged  (effective: WARNING)");
    EXPECT_TRUE(f.sent().empty());
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

// Nothing is changed in the picker, yet the level is written: Esc sends what the configured draft
// holds without asking whether it differs.
TEST(LogLevelPicker, AConfiguredLevelIsSentAgain) {
    LogLevelFakes f;
    level::set_config_log_level("INFO");
    log_level_picker::open(f.app, *f.client);
    f.press(KeyCode::Type::Esc);
    EXPECT_EQ(f.notice(), "config.toml → INFO  (effective: INFO)");
    const auto* write = f.last("config/write");
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->params.dump(),
              R"({"sessionId":"s-1","ops":[{"op":"set","path":"/log_level","value":"INFO","targetLayer":null}],)"
              R"("reason":"log level picker","reloadRuntime":false})");
    // The notice was already shown before this answer. Success leaves it as it is and ends the
    // in-flight request.
    f.reply("config/write", Json::object());
    auto ev = f.take(f.log_events);
    ASSERT_TRUE(ev);
    log_level_picker::apply_event(f.app, std::move(*ev));
    EXPECT_EQ(f.notice(), "config.toml → INFO  (effective: INFO)");
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

// Right, Enter on the configured level's row, Esc: the configured level is removed.
TEST(LogLevelPicker, TogglingTheConfiguredLevelRemovesIt) {
    LogLevelFakes f;
    level::set_config_log_level("INFO");
    log_level_picker::open(f.app, *f.client);
    EXPECT_EQ(f.app.log_level_picker->selected, 1u);
    // Moves to the configured level's badge, so that Enter acts on that draft and not on the
    // session override.
    f.press(KeyCode::Type::Right);
    f.press(KeyCode::Type::Enter);
    EXPECT_FALSE(f.app.log_level_picker->config_draft);
    f.press(KeyCode::Type::Esc);
    EXPECT_EQ(f.notice(), "config.toml cleared  (effective: WARNING)");
    EXPECT_FALSE(level::get_log_level_chain().config_level);
    const auto* write = f.last("config/write");
    ASSERT_NE(write, nullptr);
    // This remove has no value key, whereas the settings screen's reset sends "value":null.
    EXPECT_EQ(write->params["ops"].dump(), R"([{"op":"remove","path":"/log_level","targetLayer":null}])");
}

TEST(LogLevelPicker, EnterTwiceRestoresTheDraft) {
    LogLevelFakes f;
    log_level_picker::open(f.app, *f.client);
    auto& p = *f.app.log_level_picker;
    for (const char* badge : {"session", "config"}) {
        p.badge = badge;
        // Copies, because the drafts in p change under the keys that follow.
        const auto session = p.session_draft;
        const auto config = p.config_draft;
        f.press(KeyCode::ch(U'k'), tui::mods::kControl);  // modifiers do not matter here
        EXPECT_EQ(p.selected, 1u);
        f.press(KeyCode::Type::Enter);
        EXPECT_NE(std::make_pair(p.session_draft, p.config_draft), std::make_pair(session, config)) << badge;
        f.press(KeyCode::Type::Enter);
        EXPECT_EQ(p.session_draft, session) << badge;
        EXPECT_EQ(p.config_draft, config) << badge;
        // Back from row 1 to row 2, so the second badge starts where the first did.
        f.press(KeyCode::ch(U'j'));
    }
}

TEST(LogLevelPicker, StopsAtBothEndsAndTheMarkerFollowsTheDrafts) {
    LogLevelFakes f;
    log_level_picker::open(f.app, *f.client);
    auto& p = *f.app.log_level_picker;
    // Four steps up from row 2, and six down from row 0, are more than the list allows, so both
    // ends must hold: 0 and 4.
    for (int i = 0; i < 4; ++i) f.press(KeyCode::Type::Up);
    EXPECT_EQ(p.selected, 0u);
    for (int i = 0; i < 6; ++i) f.press(KeyCode::Type::Down);
    EXPECT_EQ(p.selected, 4u);
    p.config_draft = "ERROR";
    EXPECT_EQ(log_level_picker::draft_chain(p).effective, "ERROR");
    p.session_draft = "DEBUG";
    EXPECT_EQ(log_level_picker::draft_chain(p).effective, "DEBUG");
    // Once the session draft is gone, the environment's INFO wins over the configured ERROR.
    p.chain.env_level = "INFO";
    p.session_draft.reset();
    EXPECT_EQ(log_level_picker::draft_chain(p).effective, "INFO");
}

// Without a session nothing is written, and the report says so.
TEST(LogLevelPicker, WithoutASessionTheConfiguredPartIsNotSaved) {
    {
        LogLevelFakes f(false);
        log_level_picker::open(f.app, *f.client);
        f.press(KeyCode::Type::Up);  // INFO
        f.press(KeyCode::Type::Right);
        f.press(KeyCode::Type::Enter);
        f.press(KeyCode::Type::Esc);
        EXPECT_EQ(f.notice(), "config.toml → INFO (not saved)  (effective: INFO)");
        // The level takes effect in the chain even though it could not be saved.
        EXPECT_EQ(level::get_log_level_chain().config_level, "INFO");
        EXPECT_TRUE(f.sent().empty());
    }
    {
        // A fixture of its own, built after the first one has been destroyed.
        LogLevelFakes f(false);
        level::set_config_log_level("ERROR");
        log_level_picker::open(f.app, *f.client);
        // Works like Right. Enter on row 3, ERROR, then hits the level already configured and
        // clears it.
        f.press(KeyCode::ch(U'l'));
        f.app.log_level_picker->selected = 3;
        f.press(KeyCode::Type::Enter);
        f.press(KeyCode::Type::Esc);
        EXPECT_EQ(f.notice(), "config.toml cleared (not saved)  (effective: WARNING)");
        EXPECT_TRUE(f.sent().empty());
    }
}

TEST(LogLevelPicker, AFailedWriteRestoresTheConfiguredLevel) {
    LogLevelFakes f;
    level::set_config_log_level("ERROR");
    log_level_picker::open(f.app, *f.client);
    f.press(KeyCode::Type::Left);
    f.press(KeyCode::Type::Enter);  // session override ERROR
    f.press(KeyCode::Type::Right);
    f.press(KeyCode::Type::Up);     // WARNING
    f.press(KeyCode::Type::Enter);  // configured WARNING
    f.press(KeyCode::Type::Esc);
    EXPECT_EQ(f.notice(), "session override → ERROR  config.toml → WARNING  (effective: ERROR)");
    // Applied before any answer, which is why a failure has something to undo.
    EXPECT_EQ(level::get_log_level_chain().config_level, "WARNING");
    f.fail("config/write", -32000, "no");
    auto ev = f.take(f.log_events);
    ASSERT_TRUE(ev);
    // Puts back ERROR, the level configured before the picker opened, and does not merely clear
    // WARNING.
    log_level_picker::apply_event(f.app, std::move(*ev));
    EXPECT_EQ(f.notice(), "Failed to persist log level: config/write failed");
    const auto chain = level::get_log_level_chain();
    EXPECT_EQ(chain.config_level, "ERROR");
    EXPECT_EQ(chain.session_override, "ERROR");  // the override stays
    EXPECT_FALSE(f.app.log_level_picker->open);
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

}  // namespace
}  // namespace qarv::config::testing
