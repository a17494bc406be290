#include "tui/diff_terminal.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

// A number for a row, the same for rows with equal bytes (all rows that
// compare equal, unless they hold a long cluster on the heap). It only picks
// the rows worth comparing cell by cell, so it is cheap rather than exact: of
// each cell the first eight bytes of its symbol and the last eight of its look
// (part of the background, the underline colour, the modifiers; rows that
// differ only in foreground hash alike), in two lanes of rotate, shift-add and
// xor.
std::uint64_t row_hash(const Cell* row, std::size_t width) {
    static_assert(sizeof(Cell) >= 16);
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    std::uint64_t a = 0x243f6a8885a308d3ull;
    std::uint64_t b = 0x13198a2e03707344ull;
    const auto step = [](std::uint64_t h, std::uint64_t w) {
        const std::uint64_t x = h ^ w;
        return ((x << 27) | (x >> 37)) * 5 + 0x52dce729;
    };
    for (std::size_t i = 0; i < width; ++i, bytes += sizeof(Cell)) {
        std::uint64_t head, tail;
        std::memcpy(&head, bytes, 8);
        std::memcpy(&tail, bytes + sizeof(Cell) - 8, 8);
        a = step(a, head);
        b = step(b, tail);
    }
    const std::uint64_t out = (a ^ (b * 0x9e3779b97f4a7c15ull)) * 0x100000001b3ull;
    return out ^ (out >> 31);
}

// The cells of `row` that a frame drawn over `shown` writes.
std::size_t row_cost(const Cell* row, const Cell* shown, std::size_t width) {
    if (std::memcmp(static_cast<const void*>(row), static_cast<const void*>(shown), sizeof(Cell) * width) == 0)
        return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < width; ++i) n += !(row[i] == shown[i]) && !row[i].is_continuation();
    return n;
}

std::size_t blank_cost(const Cell* row, std::size_t width) {
    const Cell blank;
    std::size_t n = 0;
    for (std::size_t i = 0; i < width; ++i) n += !(row[i] == blank) && !row[i].is_continuation();
    return n;
}

// Rows that look the same as this many others or more (blank rows, rules) say
// nothing about how far the rows moved.
constexpr std::size_t kMaxTwins = 3;

}  // namespace

std::string row_scroll_sequence(const RowScroll& scroll) {
    std::string out = "\x1b[m\x1b[";
    out += std::to_string(scroll.top + 1);
    out += ';';
    out += std::to_string(scroll.bottom);
    out += "r\x1b[";
    out += std::to_string(std::abs(scroll.shift));
    out += scroll.shift > 0 ? 'S' : 'T';
    out += "\x1b[r";
    return out;
}

std::optional<RowScroll> find_row_scroll(const Buffer& previous, const Buffer& next) {
    std::vector<std::uint64_t> hashes;
    std::vector<char> changed;
    return find_row_scroll(previous, next, hashes, changed);
}

std::optional<RowScroll> find_row_scroll(const Buffer& previous, const Buffer& next,
                                         std::vector<std::uint64_t>& hashes, std::vector<char>& changed) {
    const Rect area = next.area();
    changed.clear();
    if (previous.area() != area || area.height < 2 || area.width == 0) {
        hashes.clear();
        return std::nullopt;
    }
    const std::size_t width = area.width;
    const int height = area.height;
    const auto prev_row = [&](int y) { return previous.content().data() + static_cast<std::size_t>(y) * width; };
    const auto next_row = [&](int y) { return next.content().data() + static_cast<std::size_t>(y) * width; };
    const auto same_bytes = [&](int y) {
        return std::memcmp(static_cast<const void*>(next_row(y)), static_cast<const void*>(prev_row(y)),
                           sizeof(Cell) * width) == 0;
    };
    changed.assign(static_cast<std::size_t>(height), 0);
    int changed_rows = 0;
    for (int y = 0; y < height; ++y) changed_rows += changed[y] = !same_bytes(y);
    // The rows' hashes, the previous frame's and this one's (equal where nothing changed).
    const auto rows = static_cast<std::size_t>(height);
    if (hashes.size() != rows) {
        hashes.resize(rows);
        for (int y = 0; y < height; ++y) hashes[y] = row_hash(prev_row(y), width);
    }
    std::vector<std::uint64_t> next_hashes = hashes;
    for (int y = 0; y < height; ++y)
        if (changed[y]) next_hashes[y] = row_hash(next_row(y), width);
    struct Keep {
        std::vector<std::uint64_t>& to;
        std::vector<std::uint64_t>& from;
        ~Keep() { to.swap(from); }
    } keep{hashes, next_hashes};
    if (changed_rows < 2) return std::nullopt;

    // Each changed row votes for the distances to the rows of the previous
    // frame with the same bytes.
    std::vector<std::pair<std::uint64_t, int>> earlier(rows);
    for (int y = 0; y < height; ++y) earlier[y] = {hashes[y], y};
    std::sort(earlier.begin(), earlier.end());
    std::vector<int> votes(2 * rows, 0);
    bool voted = false;
    for (int y = 0; y < height; ++y) {
        if (!changed[y]) continue;
        const std::uint64_t h = next_hashes[y];
        const auto first = std::lower_bound(earlier.begin(), earlier.end(), std::pair{h, 0});
        auto last = first;
        while (last != earlier.end() && last->first == h) ++last;
        if (static_cast<std::size_t>(last - first) > kMaxTwins) continue;
        for (auto it = first; it != last; ++it) {
            if (it->second == y) continue;
            ++votes[static_cast<std::size_t>(it->second - y + height)];
            voted = true;
        }
    }
    if (!voted) return std::nullopt;

    // What each row costs when nothing moves.
    std::vector<std::size_t> still(static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        if (changed[y]) still[y] = row_cost(next_row(y), prev_row(y), width);

    // What a row costs when it comes in blank, against what it costs unmoved, as
    // prefix sums: `in_gain(a, b)` is the gain of the rows [a, b) coming in blank.
    std::vector<long> blank_prefix(static_cast<std::size_t>(height) + 1, 0);
    for (int y = 0; y < height; ++y)
        blank_prefix[y + 1] = blank_prefix[y] + static_cast<long>(still[y]) - static_cast<long>(blank_cost(next_row(y), width));
    const auto in_gain = [&](int a, int b) { return blank_prefix[b] - blank_prefix[a]; };

    std::optional<RowScroll> best;
    long best_saving = 0;
    std::vector<long> gain(static_cast<std::size_t>(height), 0);
    // The two distances most rows voted for, each over the band where it gains most.
    for (int round = 0; round < 2; ++round) {
        const auto top_vote = std::max_element(votes.begin(), votes.end());
        if (*top_vote == 0) break;
        const int shift = static_cast<int>(top_vote - votes.begin()) - height;  // row y shows previous row y + shift
        const int n = std::abs(shift);
        *top_vote = 0;
        // The rows [lo, hi) that can show a moved row, and what each gains by it.
        const int lo = std::max(0, -shift);
        const int hi = std::min(height, height - shift);
        for (int y = lo; y < hi; ++y)
            gain[y] = static_cast<long>(still[y]) - static_cast<long>(row_cost(next_row(y), prev_row(y + shift), width));
        // The band: a run of moved rows [s, e) with the n rows that come in blank
        // after it (scrolling up) or before it (scrolling down).
        long saving = 0;
        int band_s = 0, band_e = 0;
        long run = 0;
        int run_from = 0;
        if (shift > 0) {
            for (int e = lo + 1; e <= hi; ++e) {
                if (run <= 0) {
                    run = 0;
                    run_from = e - 1;
                }
                run += gain[e - 1];
                if (const long total = run + in_gain(e, e + n); total > saving) {
                    saving = total;
                    band_s = run_from;
                    band_e = e;
                }
            }
        } else {
            for (int s = hi - 1; s >= lo; --s) {
                if (run <= 0) {
                    run = 0;
                    run_from = s + 1;
                }
                run += gain[s];
                if (const long total = run + in_gain(s - n, s); total > saving) {
                    saving = total;
                    band_s = s;
                    band_e = run_from;
                }
            }
        }
        if (saving <= 0) continue;
        const RowScroll scroll{static_cast<std::uint16_t>(area.y + (shift > 0 ? band_s : band_s - n)),
                               static_cast<std::uint16_t>(area.y + (shift > 0 ? band_e + n : band_e)), shift};
        saving -= static_cast<long>(row_scroll_sequence(scroll).size());
        if (saving > best_saving) {
            best_saving = saving;
            best = scroll;
        }
    }
    return best;
}

void apply_row_scroll(Buffer& buffer, const RowScroll& scroll) {
    const Rect area = buffer.area();
    const std::size_t width = area.width;
    const int shift = scroll.shift;
    const auto row = [&](int y) { return buffer.cell(area.x, static_cast<std::uint16_t>(y)); };
    const auto blank = [&](int y) {
        Cell* cells = row(y);
        for (std::size_t i = 0; i < width; ++i) cells[i].reset();
    };
    if (shift > 0) {
        for (int y = scroll.top; y + shift < scroll.bottom; ++y) std::swap_ranges(row(y), row(y) + width, row(y + shift));
        for (int y = std::max<int>(scroll.top, scroll.bottom - shift); y < scroll.bottom; ++y) blank(y);
    } else if (shift < 0) {
        for (int y = scroll.bottom - 1; y + shift >= scroll.top; --y)
            std::swap_ranges(row(y), row(y) + width, row(y + shift));
        for (int y = scroll.top; y < std::min<int>(scroll.bottom, scroll.top - shift); ++y) blank(y);
    }
}

void Terminal::clear() {
    backend_.clear_region(ClearType::All);
    buffers_[1 - current_].reset();
    row_hashes_.clear();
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
    // Rows that moved are scrolled on the terminal, and the previous frame with them.
    std::optional<RowScroll> scroll;
    changed_rows_.clear();
    if (clear_pending_) {
        row_hashes_.clear();
    } else {
        scroll = find_row_scroll(buffers_[1 - current_], buffers_[current_], row_hashes_, changed_rows_);
    }
    if (scroll) {
        apply_row_scroll(buffers_[1 - current_], *scroll);
        changed_rows_.clear();  // rows moved: compared afresh
    }
    // The previous frame's buffer becomes the next canvas: blanked while diffed.
    buffers_[current_].diff_and_reset(buffers_[1 - current_], updates_, changed_rows_);
    write_through_cheap_gaps(buffers_[current_], updates_);
    const std::optional<Position> cursor = frame.cursor_position();
    const std::optional<Position> hidden = cursor ? std::nullopt : frame.hidden_cursor_position();
    const bool cursor_changed = !cursor_known_ || cursor != cursor_ || hidden != hidden_cursor_;
    current_ = 1 - current_;
    // Nothing on screen changes: nothing is written.
    if (updates_.empty() && !scroll && !cursor_changed && !clear_pending_) return;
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
        if (scroll) backend_.write_raw(row_scroll_sequence(*scroll));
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
