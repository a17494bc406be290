// Code blocks as lines: the language word of a fence and the block's lines,
// tabs expanded to multiples of eight columns, each line a list of styled spans.
//
//   auto lines = fence::lines("int x;\n", fence::lang(true, "cpp title=x"));
//   fence::Remembering r(memo);   // blocks drawn again come from `memo`
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tui/text.hpp"
#include "ui/highlight.hpp"

namespace qarv::ui::markdown::fence {

// The info string up to the first space, tab or comma; an indented block
// (`fenced` false) has the empty word.
std::string lang(bool fenced, std::string_view info);

// Tabs replaced by spaces up to the next multiple of 8 columns.
std::string expand_tabs(std::string_view text);

// One list of spans per line of the text (split at every line feed).
// `complete`: the block cannot grow (text after it follows in the source).
std::vector<std::vector<tui::Span>> lines(std::string_view text, std::string_view language, bool complete = true);

// The highlighted code blocks one growing message drew, by language, code and
// theme, so that drawing part of it again (after a late link definition, or
// once a grammar has compiled) tokenises none of them again, whatever the
// highlighter's own cache let go. At most kMemoBytes (as that cache counts
// them; four times that cache's bound, as a 2 MB answer of real documents
// outgrows 4 MiB), the oldest out first. Its lines are those the highlighter
// gave, shared with its cache while that keeps them.
class Memo {
public:
    static constexpr std::size_t kMemoBytes = 16 * 1024 * 1024;
    std::optional<highlight::Lines> find(std::string_view text, std::string_view language) const;
    void keep(std::string_view text, std::string_view language, highlight::Lines lines);
    std::size_t size() const { return order_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    static std::uint64_t key(std::string_view text, std::string_view language);
    struct Entry {
        std::size_t size = 0;  // of the code
        std::size_t cost = 0;
        highlight::Lines lines;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::deque<std::uint64_t> order_;
    std::size_t bytes_ = 0;
};

// While one is alive, lines() on this thread looks code up in `memo` first
// and keeps there the complete blocks it highlights.
class Remembering {
public:
    explicit Remembering(Memo& memo);
    ~Remembering();
    Remembering(const Remembering&) = delete;
    Remembering& operator=(const Remembering&) = delete;

private:
    Memo* previous_;
};

}  // namespace qarv::ui::markdown::fence
