/*
 * Exercises the settings editor from parsing typed text to the write request it sends. A table
 * drives parse_value alone; later tests open an editor on app.config_screen, feed it keys, pastes,
 * wheel steps or a resize, then read back its text, cursor, target and error, or the config/write
 * requests recorded by the fake client. Keys enter through config::handle_key, the settings
 * screen's own entry point, so its handover to an open editor is covered too. An editor must be
 * open before the edit() helper is used, because it dereferences without a check.
 */
#include "config/config_edit.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "config/config.hpp"
#include "event_loop/keys.hpp"
#include "event_loop/view.hpp"

namespace qarv::config_edit {
namespace {

using commands::testing::Fakes;
using tui::KeyCode;
using tui::KeyEvent;
using Type = tui::KeyCode::Type;

struct ParseCase {
    const char* kind;
    const char* text;
    std::optional<const char*> value;  // compact JSON; none: the message below
    const char* error = "";
};

// Numbers tolerate blanks around them, while bool refuses " True" and enum keeps its blanks as
// typed. 9223372036854775808 is one above the largest signed 64-bit integer and is refused, though
// the smallest one parses. A float given as "3" stays 3 and does not become 3.0. List lines are
// trimmed and blank ones dropped.
TEST(ConfigEditParseValue, ByKind) {
    const ParseCase cases[] = {
        {"int", " +42 ", "42"},
        {"int", "-7", "-7"},
        {"int", "-9223372036854775808", "-9223372036854775808"},
        {"int", "1.5", std::nullopt, "Expected an integer"},
        {"int", "-", std::nullopt, "Expected an integer"},
        {"int", "", std::nullopt, "Expected an integer"},
        {"int", "9223372036854775808", std::nullopt, "Expected an integer"},
        {"int", "1\n2", std::nullopt, "Expected an integer"},
        {"float", "1e3", "1000.0"},
        {"float", " -0.5 ", "-0.5"},
        {"float", "3", "3"},
        {"float", "true", std::nullopt, "Expected a number"},
        {"float", "1 2", std::nullopt, "Expected a number"},
        {"float", "fast", std::nullopt, "Expected a number"},
        {"bool", "True", "true"},
        {"bool", "False", "false"},
        {"bool", " True", std::nullopt, "Expected True or False"},
        {"complex", R"("bare")", R"("bare")"},
        {"complex", "{\n  \"a\": 1\n}", R"({"a":1})"},
        {"complex", "{} x", std::nullopt, "Expected valid JSON"},
        {"list", "  one \n\n\ttwo\r\n", R"(["one","two"])"},
        {"list", "", "[]"},
        {"enum", " as typed ", R"(" as typed ")"},
        {"path", "", R"("")"},
    };
    for (const auto& c : cases) {
        const auto got = parse_value(c.kind, c.text);
        if (c.value) {
            // The streamed got.error() is evaluated only when the assertion fails, so it is not
            // read from a successful result. ASSERT rather than EXPECT keeps the next line from
            // dereferencing a failed one.
            ASSERT_TRUE(got) << c.kind << " " << c.text << ": " << got.error();
            EXPECT_EQ(server::json::to_compact(*got), *c.value) << c.kind << " " << c.text;
        } else {
            ASSERT_FALSE(got) << c.kind << " " << c.text;
            EXPECT_EQ(got.error(), c.error) << c.kind << " " << c.text;
        }
    }
}

// Builds the least a test needs. The fixed path /x is what the expected write op further down
// names; choices and layers are added by the tests that use them.
ConfigField setting(std::string kind, Json value) {
    ConfigField f;
    f.name = "x";
    f.path = "/x";
    f.kind = std::move(kind);
    f.value = std::move(value);
    return f;
}

// A null bool opens as False, an enum value that is not among the choices opens on the first
// choice, and a list shows its string items one per line, leaving out the number 1. Each open
// replaces the editor before it, so nothing is closed in between.
TEST(ConfigEditOpen, InitialTextAndTarget) {
    app::App app;
    app.config_screen->targets = {"project-toml", "user-toml"};
    open(app, setting("bool", nullptr));
    EXPECT_EQ(app.config_screen->edit->text, "False");
    ConfigField e = setting("enum", "gone");
    e.enum_choices = {"a", "b"};
    open(app, e);
    EXPECT_EQ(app.config_screen->edit->text, "a");
    open(app, setting("list", Json::parse(R"(["a", 1, "b"])")));
    EXPECT_EQ(app.config_screen->edit->text, "a\nb");
    // The caret starts behind the last character: "a\nb" is three characters long.
    EXPECT_EQ(app.config_screen->edit->cursor, 3u);
    open(app, setting("complex", Json::parse(R"({"a": [1]})")));
    EXPECT_EQ(app.config_screen->edit->text, "{\n  \"a\": [\n    1\n  ]\n}");

    ConfigField layered = setting("int", 3);
    layered.layer_values = {{"environment", 3}, {"user-toml", 2}};
    // The result is an index into targets. The environment layer is not a target, so user-toml
    // decides and gives 1; with only a default layer nothing matches and the index falls back to
    // 0.
    EXPECT_EQ(default_target(layered, app.config_screen->targets), 1u);
    layered.layer_values = {{"default", 1}};
    EXPECT_EQ(default_target(layered, app.config_screen->targets), 0u);
}

// An open editor over the settings screen, wired to a recording app-server.
struct EditorFakes : Fakes {
    rt::Receiver<config_fields::Loaded> loaded_rx;
    EditorFakes() {
        auto [ltx, lrx] = rt::channel<config_fields::Loaded>(1);
        loaded = ltx;
        loaded_rx = std::move(lrx);
        // Esc in the editor must leave this flag set, which the choices test checks.
        app.config_screen->open = true;
    }
    ConfigEdit& edit() { return *app.config_screen->edit; }
    void key(KeyCode code, std::uint8_t mods = tui::mods::kNone) {
        config::handle_key(app, *client, loaded, KeyEvent{code, mods});
    }
    // Sends one key per byte, so it suits ASCII only; a multi-byte UTF-8 character would arrive as
    // several wrong keys.
    void type(std::string_view text) {
        for (char c : text) key(KeyCode::ch(static_cast<char32_t>(c)));
    }
    // Rebuilt from the whole record at each call, so earlier saves stay in the list and a second
    // save is found at index 1.
    std::vector<Json> writes() {
        std::vector<Json> out;
        for (const auto& r : sent())
            if (r.method == "config/write") out.push_back(r.params);
        return out;
    }
};

// With choices, j, k and the arrows step through them whether or not Control or Alt is held, and
// stop at the ends instead of wrapping. From b: Ctrl+J gives c, Down stays on c, Alt+K gives b, k
// gives a and Up stays on a.
TEST(ConfigEditKeys, ChoicesMoveWithModifiersAndNeverType) {
    EditorFakes f;
    ConfigField e = setting("enum", "b");
    e.enum_choices = {"a", "b", "c"};
    open(f.app, e);
    f.key(KeyCode::ch(U'j'), tui::mods::kControl);
    EXPECT_EQ(f.edit().text, "c");
    f.key(KeyCode::of(Type::Down));
    EXPECT_EQ(f.edit().text, "c");
    f.key(KeyCode::ch(U'k'), tui::mods::kAlt);
    f.key(KeyCode::ch(U'k'));
    f.key(KeyCode::of(Type::Up));
    EXPECT_EQ(f.edit().text, "a");
    f.key(KeyCode::ch(U'z'));
    paste(f.app, "zz");
    EXPECT_EQ(f.edit().text, "a");
    EXPECT_TRUE(f.writes().empty());
    // Esc drops the editor alone; a second layer, the settings screen, stays.
    f.key(KeyCode::of(Type::Esc));
    EXPECT_FALSE(f.app.config_screen->edit);
    EXPECT_TRUE(f.app.config_screen->open);
}

TEST(ConfigEditKeys, TabCyclesTargetsAndSavesGoThere) {
    EditorFakes f;
    f.app.config_screen->targets = {"a-toml", "b-toml", "c-toml"};
    open(f.app, setting("text", "v"));
    std::vector<std::size_t> seen{f.edit().target};
    // Three Tabs from index 0 visit 1 and 2 and wrap to 0. The fourth, after the loop, moves to 1,
    // which is why the save names b-toml.
    for (int i = 0; i < 3; ++i) {
        f.key(KeyCode::of(Type::Tab));
        seen.push_back(f.edit().target);
    }
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 0}));
    f.key(KeyCode::of(Type::Tab));
    f.key(KeyCode::of(Type::Enter));
    // The editor closes when the save is sent; no reply has been given yet.
    EXPECT_FALSE(f.app.config_screen->edit);
    auto writes = f.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(server::json::to_compact(writes[0]["ops"]),
              R"([{"op":"set","path":"/x","value":"v","targetLayer":"b-toml"}])");
    EXPECT_EQ(writes[0]["reason"], "config screen edit");

    // No targets: Tab does nothing and the save names the empty layer.
    f.app.config_screen->targets.clear();
    open(f.app, setting("text", "w"));
    f.key(KeyCode::of(Type::Tab));
    EXPECT_EQ(f.edit().target, 0u);
    f.key(KeyCode::of(Type::Enter));
    writes = f.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1]["ops"][0]["targetLayer"], "");
}

// Enter is taken by the line break here, so saving needs Ctrl+S. The editor keeps "a\n b " as
// typed, and the trimming to ["a","b"] shows only in the value sent.
TEST(ConfigEditKeys, ListEnterBreaksTheLineCtrlSSaves) {
    EditorFakes f;
    open(f.app, setting("list", Json::array()));
    f.type("a");
    f.key(KeyCode::of(Type::Enter));
    f.type(" b ");
    EXPECT_EQ(f.edit().text, "a\n b ");
    EXPECT_TRUE(f.writes().empty());
    f.key(KeyCode::ch(U's'), tui::mods::kControl);
    auto writes = f.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(server::json::to_compact(writes[0]["ops"][0]["value"]), R"(["a","b"])");
}

TEST(ConfigEditKeys, RefusedSaveKeepsTheTextUntilTheNextEdit) {
    EditorFakes f;
    open(f.app, setting("int", 8));
    f.key(KeyCode::of(Type::Backspace));
    // A paste keeps its newline even in a single-line editor, so the bad text stays visible and is
    // refused only on saving.
    paste(f.app, "1\n2");
    EXPECT_EQ(f.edit().text, "1\n2");
    f.key(KeyCode::of(Type::Enter));
    ASSERT_TRUE(f.app.config_screen->edit);
    EXPECT_EQ(f.edit().error, "Expected an integer");
    EXPECT_EQ(f.edit().text, "1\n2");
    EXPECT_TRUE(f.writes().empty());
    // A caret move keeps the message; a deletion clears it.
    f.key(KeyCode::of(Type::Left));
    EXPECT_TRUE(f.edit().error);
    // Left put the caret between the newline and the 2, so this deletes the newline and leaves
    // "12".
    f.key(KeyCode::of(Type::Backspace));
    EXPECT_FALSE(f.edit().error);
    // Ctrl+J breaks no line in a single-line editor.
    f.key(KeyCode::ch(U'j'), tui::mods::kControl);
    EXPECT_EQ(f.edit().text, "12");
}

TEST(ConfigEditKeys, MultiLineUpAndDownFollowTheDrawnWidth) {
    EditorFakes f;
    open(f.app, setting("list", Json::parse(R"(["abc", "de"])")));
    f.key(KeyCode::of(Type::Up));
    EXPECT_EQ(f.edit().cursor, 6u);  // not drawn yet: stays
    // Set by hand in place of drawing. The text is "abc\nde" with the caret at its end, offset 6,
    // column 2 of the second row. Up keeps the column and lands on offset 2; the next Up has no
    // row above and goes to 0.
    f.edit().input_width = 20;
    f.key(KeyCode::of(Type::Up));
    EXPECT_EQ(f.edit().cursor, 2u);
    f.key(KeyCode::of(Type::Up));
    EXPECT_EQ(f.edit().cursor, 0u);
    // With Control, End and Home go to the ends of the whole text: Home passes the second row's
    // start at 4 and reaches 0.
    f.key(KeyCode::of(Type::End), tui::mods::kControl);
    EXPECT_EQ(f.edit().cursor, 6u);
    f.key(KeyCode::of(Type::Home), tui::mods::kControl);
    EXPECT_EQ(f.edit().cursor, 0u);
}

TEST(ConfigEditPointer, WheelMovesTheChoice) {
    EditorFakes f;
    f.app.config_screen->targets = {"user-toml"};
    ConfigField e = setting("enum", "c");
    e.enum_choices = {"a", "b", "c"};
    f.app.config_screen->fields = {e};
    open(f.app, e);
    // The editor opens on the last choice, so a step of 1 has nowhere to go and leaves c; a step
    // of -1 moves to b.
    wheel(f.app, 1);
    EXPECT_EQ(f.edit().text, "c");
    wheel(f.app, -1);
    EXPECT_EQ(f.edit().text, "b");
    EXPECT_TRUE(f.writes().empty());
}

TEST(ConfigEditResize, ForgetsTheDrawnWidth) {
    EditorFakes f;
    open(f.app, setting("list", Json::array()));
    f.edit().input_width = 40;
    // A width from before the resize would let Up and Down follow rows that are no longer drawn
    // that way. Once it is cleared they leave the caret alone, as in the undrawn case above, until
    // a width is set again.
    event_loop::keys::handle_input_event(f.app, *f.client, f.loaded, tui::Event{tui::Resize{80, 24}}, false);
    EXPECT_FALSE(f.edit().input_width);
}

}  // namespace
}  // namespace qarv::config_edit
