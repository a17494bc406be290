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

std::size_t decimal_digits(unsigned v) {
    std::size_t n = 1;
    for (; v >= 10; v /= 10) ++n;
    return n;
}

// The bytes of the cursor move to (x, y): ESC [ row ; column H.
std::size_t move_length(std::uint16_t x, std::uint16_t y) {
    return 4 + decimal_digits(unsigned{y} + 1) + decimal_digits(unsigned{x} + 1);
}

bool same_look(const Cell& a, const Cell& b) {
    return a.fg == b.fg && a.bg == b.bg && a.underline_color == b.underline_color && a.modifier == b.modifier;
}

// The unchanged cells between two changed ones on a row that are cheaper to
// write again than to move over: after a one-byte symbol, a gap shorter than
// the move, of one-byte symbols in the same look (so no style change either).
std::size_t gap_cells(const Buffer& buf, const CellUpdate& before, const CellUpdate& after) {
    const std::size_t gap = static_cast<std::size_t>(after.x - before.x - 1);
    if (gap >= move_length(after.x, after.y) || before.cell->symbol().size() != 1) return 0;
    for (auto x = static_cast<std::uint16_t>(before.x + 1); x < after.x; ++x) {
        const Cell& c = *buf.cell(x, before.y);
        if (c.symbol().size() != 1 || !same_look(c, *before.cell)) return 0;
    }
    return gap;
}

// The same, telling adjacent cells (the common case) apart without a call or
// reading a cell.
inline std::size_t cheap_gap(const Buffer& buf, const CellUpdate& before, const CellUpdate& after) {
    if (before.y != after.y || after.x <= before.x + 1) return 0;
    return gap_cells(buf, before, after);
}

// Puts those gap cells into the updates, in place (from the back, so every
// update is read before its slot is written).
void write_through_cheap_gaps(const Buffer& buf, std::vector<CellUpdate>& updates) {
    std::size_t extra = 0;
    for (std::size_t i = 1; i < updates.size(); ++i) extra += cheap_gap(buf, updates[i - 1], updates[i]);
    if (extra == 0) return;
    const std::size_t n = updates.size();
    updates.resize(n + extra);
    std::size_t to = n + extra;
    for (std::size_t i = n; i-- > 0;) {
        const CellUpdate u = updates[i];
        updates[--to] = u;
        if (i == 0) break;
        const std::size_t gap = cheap_gap(buf, updates[i - 1], u);
        for (std::size_t k = gap; k > 0; --k) {
            const auto x = static_cast<std::uint16_t>(updates[i - 1].x + k);
            updates[--to] = CellUpdate{x, u.y, buf.cell(x, u.y)};
        }
    }
}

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
    hidden_cursor_ = std::nullopt;
}

void Terminal::show_cursor() {
    backend_.show_cursor();
    cursor_known_ = false;  // shown, at a place this terminal did not choose
}

void Terminal::draw(const std::function<void(Frame&)>& render) { draw_frame(render, false); }

void Terminal::draw_synchronized(const std::function<void(Frame&)>& render) { draw_frame(render, true); }

void Terminal::draw_frame(const std::function<void(Frame&)>& render, bool synchronized) {
    if (backend_.pending()) return;  // the terminal has not taken the last frame yet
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
    write_through_cheap_gaps(buffers_[current_], updates_);
    const std::optional<Position> cursor = frame.cursor_position();
    const std::optional<Position> hidden = cursor ? std::nullopt : frame.hidden_cursor_position();
    const bool cursor_changed = !cursor_known_ || cursor != cursor_ || hidden != hidden_cursor_;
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
            // Left where input goes, not where the drawing ended.
            if (hidden) backend_.set_cursor_position(*hidden);
        }
        cursor_known_ = true;
        cursor_ = cursor;
        hidden_cursor_ = hidden;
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
