/*
 * Drives the model picker from the outside: runtime JSON goes in through apply_runtime, keys go
 * through input::handle_model_key, and PickerFakes records the requests so that the test can
 * answer them. A selection travels as config/write, then config/reload, then one event that
 * apply_event puts into the App. That order binds the tests too, since a reply needs a request
 * already sent and an outcome shows only once its event is applied. Row 0 is "Default" and the
 * listed models start at row 1.
 */
#include <gtest/gtest.h>

#include "config/picker_fakes.hpp"
#include "event_loop/app.hpp"
#include "config/model_picker.hpp"
#include "event_loop/view.hpp"

namespace qarv::config::testing {
namespace {

using model_picker::ModelOption;

// One runtime config with the picker state it must produce. `options` holds the model rows alone,
// without the "Default" row.
struct ModelRuntimeCase {
    const char* name;
    const char* config;  // the value at "/runtime/config"
    std::vector<ModelOption> options;
    // The display name when the default alias matches a listed model, else the alias as written:
    // "a" shows "A", while the unlisted "zz" shows "zz".
    std::string default_label;
};

// A bad entry is dropped by itself and does not spoil the list. Of the four entries in the
// skipping case, the first has no alias, the second has a number for one and the third is a bare
// string, so just "a" remains.
TEST(ModelPickerRuntime, ReadsTheListAndTheDefaultModel) {
    const std::vector<ModelRuntimeCase> cases = {
        {"no models", R"({"defaultModelAlias":"m1"})", {}, "m1"},
        {"models not an array", R"({"models":{"alias":"m1"}})", {}, ""},
        {"models without an alias are skipped",
         R"({"models":[{"displayName":"X"},{"alias":3},"m9",{"alias":"a","displayName":"A"}]})",
         {{"a", "A"}},
         ""},
        {"a missing display name shows the alias", R"({"models":[{"alias":"a"},{"alias":"b","displayName":7}]})",
         {{"a", "a"}, {"b", "b"}}, ""},
        {"an unmatched default shows itself", R"({"models":[{"alias":"a","displayName":"A"}],"defaultModelAlias":"zz"})",
         {{"a", "A"}}, "zz"},
        {"a matched default shows its name", R"({"models":[{"alias":"a","displayName":"A"}],"defaultModelAlias":"a"})",
         {{"a", "A"}}, "A"},
    };
    for (const auto& c : cases) {
        // A fresh App for each case, because apply_runtime leaves some picker state alone and
        // could carry it into the next case.
        app::App app;
        model_picker::apply_runtime(app, Json{{"runtime", {{"config", Json::parse(c.config)}}}});
        EXPECT_EQ(app.model_picker->options, c.options) << c.name;
        EXPECT_EQ(app.model_picker->default_label, c.default_label) << c.name;
        // The extra one is the "Default" row, which is there even when the list is empty: no
        // models count 1, two models count 3.
        EXPECT_EQ(model_picker::option_count(app.model_picker), c.options.size() + 1) << c.name;
    }
}

TEST(ModelPickerRuntime, ActiveModelAndPinAndWhatStays) {
    app::App app;
    model_picker::apply_runtime(app, picker_runtime());
    EXPECT_EQ(app.model_picker->active_alias, "m1");
    EXPECT_FALSE(app.model_picker->pinned);
    // Set by hand so that the checks below can tell whether apply_runtime touches what the user
    // controls.
    app.model_picker->selected = 2;
    app.model_picker->open = true;
    // Without "/runtime/config" nothing changes.
    model_picker::apply_runtime(app, Json::parse(R"({"runtime":{}})"));
    EXPECT_EQ(app.model_picker->options.size(), 2u);
    // A config that is not an object empties the list and unpins; the selection stays.
    model_picker::apply_runtime(app, Json::parse(R"({"runtime":{"config":5}})"));
    EXPECT_TRUE(app.model_picker->options.empty());
    EXPECT_EQ(app.model_picker->active_alias, "");
    EXPECT_EQ(app.model_picker->default_label, "");
    // Row 2 now lies past the empty list. apply_runtime does not clamp the selection, so whatever
    // acts on it has to check it against the list first.
    EXPECT_EQ(app.model_picker->selected, 2u);
    EXPECT_TRUE(app.model_picker->open);
}

// Covers the two separate answers about a row: where open puts the selection, and which row
// is_current marks. With m2 pinned both give row 2, as m1 is row 1.
TEST(ModelPickerOpen, OnThePinnedModelElseDefault) {
    PickerFakes f;
    auto runtime = picker_runtime();
    runtime["runtime"]["config"]["activeModelPinned"] = true;
    runtime["runtime"]["config"]["activeModel"]["alias"] = "m2";
    model_picker::apply_runtime(f.app, runtime);
    model_picker::open(f.app, *f.client);
    EXPECT_EQ(f.app.model_picker->selected, 2u);
    EXPECT_TRUE(model_picker::is_current(f.app.model_picker, 2));
    EXPECT_FALSE(model_picker::is_current(f.app.model_picker, 0));

    // Pinned to a model the list lacks: "Default", and no row carries the marker.
    runtime["runtime"]["config"]["activeModel"]["alias"] = "gone";
    model_picker::apply_runtime(f.app, runtime);
    // Opening again is what moves the selection from 2 to 0, since apply_runtime keeps it.
    model_picker::open(f.app, *f.client);
    EXPECT_EQ(f.app.model_picker->selected, 0u);
    for (std::size_t row = 0; row < 3; ++row) EXPECT_FALSE(model_picker::is_current(f.app.model_picker, row)) << row;

    // Not pinned: "Default" is current.
    runtime["runtime"]["config"]["activeModelPinned"] = false;
    model_picker::apply_runtime(f.app, runtime);
    // The alias is still "gone" here. Without the pin, row 0 is current even though the alias
    // matches no row.
    EXPECT_TRUE(model_picker::is_current(f.app.model_picker, 0));
}

TEST(ModelPickerKeys, StopsAtBothEndsAndEscCloses) {
    PickerFakes f;
    model_picker::apply_runtime(f.app, picker_runtime());
    model_picker::open(f.app, *f.client);
    auto& p = *f.app.model_picker;
    p.manual_scroll = true;
    input::handle_model_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Up));
    EXPECT_EQ(p.selected, 0u);
    EXPECT_FALSE(p.manual_scroll);  // a step follows the selection again
    // Four steps over three rows go 1, 2, 2, 2: the last row holds the selection instead of
    // wrapping to the top.
    for (int i = 0; i < 4; ++i) input::handle_model_key(f.app, *f.client, picker_char(U'j'));
    EXPECT_EQ(p.selected, 2u);
    input::handle_model_key(f.app, *f.client, picker_char(U'k'));
    EXPECT_EQ(p.selected, 1u);
    // A modified key is not the table's key.
    input::handle_model_key(f.app, *f.client, picker_press(tui::KeyCode::ch(U'j'), tui::mods::kControl));
    EXPECT_EQ(p.selected, 1u);
    input::handle_model_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Esc));
    EXPECT_FALSE(p.open);
    // Moving and closing stay local, so a request here would mean that one of these keys had
    // reached the selection path.
    EXPECT_TRUE(f.sent().empty());
}

TEST(ModelPickerSelect, WritesTheAliasThenReloads) {
    PickerFakes f;
    model_picker::apply_runtime(f.app, picker_runtime());
    model_picker::open(f.app, *f.client);
    input::handle_model_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Down));
    input::handle_model_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Enter));
    EXPECT_FALSE(f.app.model_picker->open);
    // The picker closes on Enter without waiting for a reply, while the task it started stays
    // counted.
    EXPECT_EQ(f.app.in_flight.count(), 1u);
    const auto* write = f.last("config/write");
    ASSERT_NE(write, nullptr);
    // The whole text is compared, so the order of the keys matters as well as their values. The
    // value "m1" comes from row 1, one step below "Default".
    EXPECT_EQ(write->params.dump(),
              R"({"sessionId":"s-1","ops":[{"op":"set","path":"/active_model","value":"m1","targetLayer":null}],)"
              R"("reason":"app-server config update","reloadRuntime":false})");
    // The reload follows a write that succeeded, so the write has to be answered before
    // config/reload can be looked up.
    f.reply("config/write", Json::parse(R"({"runtime":{"config":{}}})"));
    const auto* reload = f.last("config/reload");
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->params.dump(), R"({"sessionId":"s-1","reloadRuntime":true})");
    f.reply("config/reload", picker_runtime());
    auto ev = f.take(f.model_events);
    ASSERT_TRUE(ev);
    // Reloaded stands for both requests having succeeded. It is the outcome that adds the status
    // entry checked below; Updated adds none.
    ASSERT_TRUE(std::holds_alternative<model_picker::Reloaded>(ev->outcome));
    model_picker::apply_event(f.app, std::move(*ev));
    ASSERT_EQ(f.app.view->transcript.entries().size(), 1u);
    EXPECT_EQ(f.app.view->transcript.entries()[0].raw().value("message", ""),
              "Configuration reloaded (includes agent instructions and skills).");
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(ModelPickerSelect, DefaultWritesTheEmptyAlias) {
    PickerFakes f;
    model_picker::apply_runtime(f.app, picker_runtime());
    // picker_runtime is not pinned, so open lands on row 0 and selecting at once chooses
    // "Default".
    model_picker::open(f.app, *f.client);
    input::select_model(f.app, *f.client);
    const auto* write = f.last("config/write");
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->params["ops"][0]["value"], "");
}

// Nothing is written the user did not choose: no session, or a row past a
// list that shrank.
TEST(ModelPickerSelect, WritesNothingWithoutAChoiceOrSession) {
    {
        PickerFakes f;
        model_picker::apply_runtime(f.app, picker_runtime());
        model_picker::open(f.app, *f.client);
        // Row 2 is m2 while two models are listed. After the list shrinks to m1 the rows are 0 and
        // 1, and row 2 names nothing.
        f.app.model_picker->selected = 2;
        auto shrunk = picker_runtime();
        shrunk["runtime"]["config"]["models"] = Json::array({Json{{"alias", "m1"}}});
        model_picker::apply_runtime(f.app, shrunk);
        input::handle_model_key(f.app, *f.client, picker_press(tui::KeyCode::Type::Enter));
        EXPECT_FALSE(f.app.model_picker->open);
        EXPECT_TRUE(f.sent().empty());
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
    {
        // Row 0 is a valid choice here, which leaves the missing session as the one reason for not
        // writing.
        PickerFakes f(false);
        model_picker::apply_runtime(f.app, picker_runtime());
        model_picker::open(f.app, *f.client);
        input::select_model(f.app, *f.client);
        EXPECT_FALSE(f.app.model_picker->open);
        EXPECT_TRUE(f.sent().empty());
    }
}

// The write and the reload fail differently. Once the write has landed its own reply is good
// enough to apply, but a failed write leaves nothing to reload.
TEST(ModelPickerTask, AFailedReloadAppliesTheWriteAndAFailedWriteStops) {
    {
        PickerFakes f;
        model_picker::apply_runtime(f.app, picker_runtime());
        input::select_model(f.app, *f.client);
        // The theme key is absent from this shape in no other way than its value, "nord" against
        // "auto", which tells the write's reply from the runtime applied before.
        Json written = Json::parse(R"({"runtime":{"config":{"theme":"nord"}}})");
        f.reply("config/write", written);
        f.fail("config/reload", -32000, "no");
        auto ev = f.take(f.model_events);
        ASSERT_TRUE(ev);
        ASSERT_TRUE(std::holds_alternative<model_picker::Updated>(ev->outcome));
        model_picker::apply_event(f.app, std::move(*ev));
        EXPECT_EQ(f.app.runtime, written);
        EXPECT_TRUE(f.app.view->transcript.entries().empty());  // no status entry
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
    {
        PickerFakes f;
        // No runtime was applied, so the list is empty; the write still goes out because "Default"
        // needs no listed model.
        input::select_model(f.app, *f.client);
        f.fail("config/write", -32000, "bad");
        auto ev = f.take(f.model_events);
        ASSERT_TRUE(ev);
        const auto* failed = std::get_if<model_picker::Failed>(&ev->outcome);
        ASSERT_NE(failed, nullptr);
        // `failed` points into ev, so the toast is read before ev is moved into apply_event. The
        // text names the method that failed and leaves out the server's message "bad".
        EXPECT_EQ(failed->toast, "Failed to switch model: config/write failed");
        EXPECT_EQ(f.last("config/reload"), nullptr);
        model_picker::apply_event(f.app, std::move(*ev));
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
}

}  // namespace
}  // namespace qarv::config::testing
