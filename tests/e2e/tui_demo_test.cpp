// A small frame drawn through the toolkit onto a real pty and read back.
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <string>

#include "e2e/harness/pty_screen.hpp"
#include "event_loop/helpers.hpp"
#include "terminal/resync_backend.hpp"
#include "tui/diff_terminal.hpp"
#include "tui/widgets.hpp"

namespace qarv {
namespace {

using namespace tui;

void paint(Frame& f, const std::string& status) {
    // The bar takes exactly one row and the body the rest: on the 6-row screen the body is rows 0
    // to 4 and the bar is row 5.
    auto [body, bar] = Layout::vertical({Min(1), Length(1)}).areas<2>(f.area());
    Paragraph p(Text::raw("hello → world 中文 end\n  indented"));
    p.wrap({}).block(Block().borders(Borders::ALL).border_type(BorderType::Rounded).title(Line("demo")));
    f.render_widget(p, body);
    // The returned position is the cell after the text. "ready" starts at column 0 and is five
    // columns wide, so the cursor lands on column 5.
    Position end = f.buffer_mut().set_string(0, bar.y, status, Style().with_fg(colors::Red).add(Modifier::BOLD));
    f.set_cursor_position(end);
}

// A row of the box: the text padded to the 28 inner columns.
std::string boxed(const std::string& text, int text_width) {
    // The caller passes the width because bytes and columns differ: "hello → world 中文 end" takes
    // 22 columns, with two for each Chinese character, and gets 6 spaces. A width above 28 would
    // turn into a huge count.
    return "│" + text + std::string(static_cast<std::size_t>(28 - text_width), ' ') + "│";
}

// Runs in the child: draws, then redraws after each key until "q".
int demo_child() {
    // Raw mode hands over each key without waiting for a newline and keeps the echo out of the
    // drawn frame.
    termios t{};
    ::tcgetattr(0, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(0, TCSANOW, &t);
    FdWriter out(1);
    resync_backend::ResyncBackend backend(out, resync_backend::make_pending_resync(),
                                          [] { return terminal_size(1); });
    Terminal term(backend);
    event_loop::helpers::draw_synchronized(term, [](Frame& f) { paint(f, "ready"); });
    char c = 0;
    // End of input or a read error ends the loop too, so the child doesn't linger once the
    // terminal is gone.
    while (::read(0, &c, 1) == 1 && c != 'q') {
        std::string status = std::string("got ") + c;
        event_loop::helpers::draw_synchronized(term, [&](Frame& f) { paint(f, status); });
    }
    return 0;
}

TEST(TuiDemo, FrameOnARealTerminal) {
    test::PtyScreen screen(30, 6);
    screen.spawn_function(demo_child);
    ASSERT_TRUE(screen.wait_for_text("ready")) << screen.screen_text();

    EXPECT_EQ(screen.row_text(0), "╭demo────────────────────────╮");
    EXPECT_EQ(screen.row_text(1), boxed("hello → world 中文 end", 22));
    EXPECT_EQ(screen.row_text(2), boxed("  indented", 10));
    EXPECT_EQ(screen.row_text(4), "╰────────────────────────────╯");
    // Cells are addressed by row, then column: this is the first letter of the status bar.
    test::ScreenCell r = screen.cell(5, 0);
    EXPECT_EQ(r.text, "r");
    EXPECT_TRUE(r.bold);
    EXPECT_EQ(r.fg.kind, test::ScreenColor::Kind::Indexed);
    EXPECT_EQ(r.fg.index, 1);
    EXPECT_FALSE(screen.cell(1, 1).bold);
    // The border is column 0 and "hello → world " fills columns 1 to 14, which puts the first wide
    // character at 15.
    EXPECT_EQ(screen.cell(1, 15).width, 2);  // 中
    test::ScreenCursor cur = screen.cursor();
    EXPECT_TRUE(cur.visible);
    EXPECT_EQ(cur.row, 5);
    EXPECT_EQ(cur.col, 5);

    screen.send("x");
    ASSERT_TRUE(screen.wait_for_text("got x")) << screen.screen_text();
    // The redraw changes the status alone; the box must come through it intact.
    EXPECT_EQ(screen.row_text(1), boxed("hello → world 中文 end", 22));
    EXPECT_EQ(screen.cursor().col, 5);

    screen.send("q");
    EXPECT_EQ(screen.wait_exit(), 0);
}

}  // namespace
}  // namespace qarv
