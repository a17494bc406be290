/*
 * Turns changed cells into terminal control bytes and carries them to a file descriptor. The bytes
 * pass two buffers: AnsiBackend builds them in space it reserves ahead and hands them over in
 * commit(), and FdWriter holds them until a flush or until its buffer grows large. The hold-back
 * setting decides whether that flush waits for the descriptor or leaves the rest to pending().
 * Output that bypasses the cell buffer commits it first, which keeps the bytes in call order.
 */
#include "tui/backend.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/fd_io.hpp"
#include "tui/unicode.hpp"

namespace qarv::tui {

void FdWriter::write_all(std::string_view bytes) {
    buffer_.append(bytes);
    // From 1 MiB (1,048,576 bytes) on, the buffer is flushed without being asked. With hold-back
    // on, that flush may leave part of it behind.
    if (buffer_.size() >= (1u << 20)) flush();
}

FdWriter::~FdWriter() {
    // Closing writes nothing, so bytes still buffered need a finish() before the writer is
    // destroyed.
    if (owned_) ::close(fd_);
}

void FdWriter::write_some() {
    if (buffer_.empty()) return;
    std::size_t done = 0;
    const int err = fd_io::write_all(fd_, buffer_, &done);
    // The accepted bytes are removed before the error is looked at; otherwise a partial write
    // would be sent again by the next attempt.
    buffer_.erase(0, done);
    // A descriptor that would block is no failure: the rest stays buffered for the next call.
    if (err == 0 || err == EAGAIN || err == EWOULDBLOCK) return;
    if (err == fd_io::kWroteNothing) throw Error("failed to write whole buffer");
    throw Error(std::string("failed to write to the terminal: ") + std::strerror(err));
}

void FdWriter::flush() {
    if (hold_back_) {
        write_some();
    } else {
        finish();
    }
}

bool FdWriter::pending() {
    write_some();
    return !buffer_.empty();
}

void FdWriter::finish() {
    write_some();
    while (!buffer_.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        // Waits without a time limit. An interrupting signal is not an error; the loop then just
        // tries to write again.
        if (::poll(&p, 1, -1) < 0 && errno != EINTR)
            throw Error(std::string("failed to write to the terminal: ") + std::strerror(errno));
        write_some();
    }
}

std::string_view clear_sequence(ClearType kind) {
    switch (kind) {
        case ClearType::All: return "\x1b[2J";
        case ClearType::AfterCursor: return "\x1b[J";
        case ClearType::BeforeCursor: return "\x1b[1J";
        case ClearType::CurrentLine: return "\x1b[2K";
        case ClearType::UntilNewLine: return "\x1b[K";
    }
    return {};
}

Size terminal_size(int fd) {
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) {
        throw Error(std::string("failed to read the terminal size: ") + std::strerror(errno));
    }
    // A terminal whose size was never set can report 0 by 0 successfully, and that is passed on.
    return Size{ws.ws_col, ws.ws_row};
}

namespace {

// Writes v in decimal at p; returns the end.
char* put_number(char* p, unsigned v) {
    if (v < 10) {
        *p++ = static_cast<char>('0' + v);
    } else if (v < 100) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
    } else if (v < 1000) {
        *p++ = static_cast<char>('0' + v / 100);
        *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
    } else {
        // Ten characters hold the largest 32-bit value, 4294967295. No terminator is written.
        p = std::to_chars(p, p + 10, v).ptr;
    }
    return p;
}

// The most bytes one cursor move takes: ESC [ 65536 ; 65536 H.
constexpr std::size_t kMostMove = 16;

// Writes the cursor move to (x, y) at p; returns the end.
char* put_move(char* p, std::uint16_t x, std::uint16_t y) {
    *p++ = '\x1b';
    *p++ = '[';
    // The row goes first and both numbers count from 1: x 4, y 0 becomes ESC [ 1 ; 5 H.
    p = put_number(p, unsigned{y} + 1);
    *p++ = ';';
    p = put_number(p, unsigned{x} + 1);
    *p++ = 'H';
    return p;
}

void append_move(std::string& out, std::uint16_t x, std::uint16_t y) {
    char buf[kMostMove];
    out.append(buf, static_cast<std::size_t>(put_move(buf, x, y) - buf));
}

// The most bytes one SGR sequence takes: every modifier change and three RGB
// colours stay well inside it.
constexpr std::size_t kMostSgr = 160;

// Collects SGR parameters into one sequence, written from `p` on.
class Sgr {
public:
    explicit Sgr(char* p) : start_(p), p_(p) {}
    // The first parameter opens the sequence and later ones add a semicolon, so 1 and 31 followed
    // by end() give ESC [ 1 ; 31 m.
    void param(unsigned v) {
        if (p_ == start_) {
            *p_++ = '\x1b';
            *p_++ = '[';
        } else {
            *p_++ = ';';
        }
        p_ = put_number(p_, v);
    }
    // Closes the sequence (none when no parameter came); returns its end.
    char* end() {
        // Without parameters nothing may be written, since a bare ESC [ m resets the attributes.
        if (p_ != start_) *p_++ = 'm';
        return p_;
    }

private:
    char* start_;
    char* p_;
};

// base: 30 (foreground), 40 (background) or 50 (underline colour, which has
// no short forms).
void color_params(Sgr& sgr, const Color& c, unsigned base) {
    switch (c.kind) {
        case Color::Kind::Reset:
            // Gives 39, 49 or 59, the default for that colour alone, leaving the other attributes
            // as they are.
            sgr.param(base + 9);
            return;
        case Color::Kind::Named:
            if (base != 50) {
                // Colours 0 to 7 use 30 to 37 or 40 to 47, and the bright ones lie 60 higher:
                // foreground 9 becomes 30 + 60 + 1 = 91.
                sgr.param(c.r < 8 ? base + c.r : base + 60 + (c.r - 8u));
                return;
            }
            // A named underline colour is sent as a palette index, 58;5;n, with the same number.
            [[fallthrough]];
        case Color::Kind::Indexed:
            sgr.param(base + 8);
            sgr.param(5);
            sgr.param(c.r);
            return;
        case Color::Kind::Rgb:
            sgr.param(base + 8);
            sgr.param(2);
            sgr.param(c.r);
            sgr.param(c.g);
            sgr.param(c.b);
            return;
    }
}

void modifier_params(Sgr& sgr, Modifier from, Modifier to) {
    // Removals are sent before additions because some off codes clear two modifiers, and one that
    // stays must be switched on again afterwards.
    Modifier removed = from - to;
    Modifier added = to - from;
    if (removed.empty() && added.empty()) return;
    if (removed.contains(Modifier::REVERSED)) sgr.param(27);
    if (removed.intersects(Modifier::BOLD | Modifier::DIM)) {
        sgr.param(22);  // clears both bold and dim
        // From bold and dim to dim alone, 22 clears both and dim is added back, giving 22;2.
        added |= to & (Modifier::BOLD | Modifier::DIM);
    }
    if (removed.contains(Modifier::ITALIC)) sgr.param(23);
    if (removed.contains(Modifier::UNDERLINED)) sgr.param(24);
    if (removed.contains(Modifier::CROSSED_OUT)) sgr.param(29);
    if (removed.intersects(Modifier::SLOW_BLINK | Modifier::RAPID_BLINK)) {
        sgr.param(25);  // clears both blinks
        added |= to & (Modifier::SLOW_BLINK | Modifier::RAPID_BLINK);
    }
    if (removed.contains(Modifier::HIDDEN)) sgr.param(28);
    if (added.contains(Modifier::REVERSED)) sgr.param(7);
    if (added.contains(Modifier::BOLD)) sgr.param(1);
    if (added.contains(Modifier::ITALIC)) sgr.param(3);
    if (added.contains(Modifier::UNDERLINED)) sgr.param(4);
    if (added.contains(Modifier::DIM)) sgr.param(2);
    if (added.contains(Modifier::CROSSED_OUT)) sgr.param(9);
    if (added.contains(Modifier::SLOW_BLINK)) sgr.param(5);
    if (added.contains(Modifier::RAPID_BLINK)) sgr.param(6);
    if (added.contains(Modifier::HIDDEN)) sgr.param(8);
}

// A joiner at the end of a cell joins nothing in it, and some terminals keep
// it to attach the next character they print, wherever that lands.
std::string_view without_trailing_joiners(std::string_view s) {
    // The size test keeps a symbol that consists only of joiners from becoming empty; one joiner
    // remains.
    constexpr std::string_view kZwj = "\u200D";
    while (s.size() > kZwj.size() && s.ends_with(kZwj)) s.remove_suffix(kZwj.size());
    return s;
}

// The columns a drawn symbol takes (a continuation is drawn as a blank).
int cell_width(std::string_view symbol) {
    // Empty and one-byte symbols take one column without a width lookup.
    if (symbol.size() <= 1) return 1;
    return std::max(1, grapheme_width(symbol));
}

}  // namespace

void AnsiBackend::draw(const std::vector<CellUpdate>& cells) {
    begin_draw();
    // These stand for the style the closing reset of the previous draw left, so the first cell
    // sends only its differences from it.
    Color fg, bg, ul;
    Modifier mod;
    // Where the cursor stands after the last drawn cell: right of its symbol.
    bool have_next = false;
    Position next;
    for (const auto& u : cells) {
        const Cell& cell = *u.cell;
        before_cell(u.x, u.y, cell);
        std::string_view symbol = cell.symbol();
        // Reserved after before_cell, which may commit. It covers a move, an SGR sequence and a
        // one-byte symbol, so that common case needs no second check. The pointer holds only until
        // the next room(), which may move the storage.
        char* p = room(kMostMove + kMostSgr + 1);
        if (!(have_next && u.y == next.y && u.x == next.x)) p = put_move(p, u.x, u.y);
        have_next = true;
        // A symbol two columns wide at x 4 leaves the cursor at 6, so a cell drawn next at 6 on
        // that row needs no move.
        next = {static_cast<std::uint16_t>(u.x + cell_width(symbol)), u.y};
        if (cell.modifier != mod || cell.fg != fg || cell.bg != bg || cell.underline_color != ul) {
            Sgr sgr(p);
            modifier_params(sgr, mod, cell.modifier);
            if (cell.fg != fg) color_params(sgr, cell.fg, 30);
            if (cell.bg != bg) color_params(sgr, cell.bg, 40);
            if (cell.underline_color != ul) color_params(sgr, cell.underline_color, 50);
            p = sgr.end();
            mod = cell.modifier;
            fg = cell.fg;
            bg = cell.bg;
            ul = cell.underline_color;
        }
        if (symbol.size() <= 1) {
            *p++ = symbol.empty() ? ' ' : symbol[0];
            produced(p);
            continue;
        }
        symbol = without_trailing_joiners(symbol);
        // Drawn narrower by some terminals: its cells are blanked first, so
        // nothing of an earlier frame shows beside it.
        const std::size_t blanks = width_uncertain(symbol) ? static_cast<std::size_t>(grapheme_width(symbol)) : 0;
        // Recorded before asking for more room: room() returns the end of the recorded bytes, and
        // the move and SGR just written would otherwise be overwritten.
        produced(p);
        p = room(blanks + kMostMove + symbol.size());
        if (blanks > 0) {
            p = std::fill_n(p, blanks, ' ');
            // Returns to the cell's own position, as the blanks have moved the cursor past it.
            p = put_move(p, u.x, u.y);
        }
        p = std::copy(symbol.begin(), symbol.end(), p);
        produced(p);
    }
    if (!cells.empty()) {
        constexpr std::string_view kReset = "\x1b[0m";
        produced(std::copy(kReset.begin(), kReset.end(), room(kReset.size())));
    }
    commit();
}

// At least doubles the storage so that repeated growth stays cheap, while used_ + n covers a large
// request or an empty buffer. Bytes already produced are kept.
void AnsiBackend::grow(std::size_t n) { bytes_.resize(std::max(bytes_.size() * 2, used_ + n)); }

void AnsiBackend::commit() {
    if (used_ == 0) return;
    out_.write_all(std::string_view(bytes_.data(), used_));
    // Only the count is cleared; the storage stays for the next frame.
    used_ = 0;
}

void AnsiBackend::hide_cursor() { write_raw("\x1b[?25l"); }

void AnsiBackend::show_cursor() { write_raw("\x1b[?25h"); }

void AnsiBackend::set_cursor_position(Position p) {
    std::string s;
    append_move(s, p.x, p.y);
    write_raw(s);
}

void AnsiBackend::clear_region(ClearType kind) {
    write_raw(clear_sequence(kind));
    flush();
}

void AnsiBackend::write_raw(std::string_view bytes) {
    // Bytes produced but not yet committed go first, or these would overtake them.
    commit();
    out_.write_all(bytes);
}

void AnsiBackend::flush() {
    // The writer can flush only what it has been given, so the commit comes first.
    commit();
    out_.flush();
}

}  // namespace qarv::tui
