// The styled lines with link runs that every transcript renderer appends to.
//
// This is the markdown module's `LinkedLines` and its `StyledChar` as far as the
// effect renderers use them (push, push_row, link, append). Once the markdown
// module's own header is in the tree, this header only includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/text.hpp"
#include "tui/unicode.hpp"

namespace qarv::ui::markdown::text {

// One character of inline text with its style and optional link index.
struct StyledChar {
    char32_t ch = 0;
    tui::Style style;
    std::optional<std::size_t> link;
    bool operator==(const StyledChar&) const = default;
};

}  // namespace qarv::ui::markdown::text

namespace qarv::ui::markdown::links {

// A run of columns of one line that belongs to a link.
struct Run {
    std::size_t link = 0;
    std::uint16_t col = 0;
    std::uint16_t width = 0;
    bool operator==(const Run&) const = default;
};

enum class TargetKind : std::uint8_t { Url = 0, File = 1, Image = 2 };

struct Target {
    std::string url;
    TargetKind kind = TargetKind::Url;
    bool operator==(const Target&) const = default;
};

class LinkedLines {
public:
    const std::vector<tui::Line>& lines() const { return lines_; }
    const std::vector<std::vector<Run>>& runs() const { return runs_; }
    const std::vector<Target>& targets() const { return targets_; }
    std::size_t len() const { return lines_.size(); }

    std::size_t link(std::string url) {
        targets_.push_back(Target{std::move(url), TargetKind::Url});
        return targets_.size() - 1;
    }

    void push(tui::Line line) {
        lines_.push_back(std::move(line));
        runs_.emplace_back();
    }

    void append(const LinkedLines& other) {
        const std::size_t base = targets_.size();
        for (std::size_t i = 0; i < other.lines_.size(); ++i) {
            lines_.push_back(other.lines_[i]);
            auto runs = other.runs_[i];
            for (auto& r : runs) r.link += base;
            runs_.push_back(std::move(runs));
        }
        targets_.insert(targets_.end(), other.targets_.begin(), other.targets_.end());
    }

    // One line of the prefix spans and the row's characters (equal styles merged),
    // recording a run for each stretch of characters of one link.
    void push_row(std::vector<tui::Span> prefix, const std::vector<text::StyledChar>& row) {
        std::size_t col = 0;
        for (const auto& s : prefix) col += static_cast<std::size_t>(tui::display_width(s.content));
        std::vector<Run> runs;
        std::string cluster;
        std::size_t first = 0;
        auto flush = [&] {
            if (cluster.empty()) return;
            const auto w = static_cast<std::size_t>(tui::grapheme_width(cluster));
            if (const auto& link = row[first].link; link && w > 0) {
                if (!runs.empty() && runs.back().link == *link && runs.back().col + runs.back().width == col) {
                    runs.back().width = static_cast<std::uint16_t>(runs.back().width + w);
                } else {
                    runs.push_back(Run{*link, static_cast<std::uint16_t>(col), static_cast<std::uint16_t>(w)});
                }
            }
            col += w;
            cluster.clear();
        };
        std::string text;
        std::vector<std::size_t> starts;  // byte offset of each character in `text`
        for (const auto& c : row) {
            starts.push_back(text.size());
            tui::append_utf8(text, c.ch);
        }
        std::string_view rest = text;
        std::size_t offset = 0;
        std::size_t index = 0;
        while (!rest.empty()) {
            const std::size_t n = tui::next_grapheme_length(rest);
            first = index;
            cluster.assign(rest.substr(0, n));
            flush();
            offset += n;
            rest.remove_prefix(n);
            while (index < starts.size() && starts[index] < offset) ++index;
        }
        std::vector<tui::Span> spans = std::move(prefix);
        const std::size_t leading = spans.size();
        for (const auto& c : row) {
            if (spans.size() == leading || spans.back().style != c.style) spans.emplace_back(std::string(), c.style);
            tui::append_utf8(spans.back().content, c.ch);
        }
        lines_.emplace_back(std::move(spans));
        runs_.push_back(std::move(runs));
    }

private:
    std::vector<tui::Line> lines_;
    std::vector<std::vector<Run>> runs_;
    std::vector<Target> targets_;
};

}  // namespace qarv::ui::markdown::links
