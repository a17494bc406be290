/*
 * Joins the mode guard's terminal I/O, the frame writer, the backend and the toolkit terminal into
 * one object in which both kinds of output reach the terminal in order. Frames go from the toolkit
 * terminal through the backend to the writer; mode sequences go through a wrapper that first
 * finishes the frames still held. The parts refer to each other by plain pointer or reference, so
 * construction and destruction order matter.
 */
#include "terminal/screen.hpp"

#include "terminal/resync_backend.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace qarv::screen {
namespace {

// The mode guard's I/O behind the frames: what the frame writer holds goes out first.
class FramesFirstIo final : public terminal::TerminalIo {
public:
    FramesFirstIo(std::unique_ptr<terminal::TerminalIo> io, tui::Writer* frames)
        : io_(std::move(io)), frames_(frames) {}

    std::error_code write(std::string_view bytes) override {
        if (auto ec = finish_frames()) return ec;
        return io_->write(bytes);
    }
    std::error_code flush() override {
        if (auto ec = finish_frames()) return ec;
        return io_->flush();
    }
    std::error_code enable_raw() override { return io_->enable_raw(); }
    std::error_code disable_raw() override { return io_->disable_raw(); }
    std::error_code size(terminal::Size& out) override { return io_->size(out); }
    terminal::CrashTarget crash_target() const override { return io_->crash_target(); }

private:
    std::error_code finish_frames() {
        if (frames_ == nullptr) return {};
        try {
            frames_->finish();
        } catch (const std::exception&) {
            // Callers such as the noexcept `TerminalGuard::suspend` work with error codes, so an
            // exception must not leave here.
            return std::make_error_code(std::errc::io_error);
        }
        return {};
    }

    std::unique_ptr<terminal::TerminalIo> io_;
    // Not owned. In `Screen` the writer is destroyed before this object, so the destructor must
    // not use it.
    tui::Writer* frames_;
};

// A descriptor of our own on standard output's terminal, non-blocking; -1 when
// standard output is no terminal or it cannot be opened.
int own_terminal_fd() {
    if (::isatty(STDOUT_FILENO) != 1) return -1;
    // Opening the path again gives a separate open file, so O_NONBLOCK stays off standard output's
    // own; a dup would share that flag.
    return ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

void Screen::hold_back_frames(bool on) {
    if (writer_) writer_->hold_back(on);
}

// `io_` is declared first and so initialised first: `writer.get()` is read before `writer` is
// moved from.
Screen::Screen(std::unique_ptr<terminal::TerminalIo> io, std::unique_ptr<tui::Writer> writer,
               std::unique_ptr<tui::Backend> backend)
    : io_(std::make_unique<FramesFirstIo>(std::move(io), writer.get())),
      writer_(std::move(writer)),
      backend_(std::move(backend)),
      terminal_(*backend_) {}

std::unique_ptr<Screen> Screen::on_stdout(std::unique_ptr<terminal::TerminalIo> io) {
    const int own = own_terminal_fd();
    auto writer = own >= 0 ? std::make_unique<tui::FdWriter>(own, true) : std::make_unique<tui::FdWriter>(STDOUT_FILENO);
    // Taken before `io` is moved; the object itself stays where it is, and `Screen` destroys the
    // backend that holds this pointer before it.
    terminal::TerminalIo* size_io = io.get();
    auto backend = std::make_unique<resync_backend::ResyncBackend>(
        *writer, resync_backend::make_pending_resync(), [size_io] {
            terminal::Size size;
            // A failed query gives 0 by 0, as the callback has no way to return an error.
            if (size_io->size(size)) return tui::Size{0, 0};
            return tui::Size{size.columns, size.rows};
        });
    return std::make_unique<Screen>(std::move(io), std::move(writer), std::move(backend));
}

}  // namespace qarv::screen
