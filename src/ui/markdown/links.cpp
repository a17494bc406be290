/*
 * Keeps styled lines together with the places in them that open something, and maps those places
 * to the screen. Each line has a list of runs at the same index, and a run names its target by
 * position in a shared list. Whatever joins, prefixes or filters lines therefore has to move the
 * runs along and keep the target positions valid. At drawing time screen_links turns the runs into
 * rectangles, which Link uses for pointer tests and for painting the hover style.
 */
#include "ui/markdown/links.hpp"

#include <algorithm>
#include <iterator>

#include "tui/widgets.hpp"
#include "ui/markdown/clusters.hpp"
#include "ui/markdown/wrap.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::links {

// runs_ reads the size of lines_, not of the moved parameter, so lines_ must be declared before
// it.
LinkedLines::LinkedLines(std::vector<tui::Line> lines) : lines_(std::move(lines)), runs_(lines_.size()) {}

std::size_t LinkedLines::link(std::string url) { return link(std::move(url), Kind::Url); }

// Each call adds a target, even for a URL already present. The returned index is what runs refer
// to.
std::size_t LinkedLines::link(std::string url, Kind kind) {
    targets_.push_back(Target{std::move(url), kind});
    return targets_.size() - 1;
}

void LinkedLines::push(tui::Line line) {
    lines_.push_back(std::move(line));
    runs_.emplace_back();
}

void LinkedLines::extend(std::vector<tui::Line> lines) {
    for (auto& l : lines) push(std::move(l));
}

void LinkedLines::append(const LinkedLines& other) {
    // Taken before the other targets are added. With 3 targets here, link 1 of the other value
    // becomes 4.
    const std::size_t base = targets_.size();
    lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
    for (const auto& runs : other.runs_) {
        auto& out = runs_.emplace_back(runs);
        for (auto& r : out) r.link += base;
    }
    // Keep one run list per line even when the other value had fewer.
    runs_.resize(lines_.size());
    targets_.insert(targets_.end(), other.targets_.begin(), other.targets_.end());
}

void LinkedLines::append(LinkedLines&& other) {
    const std::size_t base = targets_.size();
    // Gives the other value one run list per line, so that its lists land beside their own lines.
    other.runs_.resize(other.lines_.size());
    for (auto& runs : other.runs_) {
        for (auto& r : runs) r.link += base;
    }
    lines_.insert(lines_.end(), std::make_move_iterator(other.lines_.begin()), std::make_move_iterator(other.lines_.end()));
    // Moving the elements out leaves other.lines_ at its old length, so the difference is this
    // value's earlier line count: 7 - 2 = 5. Padding to it first keeps the added lists from
    // sliding onto earlier lines.
    runs_.resize(lines_.size() - other.lines_.size());
    runs_.insert(runs_.end(), std::make_move_iterator(other.runs_.begin()), std::make_move_iterator(other.runs_.end()));
    targets_.insert(targets_.end(), std::make_move_iterator(other.targets_.begin()),
                    std::make_move_iterator(other.targets_.end()));
    // Leaves the other value empty rather than full of moved-from elements.
    other = LinkedLines();
}

// Only ever shrinks. Runs that stay are not checked against the shorter target list, so the caller
// has to pass counts that belong together.
void LinkedLines::truncate(std::size_t lines, std::size_t targets) {
    if (lines < lines_.size()) lines_.resize(lines);
    if (lines < runs_.size()) runs_.resize(lines);
    if (targets < targets_.size()) targets_.resize(targets);
}

// Builds one line from a prefix and a row, with run columns counted from the start of the prefix.
// After a prefix 2 columns wide, linked ASCII characters 3 to 5 become one run at column 5 with
// width 3.
void LinkedLines::push_row(std::vector<tui::Span> prefix, RowView row) {
    std::size_t col = 0;
    for (const auto& s : prefix) col += static_cast<std::size_t>(s.width());
    std::vector<Run> runs;
    auto add = [&](std::size_t at, std::size_t w) {
        const auto& link = row[at].link;
        if (link && w > 0) {
            // A run is extended only when it has the same target and ends exactly here, so a gap
            // starts a new one.
            if (!runs.empty() && runs.back().link == *link && runs.back().col + runs.back().width == col) {
                runs.back().width += w;
            } else {
                runs.push_back(Run{*link, col, w});
            }
        }
        col += w;
    };
    if (text::is_plain_ascii(row)) {
        // One column a character.
        const std::size_t start = col;
        for (std::size_t at = 0; at < row.size(); ++at) {
            if (!row[at].link) continue;
            // Set outright, because characters without a link are skipped and do not advance it.
            col = start + at;
            add(at, 1);
        }
    } else {
        std::size_t at = 0;
        text::for_each_cluster(row, 0, row.size(), [&](std::size_t count, std::size_t w) {
            // A cluster takes its link from its first character.
            add(at, w);
            at += count;
        });
    }
    tui::Line line(std::move(prefix));
    text::merge_into(row, line.spans);
    lines_.push_back(std::move(line));
    runs_.push_back(std::move(runs));
}

// Asks `f` once per line, in order. The widths may differ from line to line, so each line's runs
// move by the width of its own span.
void LinkedLines::prefix(const std::function<tui::Span(std::size_t)>& f) {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        tui::Span s = f(i);
        const auto w = static_cast<std::size_t>(s.width());
        lines_[i].spans.insert(lines_[i].spans.begin(), std::move(s));
        for (auto& r : runs_[i]) r.col += w;
    }
}

// `keep` is given the index from before any removal. Targets are left alone even if no run uses
// them any more, so the indexes in the remaining runs stay valid.
void LinkedLines::retain(const std::function<bool(std::size_t, const tui::Line&)>& keep) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!keep(i, lines_[i])) continue;
        // Skips moving an element onto itself, which could lose its contents.
        if (out != i) {
            lines_[out] = std::move(lines_[i]);
            runs_[out] = std::move(runs_[i]);
        }
        ++out;
    }
    lines_.resize(out);
    runs_.resize(out);
}

std::size_t LinkedLines::retained_bytes() const { return retained_bytes(0, 0, 0); }

// `known` stands for the contents of the lines before `line` and the targets before `target`,
// which are not walked again. The outer arrays are counted in full on each call, as they may have
// been reallocated since.
std::size_t LinkedLines::retained_bytes(std::size_t line, std::size_t target, std::size_t known) const {
    return known + heap_bytes(lines_) + heap_bytes(runs_) + heap_bytes(targets_) +
           element_bytes(line, lines_.size(), target, targets_.size());
}

// Both ranges exclude their end and are clamped, so an end past the last element is allowed.
std::size_t LinkedLines::element_bytes(std::size_t line, std::size_t line_end, std::size_t target,
                                       std::size_t target_end) const {
    std::size_t n = 0;
    for (std::size_t i = line; i < std::min(line_end, lines_.size()); ++i) {
        n += heap_bytes(lines_[i].spans);
        for (const auto& s : lines_[i].spans) n += heap_bytes(s.content);
    }
    for (std::size_t i = line; i < std::min(line_end, runs_.size()); ++i) n += heap_bytes(runs_[i]);
    for (std::size_t i = target; i < std::min(target_end, targets_.size()); ++i) n += heap_bytes(targets_[i].url);
    return n;
}

bool Link::contains(std::uint16_t x, std::uint16_t y) const {
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
        // The right edge is added up in a wider type, since it can pass 65535: 65530 + 10 = 65540.
        return r.y == y && r.x <= x && x < static_cast<std::size_t>(r.x) + r.width;
    });
}

void Link::paint_hover(tui::Buffer& buf) const {
    const tui::Style hover = theme::link_hover_style();
    for (const auto& r : rects) {
        // Stops at 65535, as the cast below would turn 65536 into column 0.
        for (std::size_t x = r.x; x < static_cast<std::size_t>(r.x) + r.width && x <= 65535; ++x) {
            if (auto* cell = buf.cell(static_cast<std::uint16_t>(x), r.y)) cell->set_style(hover);
        }
    }
}

// `skip` is the number of screen rows scrolled off the top, and `row` counts rows from the start
// of the text. With skip 3, row 5 and the area at y 1, a run lands on y 3.
std::vector<Link> screen_links(const LinkedLines& lines, bool prewrapped, tui::Rect area, std::size_t skip) {
    const auto& targets = lines.targets();
    if (targets.empty()) return {};
    std::vector<std::vector<Rect>> rects(targets.size());
    std::size_t row = 0;
    const std::size_t count = std::min(lines.lines().size(), lines.runs().size());
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t h = 1;
        if (!prewrapped) {
            h = tui::Paragraph(tui::Text(lines.lines()[i])).wrap(tui::Wrap{false}).line_count(area.width);
        }
        if (row >= skip) {
            if (row - skip >= area.height) break;
            // Run columns are those of the unwrapped line, so a line that wraps to several rows
            // gets no rectangles.
            if (h == 1) {
                for (const auto& run : lines.runs()[i]) {
                    if (run.col > 65535 || run.link >= targets.size()) continue;
                    // Cuts the run at the right edge: in an area 80 wide, a run at column 75 with
                    // width 10 keeps 5. A run that starts beyond the edge has no room and is
                    // dropped.
                    std::size_t room = area.width > run.col ? area.width - run.col : 0;
                    std::size_t visible = std::min({run.width, std::size_t{65535}, room});
                    if (visible == 0) continue;
                    rects[run.link].push_back(Rect{static_cast<std::uint16_t>(area.y + row - skip),
                                                   static_cast<std::uint16_t>(area.x + run.col),
                                                   static_cast<std::uint16_t>(visible)});
                }
            }
        }
        row += h;
    }
    std::vector<Link> out;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        // A target with nothing on screen yields no link. The others carry all their rectangles,
        // so an address spread over several rows lights up as a whole.
        if (rects[t].empty()) continue;
        out.push_back(Link{targets[t].url, std::move(rects[t]), targets[t].kind});
    }
    return out;
}

}  // namespace qarv::ui::markdown::links
