/*
 * Covers the thinking level picker: how runtime JSON fills its level list, how keys move over it,
 * and how a choice becomes config/write and then config/reload. The write addresses the active
 * model by alias inside a JSON pointer, so the alias is escaped first. The picker depends on the
 * model picker for that alias, which is why several tests fill in both.
 */
#include <gtest/gtest.h>

#include "config/picker_fakes.hpp"
#include "event_loop/app.hpp"
#include "config/thinking_picker.hpp"
#include "config/model_picker.hpp"
#include "event_loop/view.hpp"

namespace qarv::config::testing {
namespace {

// Builds a runtime that holds nothing but activeModel, given as JSON text so that a case can leave
// out or mistype single keys.
Json thinking_runtime(const char* active_model) {
    return Json{{"runtime", {{"config", {{"activeModel", Json::parse(active_model)}}}}}};
}

// The order of replacement matters: "~" has to become "~0" before "/" becomes "~1". The other way
// round, "a/b" would first turn into "a~1b" and then into "a~01b".
TEST(ThinkingPickerEscape, OneSegmentPerAlias) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b", "a~1b"}, {"a~b", "a~0b"}, {"~/", "~0~1"}, {"plain", "plain"}, {"", ""}};
    for (const auto& [alias, segment] : cases) EXPECT_EQ(input::escape_json_pointer(alias), segment) << alias;
}

TEST(ThinkingPickerRuntime, TheListChangesOnlyForANewNonEmptyList) {
    app::App app;
    auto& p = *app.thinking_picker;
    thinking_picker::apply_runtime(app, thinking_runtime(R"({"thinking":"high","thinkingLevels":["low","high"]})"));
    EXPECT_EQ(p.levels, (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(p.current, "high");
    EXPECT_EQ(p.selected, 1u);  // a new list highlights the level in force

    // Moves the highlight off "high", so that a list wrongly taken as new would be noticed when it
    // jumped back to row 1.
    p.selected = 0;
    const std::vector<std::pair<const char*, const char*>> keeping = {
        {"empty", R"({"thinkingLevels":[]})"},
        {"only non-strings", R"({"thinkingLevels":[1,null,{}]})"},
        {"not an array", R"({"thinkingLevels":"low"})"},
        {"absent", R"({})"},
        {"the same list", R"({"thinkingLevels":["low","high"]})"},
    };
    // The cases share one App, so each has to leave the state intact for the next. None of them
    // carries "thinking", and the current level survives that as well.
    for (const auto& [name, model] : keeping) {
        thinking_picker::apply_runtime(app, thinking_runtime(model));
        EXPECT_EQ(p.levels, (std::vector<std::string>{"low", "high"})) << name;
        EXPECT_EQ(p.selected, 0u) << name;
        EXPECT_EQ(p.current, "high") << name;
    }

    // A new list without the level in force highlights the first level.
    p.selected = 1;
    thinking_picker::apply_runtime(app, thinking_runtime(R"({"thinkingLevels":["a",2,"b","c"]})"));
    // The number 2 is dropped from the list. "high" is still the level in force but is not among
    // a, b and c, so the highlight goes from row 1 to row 0.
    EXPECT_EQ(p.levels, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.selected, 0u);
}

TEST(ThinkingPickerKeys, WrapsAroundAndDoesNothingWithoutLevels) {
    PickerFakes f;
    auto& p = *f.app.thinking_picker;
    p.levels = {"low", "medium", "high"};
    // A level outside the list, so open falls back to the first row.
    p.current = "nope";
    thinking_picker::open(f.app, *f.client);
    EXPECT_EQ(p.selected, 0u);
    input::handle_thinking_key(f.app, *f.client, picker_char(U'k'));
    // Up from row 0 of three goes to row 2, and Down from there returns to 0, unlike the model and
    // theme pickers, which stop at their ends.
    EXPECT_EQ(p.selected, 2u);
    input::handle_thinking_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Down));
    EXPECT_EQ(p.selected, 0u);
    input::handle_thinking_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Esc));
    EXPECT_FALSE(p.open);

    PickerFakes empty;
    // With an alias present, the empty level list is the one thing that keeps Enter from writing.
    empty.app.model_picker->active_alias = "m1";
    thinking_picker::open(empty.app, *empty.client);
    for (auto key : {tui::KeyCode::Type::Up, tui::KeyCode::Type::Down})
        input::handle_thinking_key(empty.app, *empty.client, picker_press(key));
    // With no levels there is no row to wrap to; a wrap taken modulo the level count would divide
    // by zero here.
    EXPECT_EQ(empty.app.thinking_picker->selected, 0u);
    input::handle_thinking_key(empty.app, *empty.client, picker_press(tui::KeyCode::Type::Enter));
    EXPECT_FALSE(empty.app.thinking_picker->open);
    EXPECT_TRUE(empty.sent().empty());
    EXPECT_EQ(empty.app.in_flight.count(), 0u);
}

// The write's path, then the reload; each failure is reported with the level.
TEST(ThinkingPickerTask, WritesReloadsAndReportsFailures) {
    struct ThinkingFailureCase {
        const char* failing;  // the method that fails; none: both succeed
        std::string text;
    };
    const std::vector<ThinkingFailureCase> cases = {
        {nullptr, ""},
        {"config/write", "Failed to apply: thinking high \u2014 config/write failed"},
        {"config/reload", "Failed to apply: thinking high \u2014 config/reload failed"},
    };
    for (const auto& c : cases) {
        PickerFakes f;
        model_picker::apply_runtime(f.app, picker_runtime());
        thinking_picker::apply_runtime(f.app, picker_runtime());
        // Set after apply_runtime, which would put "m1" back. The slash makes the escaping visible
        // in the path.
        f.app.model_picker->active_alias = "m/1";
        thinking_picker::open(f.app, *f.client);
        input::handle_thinking_key(f.app, *f.client, picker_char(U'j'));
        input::handle_thinking_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Enter));
        EXPECT_FALSE(f.app.thinking_picker->open);
        const auto* write = f.last("config/write");
        ASSERT_NE(write, nullptr);
        // In "m~11" the "~1" is the escaped slash and the last 1 belongs to the alias "m/1". The
        // value is "high" because open started on "low" and one step moved down.
        EXPECT_EQ(write->params["ops"][0].dump(),
                  R"({"op":"set","path":"/models/m~11/thinking","value":"high","targetLayer":null})");
        EXPECT_EQ(write->params["reason"], "app-server thinking update");
        if (c.failing && std::string(c.failing) == "config/write") {
            f.fail("config/write", -32000, "no");
            // A failed write ends the task, so no reload may follow.
            EXPECT_EQ(f.last("config/reload"), nullptr);
        } else {
            f.reply("config/write", Json::object());
            ASSERT_NE(f.last("config/reload"), nullptr);
            if (c.failing) {
                // Here a failed reload counts as a failure, whereas the model picker falls back to
                // the write's reply.
                f.fail("config/reload", -32000, "no");
            } else {
                auto reloaded = picker_runtime();
                // picker_runtime says "low", so the level "high" checked at the end has to be put
                // into the reload's reply.
                reloaded["runtime"]["config"]["activeModel"]["thinking"] = "high";
                f.reply("config/reload", reloaded);
            }
        }
        auto ev = f.take(f.thinking_events);
        ASSERT_TRUE(ev);
        thinking_picker::apply_event(f.app, std::move(*ev));
        ASSERT_EQ(f.app.view->transcript.entries().size(), 1u);
        const Json entry = f.app.view->transcript.entries()[0].raw().json();
        if (c.failing) {
            // A failure is reported as a transcript entry, so there is one entry whichever way the
            // task ends, and its role and text tell the cases apart.
            EXPECT_EQ(entry.value("role", ""), "command_error");
            EXPECT_EQ(entry["content"][0].value("text", ""), c.text);
        } else {
            EXPECT_EQ(entry.value("message", ""), "Configuration reloaded (includes agent instructions and skills).");
            EXPECT_EQ(f.app.thinking_picker->current, "high");
        }
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
}

}  // namespace
}  // namespace qarv::config::testing
