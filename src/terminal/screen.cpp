#include "terminal/screen.hpp"

#include "terminal/resync_backend.hpp"

namespace qarv::screen {

Screen::Screen(std::unique_ptr<terminal::TerminalIo> io, std::unique_ptr<tui::Writer> writer,
               std::unique_ptr<tui::Backend> backend)
    : io_(std::move(io)), writer_(std::move(writer)), backend_(std::move(backend)), terminal_(*backend_) {}

std::unique_ptr<Screen> Screen::on_stdout(std::unique_ptr<terminal::TerminalIo> io) {
    auto writer = std::make_unique<tui::FdWriter>(1);
    terminal::TerminalIo* size_io = io.get();
    auto backend = std::make_unique<resync_backend::ResyncBackend>(
        *writer, resync_backend::make_pending_resync(), [size_io] {
            terminal::Size size;
            if (size_io->size(size)) return tui::Size{0, 0};
            return tui::Size{size.columns, size.rows};
        });
    return std::make_unique<Screen>(std::move(io), std::move(writer), std::move(backend));
}

}  // namespace qarv::screen
