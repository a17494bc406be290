#include "tui/diff_terminal.hpp"

namespace qarv::tui {

Terminal::Terminal(Backend& backend) : backend_(backend) {
    Size s = backend_.size();
    area_ = Rect(0, 0, s.width, s.height);
    buffers_[0].resize(area_);
    buffers_[1].resize(area_);
}

void Terminal::resize(Rect area) {
    area_ = area;
    buffers_[0].resize(area);
    buffers_[1].resize(area);
    clear();
}

void Terminal::autoresize() {
    Size s = backend_.size();
    Rect area(0, 0, s.width, s.height);
    if (area != area_) resize(area);
}

namespace {
constexpr std::string_view kBeginSynchronized = "\x1b[?2026h";
constexpr std::string_view kEndSynchronized = "\x1b[?2026l";
}  // namespace

void Terminal::clear() {
    backend_.clear_region(ClearType::All);
    buffers_[1 - current_].reset();
    cursor_known_ = false;
}

void Terminal::hide_cursor() {
    backend_.hide_cursor();
    cursor_known_ = true;
    cursor_ = std::nullopt;
}

void Terminal::show_cursor() {
    backend_.show_cursor();
    cursor_known_ = false;  // shown, at a place this terminal did not choose
}

void Terminal::draw(const std::function<void(Frame&)>& render) { draw_frame(render, false); }

void Terminal::draw_synchronized(const std::function<void(Frame&)>& render) { draw_frame(render, true); }

void Terminal::draw_frame(const std::function<void(Frame&)>& render, bool synchronized) {
    // A new size: the screen is cleared with this frame's bytes, so that the
    // terminal never shows it blank while the frame is being painted.
    const Size size = backend_.size();
    if (const Rect area(0, 0, size.width, size.height); area != area_) {
        area_ = area;
        buffers_[0].resize(area);
        buffers_[1].resize(area);
        buffers_[1 - current_].reset();
        cursor_known_ = false;
        clear_pending_ = true;
    }
    Frame frame(buffers_[current_], area_);
    try {
        render(frame);
    } catch (...) {
        buffers_[current_].reset();  // the next frame paints on blank cells again
        throw;
    }
    // The previous frame's buffer becomes the next canvas: blanked while diffed.
    buffers_[current_].diff_and_reset(buffers_[1 - current_], updates_);
    const std::optional<Position> cursor = frame.cursor_position();
    const bool cursor_changed = !cursor_known_ || cursor != cursor_;
    current_ = 1 - current_;
    // Nothing on screen changes: nothing is written.
    if (updates_.empty() && !cursor_changed && !clear_pending_) return;
    bool begun = false;
    try {
        if (synchronized) {
            backend_.write_raw(kBeginSynchronized);
            begun = true;
        }
        if (clear_pending_) {
            backend_.write_raw(clear_sequence(ClearType::All));
            clear_pending_ = false;
        }
        if (!updates_.empty()) backend_.draw(updates_);
        updates_.clear();
        // Unknown until written: a failed write leaves the next frame to resend it.
        cursor_known_ = false;
        if (cursor) {
            backend_.show_cursor();
            backend_.set_cursor_position(*cursor);
        } else {
            backend_.hide_cursor();
        }
        cursor_known_ = true;
        cursor_ = cursor;
        if (synchronized) backend_.write_raw(kEndSynchronized);
        backend_.flush();
    } catch (...) {
        updates_.clear();
        if (begun) {
            try {
                backend_.write_raw(kEndSynchronized);
                backend_.flush();
            } catch (...) {
                // The first failure is the one reported.
            }
        }
        throw;
    }
}

}  // namespace qarv::tui
