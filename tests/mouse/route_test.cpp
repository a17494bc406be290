/*
 * Follows mouse events from the screen regions through the router to the code that acts on them.
 * Drawing registers regions and scrollbars; route() finds the one under the pointer, handles
 * wheels and scrollbars itself, and returns a target when dispatch() has more to do. A press
 * captures the pointer until a release or a cancel, so drags keep working outside the area where
 * they began. The transcript counts its scroll position from the bottom, whereas the other screens
 * tested here count from the top.
 */
#include "mouse/mouse.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "event_loop/app.hpp"
#include "selection/selection.hpp"
#include "server/process.hpp"
#include "approval/approval.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "startup/trust_folders.hpp"
#include "event_loop/view.hpp"
#include "config/config_edit.hpp"
#include "config/config_fields.hpp"
#include "config/config.hpp"
#include "subagents/subagents.hpp"
#include "support/fakes.hpp"
#include "support/subagent_fixture.hpp"
#include "tui/buffer.hpp"
#include "ui/config.hpp"

namespace qarv::mouse {
namespace {

using tui::MouseButton;
using tui::MouseEvent;
using tui::MouseKind;
using tui::Rect;

MouseEvent ev(MouseKind kind, std::uint16_t column, std::uint16_t row) { return {kind, MouseButton::Left, column, row}; }

// A 40x24 frame: the transcript on rows 0-19 with its bar in column 39, a
// toast over part of it, the composer below.
struct Screen {
    app::App app;
    explicit Screen(std::uint64_t total = 100, std::uint64_t viewport = 20, std::uint64_t position = 0) {
        draw(total, viewport, position);
    }
    void draw(std::uint64_t total, std::uint64_t viewport, std::uint64_t position) {
        auto& r = app.view->mouse.regions;
        // Cleared first because registrations pile up; the order below then runs from back to
        // front.
        r.clear();
        r.register_region(Rect(0, 0, 40, 24), ui::mouse::MouseTarget::Background);
        r.register_region(Rect(0, 0, 40, 20), ui::mouse::MouseTarget::Transcript);
        r.store_scrollbar(ui::mouse::MouseTarget::Transcript, Rect(39, 0, 1, 20), total, viewport, position);
        r.register_region(Rect(20, 2, 10, 3), ui::mouse::MouseTarget::Toast);
        // The composer starts at row 21 and the transcript ends at row 19, which leaves row 20 as
        // bare background for the tests to hit.
        r.register_region(Rect(0, 21, 40, 3), ui::mouse::MouseTarget::Composer);
        app.selection->regions[ui::selection::region::kDocument].area = Rect(0, 0, 39, 20);
    }
    std::optional<ui::mouse::MouseTarget> route(MouseKind kind, std::uint16_t column, std::uint16_t row) {
        // Qualified because this member hides the free function of the same name.
        return mouse::route(app, ev(kind, column, row));
    }
};

TEST(Regions, LaterRegistrationsWinAndBoundsSaturate) {
    Screen s;
    EXPECT_EQ(target_at(s.app, 25, 3), ui::mouse::MouseTarget::Toast);
    EXPECT_EQ(target_at(s.app, 19, 3), ui::mouse::MouseTarget::Transcript);
    EXPECT_EQ(target_at(s.app, 5, 20), ui::mouse::MouseTarget::Background);
    EXPECT_FALSE(target_at(s.app, 40, 3));  // x + width is outside
    EXPECT_EQ(s.route(MouseKind::Down, 25, 3), ui::mouse::MouseTarget::Toast);

    ui::mouse::Regions r;
    r.register_region(Rect(0, 0, 0, 5), ui::mouse::MouseTarget::Transcript);  // empty areas are not added
    EXPECT_TRUE(r.list().empty());
    // 65530 + 10 is 65540, more than 16 bits hold. A wrapped sum would be 4 and the region would
    // match no column; saturated at 65535, which is exclusive, it covers 65530 to 65534.
    tui::Rect edge;
    edge.x = 65530;
    edge.y = 0;
    edge.width = 10;  // past the last column: the sum saturates
    edge.height = 1;
    r.register_region(edge, ui::mouse::MouseTarget::Toast);
    EXPECT_EQ(r.target_at(65534, 0), ui::mouse::MouseTarget::Toast);
    EXPECT_FALSE(r.target_at(65535, 0));
    EXPECT_FALSE(r.target_at(65529, 0));
}

TEST(Route, WheelRowsSaturateAtBothEnds) {
    struct Case {
        MouseKind kind;
        utils::scroll::Row before;
        utils::scroll::Row after;
    };
    const utils::scroll::Row top = utils::scroll::kMaxRow;
    // One notch moves two rows, and up means a larger distance from the bottom. The step from
    // 65535 to 65537 shows that rows are wider than 16 bits, and that the router does not limit
    // them to the 100 rows drawn here.
    const std::vector<Case> cases = {
        {MouseKind::ScrollUp, 0, 2},          {MouseKind::ScrollUp, 65535, 65537}, {MouseKind::ScrollUp, top - 1, top},
        {MouseKind::ScrollUp, top, top},
        {MouseKind::ScrollDown, 10, 8},       {MouseKind::ScrollDown, 1, 0},       {MouseKind::ScrollDown, 0, 0},
    };
    for (const auto& c : cases) {
        Screen s;
        s.app.view->scroll_target = c.before;
        // An empty result means that the router has dealt with the event and nothing is left to
        // dispatch.
        EXPECT_FALSE(s.route(c.kind, 5, 5));
        EXPECT_EQ(s.app.view->scroll_target, c.after) << c.before;
        // The wheel over the background moves nothing.
        s.route(c.kind, 5, 22 - 2);
        EXPECT_EQ(s.app.view->scroll_target, c.after);
    }
}

TEST(Route, ThumbDragMovesTotalOverViewportRowsPerRowHalfToEven) {
    // 30 rows in a 20-row view: 1.5 rows per dragged row; 10 rows to scroll.
    Screen s(30, 20, 0);
    EXPECT_FALSE(s.route(MouseKind::Down, 39, 0));
    EXPECT_TRUE(s.app.view->mouse.is_dragging_scrollbar());
    // Each drag is measured from the press, not from the previous step: row 3 gives 4.5 -> 4,
    // where adding 3 rows to the 2 of row 1 would give 5. Row 19 asks for far more than the 10
    // rows there are, so it ends at the bottom, 0.
    struct Step {
        std::uint16_t row;
        std::uint16_t from_bottom;
    };
    // Rows 1, 3, 5: 1.5 -> 2, 4.5 -> 4, 7.5 -> 8 from the top.
    for (const Step& step : {Step{1, 8}, Step{3, 6}, Step{5, 2}, Step{19, 0}}) {
        EXPECT_FALSE(s.route(MouseKind::Drag, 10, step.row));  // the pointer may leave the bar
        EXPECT_EQ(s.app.view->scroll_target, step.from_bottom) << step.row;
        EXPECT_EQ(s.app.view->scroll_offset, step.from_bottom) << "no easing";
    }
    EXPECT_FALSE(s.route(MouseKind::Up, 10, 19));
    EXPECT_FALSE(s.app.view->mouse.capture);
    EXPECT_FALSE(s.app.view->mouse.thumb);

    // A bar with nothing to scroll moves nothing, dragged or paged.
    Screen fits(20, 20, 0);
    // A value other than zero, so that a stray write to the target would show.
    fits.app.view->scroll_target = 5;
    fits.route(MouseKind::Down, 39, 0);
    fits.route(MouseKind::Drag, 39, 12);
    EXPECT_EQ(fits.app.view->scroll_target, 5);
}

TEST(Route, TrackPagingPagesAtThePressThenAfterSixQuietTicksEveryTick) {
    // 100 rows in 20: the thumb is 4 rows; each page is 20 rows.
    Screen s(100, 20, 0);
    auto& a = s.app;
    // With the view at the top, the thumb covers rows 0 to 3, so row 15 is on the track below it.
    // The page is made at the press itself, without waiting for a tick.
    EXPECT_FALSE(s.route(MouseKind::Down, 39, 15));
    EXPECT_EQ(a.view->scroll_target, 60);  // position 20 of 80
    EXPECT_TRUE(is_track_paging(a));
    // These six ticks are the pause before repeating, so a short click moves one page and no more.
    for (int tick = 0; tick < 6; ++tick) {
        repeat_track_page(a);
        EXPECT_EQ(a.view->scroll_target, 60) << tick;
    }
    repeat_track_page(a);
    EXPECT_EQ(a.view->scroll_target, 40);
    repeat_track_page(a);
    EXPECT_EQ(a.view->scroll_target, 20);  // position 60: the thumb reaches row 15
    // At position 60 the thumb starts at row 60 * 16 / 80 = 12 and covers rows 12 to 15. It has
    // reached the pointer, so paging rests although the button is still down.
    EXPECT_FALSE(is_track_paging(a));
    repeat_track_page(a);
    EXPECT_EQ(a.view->scroll_target, 20) << "paused on the thumb";
    EXPECT_TRUE(a.view->mouse.track);
    // The pointer is below the thumb again, so paging resumes at the next tick; the six-tick pause
    // is not repeated.
    s.route(MouseKind::Drag, 39, 19);
    repeat_track_page(a);
    EXPECT_EQ(a.view->scroll_target, 0);
    s.route(MouseKind::Up, 39, 19);
    EXPECT_FALSE(a.view->mouse.track);
    EXPECT_FALSE(is_track_paging(a));

    // The bar going away ends a held track.
    Screen gone(100, 20, 0);
    gone.route(MouseKind::Down, 39, 15);
    // Stands for a redraw that no longer has the bar. The tick has to notice this, because no
    // release has come to end the hold.
    gone.app.view->mouse.regions.clear();
    repeat_track_page(gone.app);
    EXPECT_FALSE(gone.app.view->mouse.track);
}

TEST(Route, LostReleasesWheelsAndKeysEndCaptures) {
    Screen s;
    auto& a = s.app;
    // dispatch() needs a client, so this one is put together from an empty connection and default
    // senders; no server process is started.
    server::process::Client client(std::make_shared<server::process::Connection>(), server::process::WriterSender(),
                                   rt::Sender<server::process::Notification>());
    auto [loaded, loaded_rx] = rt::channel<config_fields::Loaded>(1);
    // Chains the two steps: route first, then dispatch if a target comes back. The selection drag
    // is started by dispatch, so route alone would not be enough here.
    auto press = [&](std::uint16_t col, std::uint16_t row) {
        auto e = ev(MouseKind::Down, col, row);
        if (auto t = mouse::route(a, e)) dispatch::dispatch(a, client, loaded, *t, e);
    };
    press(5, 5);
    ASSERT_EQ(a.selection->drag, ui::selection::state::Surface::Document);
    // A wheel notch keeps a selection drag.
    s.route(MouseKind::ScrollUp, 5, 5);
    EXPECT_EQ(a.view->mouse.capture, Capture::target(ui::mouse::MouseTarget::Transcript));
    EXPECT_EQ(a.selection->drag, ui::selection::state::Surface::Document);
    // A second press without a release first cancels the drag.
    s.route(MouseKind::Down, 5, 20);
    EXPECT_FALSE(a.selection->drag);
    EXPECT_EQ(a.view->mouse.capture, Capture::target(ui::mouse::MouseTarget::Background));

    // A wheel notch ends a thumb drag.
    s.route(MouseKind::Down, 39, 0);
    ASSERT_TRUE(a.view->mouse.is_dragging_scrollbar());
    // Unlike a selection, a thumb drag is tied to the position it started from. The wheel changes
    // that position, so the drag ends together with its capture.
    s.route(MouseKind::ScrollDown, 39, 0);
    EXPECT_FALSE(a.view->mouse.capture);
    EXPECT_FALSE(a.view->mouse.thumb);

    press(5, 5);
    cancel_capture(a);  // a key press, or the terminal losing focus
    EXPECT_FALSE(a.view->mouse.capture);
    EXPECT_FALSE(a.selection->drag);
}

TEST(Dispatch, TheSubagentPanelHoversPressesAndOpensRows) {
    app::App app;
    // A fixed clock keeps the outcome independent of how long the test runs.
    app.subagents->clock = [] { return subagents::Instant{}; };
    subagents::test::seed(app, {subagents::test::child_record("one"), subagents::test::child_record("two")});
    const auto l = [&]() -> subagents::list::ListState& { return app.subagents->list; };
    auto& regions = app.view->mouse.regions;
    regions.register_region(tui::Rect{0, 10, 40, 3}, ui::mouse::MouseTarget::SubagentList);
    regions.register_region(tui::Rect{0, 5, 40, 5}, ui::mouse::MouseTarget::Composer);
    // Nothing is drawn here, so the row hits are entered by hand. Index 0 is the main row, which
    // puts the children "one" and "two" at indexes 1 and 2, on screen rows 11 and 12.
    l().hits = {{0, 10, 40, 1, 0}, {0, 11, 40, 1, 1}, {0, 12, 40, 1, 2}};
    server::process::Client client(std::make_shared<server::process::Connection>(), server::process::WriterSender(),
                                   rt::Sender<server::process::Notification>());
    auto [loaded, loaded_rx] = rt::channel<config_fields::Loaded>(1);
    const auto send = [&](tui::MouseKind kind, std::uint16_t row) {
        const MouseEvent ev{kind, tui::MouseButton::Left, 3, row, tui::mods::kNone};
        if (auto target = route(app, ev)) dispatch::dispatch(app, client, loaded, *target, ev);
    };
    send(tui::MouseKind::Moved, 11);
    EXPECT_EQ(l().hover, subagents::list::RowKey::of("one"));
    send(tui::MouseKind::Moved, 10);
    EXPECT_EQ(l().hover, subagents::list::RowKey::main());
    send(tui::MouseKind::Moved, 6);  // onto the composer
    EXPECT_FALSE(l().hover);

    // A release on another row than the press selects nothing.
    send(tui::MouseKind::Down, 11);
    EXPECT_TRUE(l().focused);
    EXPECT_EQ(l().cursor, 1u);
    EXPECT_FALSE(app.view->app_focus);
    // The press was on "one" and the release is on "two", so nothing opens. The remembered press
    // is cleared all the same, or a later release could match it.
    send(tui::MouseKind::Up, 12);
    EXPECT_FALSE(app.subagents->viewed);
    EXPECT_FALSE(l().pressed);
    // Press and release on one row open it.
    send(tui::MouseKind::Down, 12);
    send(tui::MouseKind::Up, 12);
    EXPECT_EQ(app.subagents->viewed, "two");

    // A left press in the composer takes the focus back.
    app.subagents->viewed.reset();
    send(tui::MouseKind::Down, 6);
    EXPECT_FALSE(l().focused);
    EXPECT_TRUE(app.view->app_focus);
}

// A press on a drawn choice of the setting editor goes through the router to
// the editor, which saves it.
TEST(Dispatch, APressOnASettingChoiceSavesIt) {
    commands::testing::Fakes f;
    auto [loaded, loaded_rx] = rt::channel<config_fields::Loaded>(1);
    // The editor needs an open screen, a target layer and the field before it can be opened. The
    // current value "c" is the last choice, so saving the first one is a real change.
    f.app.config_screen->open = true;
    f.app.config_screen->targets = {"user-toml"};
    config_fields::ConfigField e;
    e.name = "x";
    e.path = "/x";
    e.kind = "enum";
    e.value = "c";
    e.enum_choices = {"a", "b", "c"};
    f.app.config_screen->fields = {e};
    config_edit::open(f.app, e);

    tui::Buffer buf(tui::Rect(0, 0, 100, 30));
    // Drawing is part of the path under test: it registers the editor's region and fills
    // choice_hits. Taking the coordinates from there keeps the test free of layout numbers.
    f.app.view->mouse.regions.clear();
    ui::config::draw(f.app.config_screen, f.app.view->mouse.regions, buf, buf.area());
    // Has to stop the test on failure, since front() on an empty list is undefined.
    ASSERT_FALSE(f.app.config_screen->edit->choice_hits.empty());
    const tui::Rect first = f.app.config_screen->edit->choice_hits.front().rect;
    MouseEvent press{MouseKind::Down, MouseButton::Left, first.x, first.y};
    auto target = route(f.app, press);
    ASSERT_EQ(target, ui::mouse::MouseTarget::SettingEditor);
    dispatch::dispatch(f.app, *f.client, loaded, *target, press);
    // Choosing a value saves and closes the editor in one press, with no separate confirmation.
    EXPECT_FALSE(f.app.config_screen->edit);
    std::vector<server::json::Json> writes;
    // Picks out the writes by method, so other requests do not disturb the count. The one write
    // must carry the pressed choice "a" and the layer set in targets.
    for (const auto& r : f.sent())
        if (r.method == "config/write") writes.push_back(r.params);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(server::json::to_compact(writes[0]["ops"]),
              R"([{"op":"set","path":"/x","value":"a","targetLayer":"user-toml"}])");
}

}  // namespace
}  // namespace qarv::mouse

namespace qarv::mouse {
namespace {

// A screen's panel with a 10-row bar over 40 rows: the wheel, a thumb drag and
// a track press move that screen's own offset, as its row of the screen table says.
TEST(Route, AScreensBarAndWheelMoveItsOwnOffset) {
    struct Case {
        const char* name;
        ui::mouse::MouseTarget target;
        std::function<void(app::App&)> prepare;
        std::function<std::size_t(const app::App&)> offset;
    };
    // The scroll limit is 30 in all rows but comes from different places: the approval has 40 rows
    // with 10 visible, the trust dialog is given the limit directly, and the picker sets no limit
    // of its own here.
    const std::vector<Case> cases = {
        {"approval", ui::mouse::MouseTarget::Approval,
         [](app::App& a) {
             a.approval->visible = true;
             a.approval->detail_total = 40;
             a.approval->detail_visible = 10;
         },
         [](const app::App& a) { return a.approval->detail_offset; }},
        {"trust dialog", ui::mouse::MouseTarget::TrustFolders,
         [](app::App& a) {
             a.trust_folders->is_open = true;
             a.trust_folders->max_scroll = 30;
         },
         [](const app::App& a) { return a.trust_folders->scroll; }},
        {"project picker", ui::mouse::MouseTarget::ProjectPicker, [](app::App& a) { a.project_picker->shown = true; },
         [](const app::App& a) { return a.project_picker->scroll; }},
    };
    for (const Case& c : cases) {
        app::App app;
        c.prepare(app);
        auto& r = app.view->mouse.regions;
        r.register_region(Rect(0, 0, 40, 24), ui::mouse::MouseTarget::Background);
        r.register_region(Rect(0, 10, 40, 12), c.target);
        // The bar covers rows 11 to 20 of column 38. It is stored for the same target as the
        // panel, which is how the router knows whose offset to move.
        r.store_scrollbar(c.target, Rect(38, 11, 1, 10), 40, 10, 0);

        // Here scrolling down raises the offset, because it counts from the top.
        route(app, ev(MouseKind::ScrollDown, 5, 12));
        EXPECT_EQ(c.offset(app), 2u) << c.name;
        route(app, ev(MouseKind::ScrollUp, 5, 12));
        EXPECT_EQ(c.offset(app), 0u) << c.name;

        // The thumb covers rows 11-13; a drag of two rows moves 2 * 40 / 10 rows.
        EXPECT_FALSE(route(app, ev(MouseKind::Down, 38, 11))) << c.name;
        EXPECT_TRUE(app.view->mouse.is_dragging_scrollbar()) << c.name;
        route(app, ev(MouseKind::Drag, 38, 13));
        EXPECT_EQ(c.offset(app), 8u) << c.name;
        // Row 30 lies below the frame, and the captured drag still follows it. 19 rows down would
        // be 19 * 4 = 76, which is cut to 40 - 10 = 30.
        route(app, ev(MouseKind::Drag, 38, 30));
        EXPECT_EQ(c.offset(app), 30u) << c.name << ": at most total - viewport";
        route(app, ev(MouseKind::Up, 38, 30));

        // A press on the track above the thumb pages one viewport up at once.
        r.store_scrollbar(c.target, Rect(38, 11, 1, 10), 40, 10, 30);
        EXPECT_FALSE(route(app, ev(MouseKind::Down, 38, 11))) << c.name;
        EXPECT_EQ(c.offset(app), 20u) << c.name;
        route(app, ev(MouseKind::Up, 38, 11));
    }
}

}  // namespace
}  // namespace qarv::mouse
