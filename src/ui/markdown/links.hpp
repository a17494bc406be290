// Styled lines with their clickable link runs and link targets: the output of
// markdown preparation and of every transcript entry renderer. `screen_links`
// says where the links of lines drawn in a rectangle lie on screen; a link's
// cells are repainted in the hover style with `Link::paint_hover`.
//
//   LinkedLines out;
//   std::size_t l = out.link("https://example.org");
//   out.push_row({text::pad(2)}, row);        // runs from the row's link indices
//   auto links = screen_links(out, fits, area, skip);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "ui/markdown/text.hpp"

namespace qarv::ui::markdown::links {

// Heap bytes a value holds, as retained_bytes counts them: its block, with
// what the allocator adds to one (its header and rounding, on average), and
// nothing for a string short enough to be kept in place.
inline constexpr std::size_t kBlockBytes = 16;
inline std::size_t heap_bytes(const std::string& s) {
    static const std::size_t in_place = std::string().capacity();
    return s.capacity() > in_place ? s.capacity() + 1 + kBlockBytes : 0;
}
template <typename T>
std::size_t heap_bytes(const std::vector<T>& v) {
    return v.capacity() == 0 ? 0 : v.capacity() * sizeof(T) + kBlockBytes;
}

// Columns of one line that belong to a link target.
struct Run {
    std::size_t link = 0;
    std::size_t col = 0;  // from the start of the line, prefix included
    std::size_t width = 0;
    bool operator==(const Run&) const = default;
};

enum class Kind : std::uint8_t { Url = 0, File = 1, Image = 2 };

struct Target {
    std::string url;
    Kind kind = Kind::Url;
    bool operator==(const Target&) const = default;
};

class LinkedLines {
public:
    LinkedLines() = default;
    explicit LinkedLines(std::vector<tui::Line> lines);

    const std::vector<tui::Line>& lines() const { return lines_; }
    const std::vector<std::vector<Run>>& runs() const { return runs_; }
    const std::vector<Target>& targets() const { return targets_; }
    std::size_t len() const { return lines_.size(); }

    std::size_t link(std::string url);
    std::size_t link(std::string url, Kind kind);
    void push(tui::Line line);
    void extend(std::vector<tui::Line> lines);
    void append(const LinkedLines& other);
    // Moves the other value's lines and targets to the end of these.
    void append(LinkedLines&& other);
    // Keeps the first `lines` lines and `targets` targets.
    void truncate(std::size_t lines, std::size_t targets);
    void push_row(std::vector<tui::Span> prefix, RowView row);
    void prefix(const std::function<tui::Span(std::size_t)>& f);
    void retain(const std::function<bool(std::size_t, const tui::Line&)>& keep);
    std::size_t retained_bytes() const;
    // The same without the lines before `line` and the targets before
    // `target`, in their place `known` (what they were counted as before).
    std::size_t retained_bytes(std::size_t line, std::size_t target, std::size_t known) const;
    // What the lines [line, line_end), their link runs and the targets
    // [target, target_end) add to retained_bytes.
    std::size_t element_bytes(std::size_t line, std::size_t line_end, std::size_t target, std::size_t target_end) const;

private:
    std::vector<tui::Line> lines_;
    std::vector<std::vector<Run>> runs_;
    std::vector<Target> targets_;
};

// A visible piece of a link on one screen row.
struct Rect {
    std::uint16_t y = 0;
    std::uint16_t x = 0;
    std::uint16_t width = 0;
    bool operator==(const Rect&) const = default;
};

struct Link {
    std::string url;
    std::vector<Rect> rects;
    Kind kind = Kind::Url;

    bool contains(std::uint16_t x, std::uint16_t y) const;
    // Lays the hover style over the link's cells (cells outside the buffer are skipped).
    void paint_hover(tui::Buffer& buf) const;
};

// Where the links of `lines` lie when drawn in `area` with the first `skip`
// rows scrolled out above it. `prewrapped`: every line is one screen row. Links
// on lines that take several rows are not placed.
std::vector<Link> screen_links(const LinkedLines& lines, bool prewrapped, tui::Rect area, std::size_t skip);

}  // namespace qarv::ui::markdown::links
