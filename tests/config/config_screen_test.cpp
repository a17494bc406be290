/*
 * Covers the settings screen: filtering and ranking, keys, resets, writes with their outcomes, and
 * taking in a fresh read. The state sits in app.config_screen, which tests fill through
 * apply_loaded or by hand. A write goes round in a ring: the request reaches the fake client, its
 * answer comes back as a model_picker event, and applying a successful event sends a new
 * config/fields/read. Tests must therefore answer first, then receive the event, then apply it
 * before looking for that read.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "config/config_issues.hpp"
#include "config/model_picker.hpp"
#include "event_loop/overlays.hpp"

namespace qarv::config {
namespace {

using commands::testing::Fakes;
using server::json::Json;
using tui::KeyCode;
using tui::KeyEvent;

ConfigField setting(std::string name, bool popular = false, std::string description = {}) {
    ConfigField f;
    // Must come before name is moved from on the next line, or the path would be built from a
    // moved-from string.
    f.path = "/" + name;
    f.name = std::move(name);
    f.popular = popular;
    f.description = std::move(description);
    return f;
}

std::vector<std::string> names(const ConfigScreen& s) {
    std::vector<std::string> out;
    for (const auto* f : filtered(s)) out.push_back(f->name);
    return out;
}

// The settings screen wired to a recording app-server.
struct ScreenFakes : Fakes {
    rt::Receiver<config_fields::Loaded> loaded_rx;
    // Write outcomes arrive here as model_picker events, so the write test reads this channel and
    // not loaded_rx.
    rt::Receiver<model_picker::Event> picker_rx;

    ScreenFakes() {
        auto [ltx, lrx] = rt::channel<config_fields::Loaded>(1);
        loaded = ltx;
        loaded_rx = std::move(lrx);
        auto [ptx, prx] = rt::channel<model_picker::Event>(1);
        app.model_picker->sender = ptx;
        picker_rx = std::move(prx);
    }
    void key(KeyEvent k) { handle_key(app, *client, loaded, k); }
    void key(KeyCode code, std::uint8_t mods = tui::mods::kNone) { key(KeyEvent{code, mods}); }
    // Opens the screen by setting the flag, without sending a read, so the recorded requests start
    // out empty.
    void show(std::vector<ConfigField> fields, std::vector<std::string> targets = {}) {
        app.config_screen->open = true;
        apply_loaded(app, {std::move(fields), std::move(targets)});
    }
};

// A filter of blanks counts as empty. The popular b and d come first, then a and c, each group in
// the order given.
TEST(ConfigFiltered, EmptyQueryPutsPopularFirstInServerOrder) {
    ConfigScreen s;
    s.fields = {setting("a"), setting("b", true), setting("c"), setting("d", true)};
    s.filter = "   ";
    EXPECT_EQ(names(s), (std::vector<std::string>{"b", "d", "a", "c"}));
    s.filter = "zzz";
    EXPECT_TRUE(filtered(s).empty());
}

TEST(ConfigRank, FiveMatchesWeighTheScoresSixGroupThem) {
    // The matches below point into this vector, so it must not grow or be moved while they are in
    // use.
    std::vector<ConfigField> f = {setting("p4", true), setting("u5"), setting("p5", true), setting("u6"),
                                  setting("x1"), setting("x2")};
    // Takes the matches by value because rank sorts them in place.
    auto order = [](std::vector<Match> m) {
        rank(m);
        std::vector<std::string> out;
        for (const auto& x : m) out.push_back(x.field->name);
        return out;
    };
    // 4 x 5 ties 5 x 4 and keeps the app-server's order; 5 x 5 beats 6 x 4.
    EXPECT_EQ(order({{&f[0], 4}, {&f[1], 5}}), (std::vector<std::string>{"p4", "u5"}));
    EXPECT_EQ(order({{&f[1], 5}, {&f[0], 4}}), (std::vector<std::string>{"u5", "p4"}));
    EXPECT_EQ(order({{&f[3], 6}, {&f[2], 5}}), (std::vector<std::string>{"p5", "u6"}));
    // Six matches: popular first whatever the scores, each group by score.
    EXPECT_EQ(order({{&f[4], 100}, {&f[3], 6}, {&f[0], 4}, {&f[1], 5}, {&f[5], 50}, {&f[2], 5}}),
              (std::vector<std::string>{"p5", "p4", "x1", "x2", "u6", "u5"}));
}

TEST(ConfigFiltered, DescriptionsMatchToo) {
    ConfigScreen s;
    s.fields = {setting("alpha", false, "turns the zebra on"), setting("beta")};
    // The word occurs only in alpha's description, and the blanks around it are not part of the
    // search.
    s.filter = " zebra ";
    EXPECT_EQ(names(s), (std::vector<std::string>{"alpha"}));
}

// A -toml ending turns into the word config, and a doubled one, as in user-toml-toml, leaves no
// trace. A name without a rule, such as session, is shown unchanged.
TEST(ConfigOriginLabel, LayerNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"admin", "your administrator"},
        {"default", "defaults"},
        {"overrides", "temporary"},
        {"environment", "env"},
        {"project-toml", "project config"},
        {"user-toml-toml", "user config"},
        {"session", "session"},
    };
    for (const auto& [layer, label] : cases) EXPECT_EQ(origin_label(layer), label) << layer;
}

TEST(ConfigKeys, FilterAndSelection) {
    ScreenFakes f;
    f.show({setting("a"), setting("b"), setting("c")});
    auto& s = *f.app.config_screen;
    f.key(KeyCode::of(KeyCode::Type::Down));
    // Down moved to 1, and PageDown stops at the last index, 2.
    f.key(KeyCode::of(KeyCode::Type::PageDown));
    EXPECT_EQ(s.selected, 2u);
    // Backspace on an empty filter still goes back to the top.
    s.scroll_pinned = true;
    f.key(KeyCode::of(KeyCode::Type::Backspace));
    EXPECT_EQ(s.selected, 0u);
    EXPECT_FALSE(s.scroll_pinned);
    f.key(KeyCode::of(KeyCode::Type::Up));
    EXPECT_EQ(s.selected, 0u);
    // Characters with Control or Alt, and Ctrl+Shift+R, type nothing and reset nothing.
    f.key(KeyCode::ch(U'x'), tui::mods::kAlt);
    f.key(KeyCode::ch(U'R'), tui::mods::kControl | tui::mods::kShift);
    f.key(KeyCode::ch(U'é'));
    f.key(KeyCode::ch(U'B'), tui::mods::kShift);
    EXPECT_EQ(s.filter, "éB");
    // Removes the B and leaves the two-byte é whole.
    f.key(KeyCode::of(KeyCode::Type::Backspace));
    EXPECT_EQ(s.filter, "é");
    handle_paste(f.app, "x\ny");
    EXPECT_EQ(s.filter, "éx\ny");
    EXPECT_TRUE(f.methods().empty());
    // Esc closes the screen even with Control held. It clears the filter but keeps the loaded
    // settings.
    f.key(KeyCode::of(KeyCode::Type::Esc), tui::mods::kControl);
    EXPECT_FALSE(s.open);
    EXPECT_TRUE(s.filter.empty());
    EXPECT_EQ(s.fields.size(), 3u);
}

// Sets by hand the flags that config_fields would derive from the layers. overridden is true
// whatever is passed, so callers should give at least one layer other than default.
ConfigField layered(std::string name, std::vector<std::pair<std::string, Json>> layers) {
    ConfigField f = setting(std::move(name));
    f.layer_values = std::move(layers);
    f.overridden = true;
    f.editable = f.layer_values.empty() || f.layer_values.front().first != "admin";
    return f;
}

TEST(ConfigReset, WritableLayersAreClearedOthersExplained) {
    ScreenFakes f;
    f.show({layered("x", {{"project-toml", 3}, {"default", 1}}), layered("y", {{"environment", 2}}),
            layered("z", {{"admin", 4}})},
           {"project-toml", "user-toml"});
    const auto ctrl_r = [&] { f.key(KeyCode::ch(U'r'), tui::mods::kControl); };
    // The first layer of x, project-toml, is one of the targets, so the setting is removed there;
    // its default entry causes no op.
    ctrl_r();
    const auto* sent = f.last("config/write");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(server::json::to_compact(sent->params),
              R"({"sessionId":"s-1","ops":[{"op":"remove","path":"/x","value":null,"targetLayer":"project-toml"}],)"
              R"("reason":"config screen reset","reloadRuntime":false})");

    f.key(KeyCode::of(KeyCode::Type::Down));
    ctrl_r();
    // Held by reference, so the size check after the administrator's setting also sees toasts
    // added later.
    const auto& toasts = f.app.overlays->toasts.toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.back().text, "'y' is pinned by env; nothing to clear.");
    EXPECT_EQ(toasts.back().level, app::ToastLevel::Info);

    // The administrator's setting: nothing at all.
    f.key(KeyCode::of(KeyCode::Type::Down));
    // z is not editable, so neither Ctrl+R nor Enter reacts: there is no toast, no editor and no
    // request.
    ctrl_r();
    f.key(KeyCode::of(KeyCode::Type::Enter));
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_FALSE(f.app.config_screen->edit);
    std::size_t writes = 0;
    // Each comparison adds 0 or 1, which counts the writes. Only the reset of x was sent.
    for (const auto& r : f.sent()) writes += r.method == "config/write";
    EXPECT_EQ(writes, 1u);
}

TEST(ConfigWriteTask, SuccessAppliesAndReadsAgainFailureShowsAToast) {
    ScreenFakes f;
    f.show({layered("x", {{"project-toml", 3}})}, {"project-toml"});
    write(f.app, *f.client, f.loaded, f.app.config_screen->fields[0], "set", 5, "project-toml");
    EXPECT_EQ(f.app.in_flight.count(), 1u);
    f.reply("config/write", Json::parse(R"({"runtime": {"config": {}}})"));
    // The answer surfaces as an event in the picker channel. Applying it brings the in-flight
    // count from 1 to 0 and sends the follow-up read.
    auto updated = f.picker_rx.try_recv();
    ASSERT_TRUE(updated);
    ASSERT_TRUE(std::holds_alternative<model_picker::Updated>(updated->outcome));
    model_picker::apply_event(f.app, std::move(*updated));
    EXPECT_EQ(f.app.in_flight.count(), 0u);
    const auto* read = f.last("config/fields/read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(server::json::to_compact(read->params), R"({"sessionId":"s-1"})");

    // That follow-up read is left unanswered, so fields[0] is still x.
    write(f.app, *f.client, f.loaded, f.app.config_screen->fields[0], "set", 6, "project-toml");
    f.fail("config/write", "boom", "no");
    auto failed = f.picker_rx.try_recv();
    ASSERT_TRUE(failed);
    const auto* outcome = std::get_if<model_picker::Failed>(&failed->outcome);
    ASSERT_NE(outcome, nullptr);
    // The toast names the path and a fixed phrase; the "boom" and "no" passed to fail do not
    // appear in it.
    EXPECT_EQ(outcome->toast, "Failed to save /x: config/write failed");
}

TEST(ConfigApplyLoaded, KeepsThePathAndRecordsVoiceChanges) {
    ScreenFakes f;
    auto voice = [](bool on) {
        ConfigField v = setting("voice_mode_enabled");
        v.value = on;
        return v;
    };
    // Uses open instead of show because it marks the screen as loading, and the app as not
    // settled, until settings are applied.
    open(f.app, *f.client, f.loaded);
    EXPECT_TRUE(f.app.config_screen->loading);
    EXPECT_FALSE(f.app.is_settled());
    apply_loaded(f.app, {{setting("a"), setting("b"), voice(false)}, {}});
    EXPECT_FALSE(f.app.config_screen->loading);
    EXPECT_TRUE(f.telemetry_names().empty());  // the first read after opening records nothing
    f.app.config_screen->selected = 1;

    // "b" moved to the front: it stays selected; the switch changed.
    apply_loaded(f.app, {{setting("b"), setting("a"), voice(true)}, {}});
    EXPECT_EQ(f.app.config_screen->selected, 0u);
    auto ev = f.telemetry.try_recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, "qarv.voice_mode_toggled");
    EXPECT_EQ(ev->properties.at("enabled"), Json(true));

    // The selected setting vanished: the index stays, limited to the list.
    f.app.config_screen->selected = 2;
    // The list now has two entries, so index 2 is cut to 1.
    apply_loaded(f.app, {{setting("c"), setting("d")}, {}});
    EXPECT_EQ(f.app.config_screen->selected, 1u);
}

TEST(ConfigDynamic, ModelAndThemeChoices) {
    app::App app;
    app.model_picker->options = {{"fast", "Fast One"}, {"big", "big"}};
    app.model_picker->default_label = "Fast One";
    ConfigField model = setting("active_model");
    // Planted to show that the picker's own label for big replaces one that is already there.
    model.value_labels["big"] = "old label";
    dynamic::apply_choices(app, model);
    EXPECT_EQ(model.kind, "enum");
    // The empty choice comes first and stands for the default model; the rest follow the order of
    // the options.
    EXPECT_EQ(model.enum_choices, (std::vector<std::string>{"", "fast", "big"}));
    EXPECT_EQ(model.value_labels.at(""), "default (currently Fast One)");
    EXPECT_EQ(model.value_labels.at("fast"), "Fast One");
    EXPECT_EQ(model.value_labels.at("big"), "big");

    ConfigField theme = setting("theme");
    dynamic::apply_choices(app, theme);
    EXPECT_EQ(theme.kind, "enum");
    // The number is fixed, so adding or removing a theme means changing it here too.
    ASSERT_EQ(theme.enum_choices.size(), 22u);
    EXPECT_EQ(theme.enum_choices.front(), "auto");
    EXPECT_EQ(theme.enum_choices.back(), "tokyo-night");
}

TEST(ConfigIssues, ToastsForIssuesAndWarnings) {
    app::App app;
    config_issues::show_config_issues(app, Json::parse(R"({"runtime": {
        "issues": [{"file": "a.toml", "message": "bad key"}, 5],
        "config": {"validationWarnings": ["careful", 3]}}})"));
    const auto& toasts = app.overlays->toasts.toasts();
    // The 5 among the issues still gives a toast, with an empty file and message around the
    // newline, while the 3 among the warnings is skipped: two issues and one warning make three.
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts[0].text, "a.toml\nbad key");
    EXPECT_EQ(toasts[1].text, "\n");
    EXPECT_EQ(toasts[2].text, "careful");
    for (const auto& t : toasts) {
        EXPECT_EQ(t.level, app::ToastLevel::Warning);
        EXPECT_EQ(t.lifetime, std::chrono::seconds(10));
    }
}

}  // namespace
}  // namespace qarv::config
