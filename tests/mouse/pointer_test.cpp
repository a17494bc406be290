/*
 * Checks which pointer shape the app wants and when it is written to the terminal. Mouse events go
 * through the router, which records the hover position and any drag; shape() derives the wanted
 * shape from that state, and sync() writes it when it differs from the last one. A drag in
 * progress outranks whatever lies under the pointer.
 */
#include "mouse/pointer.hpp"

#include <gtest/gtest.h>

#include "event_loop/app.hpp"
#include "selection/selection.hpp"
#include "terminal/osc_out.hpp"
#include "event_loop/view.hpp"

namespace qarv::pointer {
namespace {

using ui::mouse::MouseTarget;
using tui::MouseButton;
using tui::MouseKind;
using tui::Rect;

// The transcript on rows 0-19 (bar in column 39) with a link on row 3,
// columns 5-14; a toast; the composer on rows 20-23.
struct Screen {
    app::App app;
    std::string written;
    Screen() {
        // Registered from back to front, because a later region wins where two overlap.
        auto& r = app.view->mouse.regions;
        r.register_region(Rect(0, 0, 40, 24), MouseTarget::Background);
        r.register_region(Rect(0, 0, 40, 20), MouseTarget::Transcript);
        r.store_scrollbar(MouseTarget::Transcript, Rect(39, 0, 1, 20), 100, 20, 0);
        r.register_region(Rect(25, 10, 10, 2), MouseTarget::Toast);
        r.register_region(Rect(0, 20, 40, 4), MouseTarget::Composer);
        app.view->composer_rect = Rect(0, 20, 40, 4);
        app.view->links = {{"https://example.com", ui::transcript::LinkKind::Web, {{3, 5, 10}}}};
        app.selection->regions[ui::selection::region::kDocument].area = Rect(0, 0, 39, 20);
        // The writer captures this, so a Screen must not be copied or moved, and the destructor
        // has to detach the writer before the string goes away.
        osc_out::set_writer([this](std::string_view b) { written += b; });
    }
    ~Screen() { osc_out::set_writer({}); }
    void event(MouseKind kind, std::uint16_t col, std::uint16_t row) {
        mouse::route(app, {kind, MouseButton::Left, col, row});
    }
    void move(std::uint16_t col, std::uint16_t row) { event(MouseKind::Moved, col, row); }
};

TEST(Pointer, ShapeUnderTheHoverPosition) {
    Screen s;
    EXPECT_EQ(shape(s.app), Shape::Default) << "no move yet";
    struct Case {
        std::uint16_t col;
        std::uint16_t row;
        Shape shape;
    };
    // The link starts at column 5 and is 10 wide, so 14 is its last column and 15 is already
    // outside.
    const std::vector<Case> cases = {
        {5, 3, Shape::Pointer},   {14, 3, Shape::Pointer}, {15, 3, Shape::Default},  // the link's span
        {5, 4, Shape::Default},   {26, 10, Shape::Text},                              // plain text; a toast
        {3, 21, Shape::Text},     {3, 20, Shape::Default},                            // the composer without its top row
    };
    for (const auto& c : cases) {
        s.move(c.col, c.row);
        EXPECT_EQ(shape(s.app), c.shape) << c.col << "," << c.row;
    }
}

TEST(Pointer, GrabbingAndTextHoldWhileDragging) {
    Screen s;
    s.event(MouseKind::Down, 39, 0);  // the thumb
    s.event(MouseKind::Drag, 5, 3);   // far off the bar, over the link
    s.move(5, 3);
    EXPECT_EQ(shape(s.app), Shape::Grabbing);
    // The release ends the hold, and the shape follows the last hover position again, which is on
    // the link.
    s.event(MouseKind::Up, 5, 3);
    EXPECT_EQ(shape(s.app), Shape::Pointer);

    selection::press_with_padding(s.app, 2, 5, ui::selection::region::kDocument, 0, false, false);
    selection::drag(s.app, 2, 22);  // out of the transcript
    // Without a drag this spot gives the default shape, as the table above shows, so Text can only
    // come from the selection still held.
    s.move(3, 20);
    EXPECT_EQ(shape(s.app), Shape::Text);
}

TEST(Pointer, SyncWritesAChangeOnce) {
    Screen s;
    sync(s.app);
    EXPECT_EQ(s.written, "") << "the terminal starts with the default shape";
    s.move(2, 3);
    sync(s.app);
    s.move(5, 3);
    sync(s.app);
    // Still on the link, so this sync adds nothing: three moves and syncs leave one sequence.
    s.move(9, 3);
    sync(s.app);
    EXPECT_EQ(s.written, "\x1b]22;pointer\x07");
    s.move(20, 3);
    sync(s.app);
    EXPECT_EQ(s.written, "\x1b]22;pointer\x07\x1b]22;default\x07");
    // After a restore wrote the default shape, the link's shape is sent again.
    s.move(5, 3);
    sync(s.app);
    reset_to_default(s.app);
    // Drops the bytes written so far. The pointer has not moved, so the next output proves that
    // the reset also changed the remembered shape.
    s.written.clear();
    sync(s.app);
    EXPECT_EQ(s.written, "\x1b]22;pointer\x07");
}

}  // namespace
}  // namespace qarv::pointer
