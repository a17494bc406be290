/*
 * Turns a table's cells into one width per column so that the drawn table fits the available
 * width. column_widths measures the cells once, derives natural widths and either stretches them
 * with proportional or hands them to shrink_measured. The latter starts from widths that hold the
 * longest words and gives out the spare columns one at a time, asking Heights how tall the table
 * would become for each candidate. The header fixes the number of columns. Grid holds only views,
 * so the text behind it must outlive these calls.
 */
#include "ui/markdown/table_layout.hpp"

#include <algorithm>
#include <stdexcept>

namespace qarv::ui::markdown::table_layout {
namespace {

const RowView* cell_at(const std::vector<RowView>& row, std::size_t col) {
    return col < row.size() ? &row[col] : nullptr;
}

// The display width and the longest word of every cell, measured in one pass
// row by row, as the cells lie in memory.
class Measures {
public:
    struct Cell {
        std::size_t width = 0;
        std::size_t longest = 0;
    };
    explicit Measures(const Grid& grid) {
        std::size_t count = grid.header.size();
        for (const auto& r : grid.rows) count += r.size();
        cells_.reserve(count);
        starts_.reserve(grid.rows.size() + 1);
        // The header goes first to become row 0. starts_ notes where each row begins in the flat
        // cells_, which lets rows differ in length.
        add(grid.header);
        for (const auto& r : grid.rows) add(r);
    }
    // Row 0 is the header; `col` is within the row's cells.
    const Cell& at(std::size_t row, std::size_t col) const { return cells_[starts_[row] + col]; }

private:
    void add(const std::vector<RowView>& row) {
        starts_.push_back(cells_.size());
        for (const auto& cell : row) cells_.push_back(measure(cell));
    }
    // Finds both numbers in one pass while the characters are printable ASCII: "ab cde" gives
    // width 6 and longest 3. The first other character discards the partial result, and the
    // general functions measure the whole cell.
    static Cell measure(RowView cell) {
        // Printable ASCII: one column a character, and the only white space is the space.
        std::size_t run = 0;
        std::size_t best = 0;
        for (const auto& ch : cell) {
            const char32_t c = ch.ch;
            if (c < 0x20 || c >= 0x7F) return Cell{text::cell_width(cell), longest_word(cell)};
            run = c == U' ' ? 0 : run + 1;
            best = std::max(best, run);
        }
        return Cell{cell.size(), best};
    }
    std::vector<Cell> cells_;
    std::vector<std::size_t> starts_;
};

std::vector<std::size_t> shrink_measured(const Grid& grid, const Measures& m, const std::vector<std::size_t>& natural,
                                         std::size_t capacity);

}  // namespace

Grid grid_of(const Cells& header, const std::vector<Cells>& rows) {
    Grid g;
    g.header.assign(header.begin(), header.end());
    g.rows.reserve(rows.size());
    for (const auto& r : rows) g.rows.emplace_back(r.begin(), r.end());
    return g;
}

std::size_t longest_word(RowView cell) {
    if (text::is_plain_ascii(cell)) {
        // One column a character; the only white space is the space.
        std::size_t best = 0;
        std::size_t run = 0;
        for (const auto& c : cell) {
            run = c.ch == U' ' ? 0 : run + 1;
            best = std::max(best, run);
        }
        return best;
    }
    std::size_t best = 0;
    std::size_t i = 0;
    while (i < cell.size()) {
        while (i < cell.size() && text::is_white_space(cell[i].ch)) ++i;
        std::size_t j = i;
        while (j < cell.size() && !text::is_white_space(cell[j].ch)) ++j;
        if (j > i) {
            const auto word = cell.subspan(i, j - i);
            // Counted in display columns over clusters, the same sum wrap uses to decide whether a
            // word fits.
            best = std::max(best, text::is_plain_ascii(word) ? j - i : text::word_widths(cell, i, j).total);
        }
        i = j;
    }
    return best;
}

// Takes off the two blank columns, then counts with the same loop render_row wraps with, so the
// predicted height is the drawn one for columns wider than 2.
std::size_t cell_height(RowView cell, std::size_t width) {
    return text::wrap_count(cell, text::sat_sub(width, 2));
}

// Each width is the difference of two rounded-down cumulative shares, so rounding never adds up
// and the last share is exactly the capacity. Weights {5, 4, 3} at capacity 20 reach 8, 15 and 20,
// giving 8, 7 and 5. A small capacity can leave a column below its weight, even at 0. The 128-bit
// sums keep capacity times weight from overflowing.
std::vector<std::size_t> proportional(const std::vector<std::size_t>& weights, std::size_t capacity) {
    unsigned __int128 total = 0;
    for (auto w : weights) total += w;
    // Avoids a division by zero; with no weight at all every width comes out as 0.
    if (total == 0) total = 1;
    std::vector<std::size_t> out;
    out.reserve(weights.size());
    unsigned __int128 sum = 0;
    std::size_t previous = 0;
    for (auto w : weights) {
        sum += w;
        auto upto = static_cast<std::size_t>(static_cast<unsigned __int128>(capacity) * sum / total);
        out.push_back(upto - previous);
        previous = upto;
    }
    return out;
}

// Keeps pointers into the grid, which must outlive this object. Row 0 is the header, and every row
// gets one entry per column.
Heights::Heights(const Grid& grid, const std::vector<std::size_t>& widths)
    : widths_(widths), current_(widths.size()), wider_(widths.size()) {
    const std::size_t n = widths.size();
    auto add = [&](const std::vector<RowView>& r) {
        std::vector<const RowView*> cells(n);
        for (std::size_t c = 0; c < n; ++c) cells[c] = cell_at(r, c);
        table_.push_back(std::move(cells));
    };
    add(grid.header);
    for (const auto& r : grid.rows) add(r);
    for (std::size_t c = 0; c < n; ++c) current_[c] = column_heights(c, widths_[c]);
    refresh_row_maxima();
}

std::vector<std::size_t> Heights::column_heights(std::size_t col, std::size_t width) const {
    std::vector<std::size_t> out;
    out.reserve(table_.size());
    // A missing cell counts as one line, the height render_row gives an empty cell.
    for (const auto& r : table_) out.push_back(r[col] ? cell_height(*r[col], width) : 1);
    return out;
}

// With the two tallest heights at hand, height_if_wider knows the tallest of the other columns
// without visiting them. Must run after every change to current_.
void Heights::refresh_row_maxima() {
    const std::size_t rows = table_.size();
    best_.assign(rows, 0);
    best_col_.assign(rows, SIZE_MAX);
    second_.assign(rows, 0);
    for (std::size_t c = 0; c < current_.size(); ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t h = current_[c][r];
            // SIZE_MAX marks a row with no column seen yet. On a tie the earlier column stays and
            // the equal height goes to second_: 3, 3, 1 gives best 3 in column 0 and second 3.
            if (best_col_[r] == SIZE_MAX || h > best_[r]) {
                second_[r] = best_[r];
                best_[r] = h;
                best_col_[r] = c;
            } else if (h > second_[r]) {
                second_[r] = h;
            }
        }
    }
}

// Sums the row heights and leaves out the border lines, which are the same for every candidate. If
// this column holds a row's maximum of 4, drops to 3 when widened, and the next tallest is 2, that
// row counts 3.
std::size_t Heights::height_if_wider(std::size_t col) {
    // Kept until this column grows. A cell's height depends only on its own column's width, so
    // widening another column does not make it stale.
    if (!wider_[col]) wider_[col] = column_heights(col, widths_[col] + 1);
    const auto& wider = *wider_[col];
    if (wider.size() != table_.size()) throw std::logic_error("candidate heights exist");
    std::size_t total = 0;
    for (std::size_t r = 0; r < table_.size(); ++r) {
        const std::size_t others = best_col_[r] == col ? second_[r] : best_[r];
        total += std::max(wider[r], others);
    }
    return total;
}

void Heights::increment(std::size_t col) {
    ++widths_[col];
    // The heights measured for one column more are now the current ones. The reset is needed
    // because a moved-from optional still counts as filled, and height_if_wider would not measure
    // again.
    current_[col] = wider_[col] ? std::move(*wider_[col]) : column_heights(col, widths_[col]);
    wider_[col].reset();
    refresh_row_maxima();
}

std::vector<std::size_t> shrink(const Grid& grid, const std::vector<std::size_t>& natural, std::size_t capacity) {
    return shrink_measured(grid, Measures(grid), natural, capacity);
}

namespace {

std::vector<std::size_t> shrink_measured(const Grid& grid, const Measures& measures,
                                         const std::vector<std::size_t>& natural, std::size_t capacity) {
    const auto& header = grid.header;
    const auto& rows = grid.rows;
    const std::size_t n = natural.size();
    std::vector<std::size_t> longest(n, 0);
    for (std::size_t c = 0; c < std::min(n, header.size()); ++c) longest[c] = measures.at(0, c).longest;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < std::min(n, rows[r].size()); ++c)
            longest[c] = std::max(longest[c], measures.at(r + 1, c).longest);
    }
    std::vector<std::size_t> widths(n);
    std::size_t m = 0;
    for (std::size_t c = 0; c < n; ++c) {
        // Room for the longest word and two blanks, at least 3, but no more than the natural
        // width.
        widths[c] = std::min(natural[c], std::max<std::size_t>(3, text::sat_add(longest[c], 2)));
        m = text::sat_add(m, widths[c]);
    }
    // The longest words leave nothing to give out. At m == capacity the widths come back
    // unchanged; above it they are scaled down and long words get cut when wrapped.
    if (m >= capacity) return proportional(widths, capacity);
    // Cell widths per column for the tie-break, the header's first.
    std::vector<std::vector<std::size_t>> cell_widths(n);
    for (std::size_t c = 0; c < std::min(n, header.size()); ++c) cell_widths[c].push_back(measures.at(0, c).width);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < std::min(n, rows[r].size()); ++c)
            cell_widths[c].push_back(measures.at(r + 1, c).width);
    }
    Heights heights(grid, widths);
    for (std::size_t step = m; step < capacity; ++step) {
        std::optional<std::size_t> best;
        std::size_t best_h = 0;
        double best_p = 0;
        for (std::size_t c = 0; c < n; ++c) {
            // Columns at their natural width drop out; once none is left the loop ends, even with
            // capacity to spare.
            if (widths[c] >= natural[c]) continue;
            const std::size_t h = heights.height_if_wider(c);
            double p = 0;
            // The tie-break is the column's total text width over its text room, which is held to
            // at least 1. Cells totalling 40 at room 10 score 4 and beat 12 at room 4, which score
            // 3. Equal scores leave the earlier column.
            const double div = static_cast<double>(std::max<std::size_t>(text::sat_sub(widths[c], 2), 1));
            for (auto w : cell_widths[c]) p += static_cast<double>(w) / div;
            if (!best || h < best_h || (h == best_h && p > best_p)) {
                best = c;
                best_h = h;
                best_p = p;
            }
        }
        if (!best) break;
        // This vector and the copy inside heights must grow together, or the next turn would weigh
        // heights that belong to other widths.
        ++widths[*best];
        heights.increment(*best);
    }
    return widths;
}

}  // namespace

std::vector<std::size_t> column_widths(const Cells& header, const std::vector<Cells>& rows, std::uint16_t width,
                                       std::size_t margin) {
    return column_widths(grid_of(header, rows), width, margin);
}

std::vector<std::size_t> column_widths(const Grid& grid, std::uint16_t width, std::size_t margin) {
    const auto& header = grid.header;
    const auto& rows = grid.rows;
    const std::size_t n = header.size();
    const Measures measures(grid);
    std::vector<std::size_t> widest(n, 0);
    for (std::size_t c = 0; c < n; ++c) widest[c] = measures.at(0, c).width;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < std::min(n, rows[r].size()); ++c)
            widest[c] = std::max(widest[c], measures.at(r + 1, c).width);
    }
    std::vector<std::size_t> natural(n);
    // A column whose widest text is "Name" needs 6; an empty one still gets 3.
    for (std::size_t c = 0; c < n; ++c) natural[c] = std::max<std::size_t>(3, text::sat_add(widest[c], 2));
    // What remains after a margin on both sides, two outer borders and n - 1 inner ones: width 40,
    // margin 2 and three columns leave 40 - 6 - 2 = 32. The subtraction stops at 0 when the width
    // is too small.
    const std::size_t capacity = text::sat_sub(text::sat_sub(width, text::sat_add(2 * margin, 2)), n > 0 ? n - 1 : 0);
    std::size_t total = 0;
    for (auto w : natural) total = text::sat_add(total, w);
    if (total <= capacity) return proportional(natural, capacity);
    return shrink_measured(grid, measures, natural, capacity);
}

}  // namespace qarv::ui::markdown::table_layout
