/*
 * Feeds bytes to a libvterm terminal and reads the outcome back cell by cell. Contents and colours
 * come from its screen layer, the cursor from its state layer, and both reflect whatever has been
 * fed so far. Rows and columns count from 0.
 */
#include "support/vterm_screen.hpp"

#include <vterm.h>

#include "tui/unicode.hpp"

namespace qarv::test {
namespace {

VTermScreenCell cell_at(VTermScreen* screen, int row, int col) {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen, VTermPos{row, col}, &c);
    return c;
}

// The default is tested first because a default colour also carries an indexed or RGB value, which
// would otherwise be reported as an explicit colour.
tui::Color color_of(const VTermColor& c, bool is_default) {
    if (is_default) return {};
    if (VTERM_COLOR_IS_INDEXED(&c)) return tui::Color::indexed(c.indexed.idx);
    return tui::Color::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

}  // namespace

// libvterm takes rows before columns, the reverse of this constructor.
VtermScreen::VtermScreen(int cols, int rows) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // The hard reset brings the screen to a defined state before the first byte arrives.
    vterm_screen_reset(screen_, 1);
}

// Frees the screen as well, which libvterm owns, so screen_ needs no release.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

std::string VtermScreen::text(int row, int col) const {
    const VTermScreenCell c = cell_at(screen_, row, col);
    std::string out;
    // A cell can hold several code points, such as "e" and a combining accent; a zero ends the
    // list unless it is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) tui::append_utf8(out, c.chars[i]);
    return out == " " ? std::string() : out;
}

tui::Color VtermScreen::fg(int row, int col) const {
    const VTermScreenCell c = cell_at(screen_, row, col);
    return color_of(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
}

tui::Color VtermScreen::bg(int row, int col) const {
    const VTermScreenCell c = cell_at(screen_, row, col);
    return color_of(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
}

int VtermScreen::cursor_row() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int VtermScreen::cursor_col() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

}  // namespace qarv::test
