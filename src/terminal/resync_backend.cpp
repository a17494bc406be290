/*
 * Tracks the cells being drawn and sets a position that the writer turns into a cursor move ahead
 * of its next bytes. before_cell and ResyncWriter::write_all share that pending cell: the first
 * fills it after committing earlier output, the second empties it.
 */
#include "terminal/resync_backend.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "tui/unicode.hpp"

namespace qarv::resync_backend {

bool needs_resync(std::string_view s) {
    if (s.size() <= 1) return false;  // empty or ASCII
    std::size_t n = 0;
    char32_t c = tui::decode_utf8(s, n);
    // A single character fills the whole string: U+2192 lies in the ranges, U+00E9 does not.
    if (n == s.size()) {
        if (c == 0x23A2 || c == 0x23A3) return false;
        return (c >= 0x2100 && c <= 0x24FF) || (c >= 0x25A0 && c <= 0x27FF) ||
               (c >= 0x2900 && c <= 0x2BFF) || c >= 0x10000;
    }
    for (char b : s) {
        if (static_cast<unsigned char>(b) >= 0x80) return true;
    }
    return false;
}

void ResyncWriter::write_all(std::string_view bytes) {
    if (pending_ && pending_->has_value()) {
        tui::Position p = **pending_;
        pending_->reset();
        char buf[32] = "\x1b[";
        char* end = buf + 2;
        // Terminal rows and columns count from 1, so x 4, y 2 is sent as ESC [ 3 ; 5 H.
        end = std::to_chars(end, buf + sizeof buf, unsigned{p.y} + 1).ptr;
        *end++ = ';';
        end = std::to_chars(end, buf + sizeof buf, unsigned{p.x} + 1).ptr;
        *end++ = 'H';
        out_.write_all(std::string_view(buf, static_cast<std::size_t>(end - buf)));
    }
    out_.write_all(bytes);
}

// Bases are built in order, so the writer exists before AnsiBackend receives it; `pending` is
// copied there and moved only afterwards, into the member.
ResyncBackend::ResyncBackend(tui::Writer& out, PendingResync pending, std::function<tui::Size()> size)
    : detail::ResyncWriterStore{ResyncWriter(out, pending)},
      tui::AnsiBackend(resync_writer, std::move(size)),
      pending_(std::move(pending)) {}

// A position left from the previous draw must not match this draw's first cell.
void ResyncBackend::begin_draw() { follow_.reset(); }

void ResyncBackend::before_cell(std::uint16_t x, std::uint16_t y, const tui::Cell& cell) {
    if (!follow_ && cell.symbol().size() <= 1) return;  // the common case: ASCII after ASCII
    if (follow_ && follow_->x == x && follow_->y == y) {
        commit();  // the bytes before this cell go out without the move
        *pending_ = tui::Position{x, y};
    }
    // Right of the symbol as we count it: a wide one covers two columns.
    const int width = needs_resync(cell.symbol()) ? std::max(1, tui::grapheme_width(cell.symbol())) : 0;
    // A symbol of width 2 at x 10 puts the expected next cell at 12; a column past 65535 would
    // wrap in the 16-bit cast.
    if (width > 0 && x + width <= 65535) {
        follow_ = tui::Position{static_cast<std::uint16_t>(x + width), y};
    } else {
        follow_.reset();
    }
}

}  // namespace qarv::resync_backend
