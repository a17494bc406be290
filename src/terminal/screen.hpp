// The drawing terminal of the full screen: the toolkit terminal with the
// terminal I/O the mode guard drives, the byte writer and the backend.
//
//   auto screen = screen::Screen::on_stdout(std::make_unique<terminal::StdTerminalIo>());
//   screen->terminal().draw(...);      // diffed frames through the backend
#pragma once

#include <memory>

#include "terminal/terminal.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::screen {

// The drawing terminal with everything it draws through: the terminal I/O the
// mode guard drives, the byte writer and the backend. Not movable: the guard
// and the toolkit terminal refer into it.
class Screen {
public:
    Screen(std::unique_ptr<terminal::TerminalIo> io, std::unique_ptr<tui::Writer> writer,
           std::unique_ptr<tui::Backend> backend);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Standard output through the synchronized drawing backend, sized by `io`.
    // When standard output is a terminal, frames go through a non-blocking
    // descriptor of their own on it (standard output's open file is shared with
    // the shell and is left as it is).
    static std::unique_ptr<Screen> on_stdout(std::unique_ptr<terminal::TerminalIo> io);

    // The terminal I/O the mode guard drives: the frame bytes still held back are
    // written, waiting as long as it takes, before any of its own.
    terminal::TerminalIo& io() { return *io_; }
    // While on, a frame the terminal cannot take at once is held back, and
    // frames are not drawn until it is out (tui::Writer::hold_back).
    void hold_back_frames(bool on);
    // The descriptor frames are written to (to wait until it takes held bytes); -1 for none.
    int frame_fd() const { return writer_ ? writer_->fd() : -1; }
    tui::Backend& backend() { return *backend_; }
    tui::Terminal& terminal() { return terminal_; }

private:
    std::unique_ptr<terminal::TerminalIo> io_;
    std::unique_ptr<tui::Writer> writer_;
    std::unique_ptr<tui::Backend> backend_;
    tui::Terminal terminal_;
};

}  // namespace qarv::screen
