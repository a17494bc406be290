// A terminal screen in memory (libvterm) fed the bytes a backend wrote, for
// toolkit tests that check what those bytes show: each cell's characters and
// colours, and where the cursor stands. Like tmux and xterm it keeps a scroll
// region, erases in the current background, and draws VS16 emoji and keycaps
// one column wide.
#pragma once

#include <string>
#include <string_view>

#include "tui/style.hpp"

struct VTerm;
struct VTermScreen;

namespace qarv::test {

class VtermScreen {
public:
    VtermScreen(int cols, int rows);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);
    // The characters of one cell: empty for a blank, a cell never written and
    // a wide symbol's right half.
    std::string text(int row, int col) const;
    // Its colours: Color() for the terminal's default, Color::indexed for the
    // sixteen named colours too.
    tui::Color fg(int row, int col) const;
    tui::Color bg(int row, int col) const;
    int cursor_row() const;
    int cursor_col() const;

private:
    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
};

}  // namespace qarv::test
