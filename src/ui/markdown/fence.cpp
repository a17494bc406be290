/*
 * Turns the text of a code block into lines of styled spans. Tabs are expanded first, then the
 * highlighter is asked, and if it gives no answer each line becomes one span in the plain code
 * colour. While a Remembering is alive, its memo is consulted before the highlighter and receives
 * the finished blocks. The memo reaches the drawing code through a pointer kept per thread, so no
 * call has to pass it along.
 */
#include "ui/markdown/fence.hpp"

#include <optional>

#include "common/hash.hpp"
#include "tui/unicode.hpp"
#include "ui/highlight.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::fence {
namespace {

using Lines = std::vector<std::vector<tui::Span>>;

// Null while no Remembering is alive on this thread; the memo is not owned.
thread_local Memo* t_memo = nullptr;

// Fenced code is coloured by the syntax highlighter when it has a grammar for
// the language and the code is within its limits; otherwise the fence is plain.
std::optional<Lines> highlighted_fence_lines(std::string_view text, std::string_view language, bool complete) {
    // While PlainOnly is raised the memo is neither read nor filled.
    Memo* memo = highlight::PlainOnly::raised() ? nullptr : t_memo;
    std::optional<highlight::Lines> coloured;
    if (memo) coloured = memo->find(text, language);
    if (!coloured) {
        coloured = highlight::code(text, language);
        if (!coloured) return std::nullopt;
        // A block that can still grow is not kept: its next version has other text and so another
        // key, and every version would take up room.
        if (memo && complete) memo->keep(text, language, *coloured);
    }
    Lines out;
    out.reserve(coloured->size());
    for (const tui::Line& line : *coloured) out.push_back(line.spans);
    return out;
}

}  // namespace

std::string lang(bool fenced, std::string_view info) {
    if (!fenced) return {};
    // Without a separator the npos is clamped to the whole string; "rust,ignore" gives "rust".
    return std::string(info.substr(0, std::min(info.find_first_of(" \t,"), info.size())));
}

std::string expand_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t col = 0;
    while (!text.empty()) {
        std::size_t n = tui::next_grapheme_length(text);
        auto g = text.substr(0, n);
        if (g == "\t") {
            // From column 3 a tab goes to 8 and adds 5 spaces; from column 8 it goes to 16 and
            // adds a full 8.
            std::size_t to = (col / 8 + 1) * 8;
            out.append(to - col, ' ');
            col = to;
        } else if (g == "\n") {
            out.push_back('\n');
            col = 0;
        } else {
            out.append(g);
            if (!tui::has_control(g)) col += static_cast<std::size_t>(tui::grapheme_width(g));
        }
        text.remove_prefix(n);
    }
    return out;
}

Lines lines(std::string_view text, std::string_view language, bool complete) {
    // Declared out here because `text` points into it until the function returns.
    std::string expanded;
    if (text.find('\t') != std::string_view::npos) {
        expanded = expand_tabs(text);
        text = expanded;
    }
    if (auto coloured = highlighted_fence_lines(text, language, complete)) return std::move(*coloured);
    const tui::Style plain = tui::Style{}.with_fg(theme::code_plain());
    Lines out;
    std::size_t from = 0;
    // The text after the last line feed is always a line, even when empty: "a\n" gives "a" and "",
    // and empty text gives one empty line.
    while (true) {
        auto nl = text.find('\n', from);
        auto piece = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        out.push_back({tui::Span(piece, plain)});
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return out;
}

// The theme is mixed in because the kept lines carry their colours; after a switch of theme the
// old ones are not found.
std::uint64_t Memo::key(std::string_view text, std::string_view language) {
    const std::size_t theme = theme::registry::stored_active_index();
    return hash::bytes(text, hash::bytes(language, theme));
}

std::optional<highlight::Lines> Memo::find(std::string_view text, std::string_view language) const {
    const auto it = entries_.find(key(text, language));
    // A matching hash with another code length counts as not found.
    if (it == entries_.end() || it->second.size != text.size()) return std::nullopt;
    return it->second.lines;
}

void Memo::keep(std::string_view text, std::string_view language, highlight::Lines lines) {
    const std::uint64_t k = key(text, language);
    const std::size_t cost = highlight::cache::Cache::cost({0, language, text}, lines.shared());
    // The test for a known key also keeps each key in order_ just once, so the eviction below
    // finds an entry for every key it takes from the front.
    if (cost > kMemoBytes || entries_.contains(k)) return;
    while (bytes_ + cost > kMemoBytes && !order_.empty()) {
        const auto old = entries_.find(order_.front());
        bytes_ -= old->second.cost;
        entries_.erase(old);
        order_.pop_front();
    }
    entries_.emplace(k, Entry{text.size(), cost, std::move(lines)});
    order_.push_back(k);
    bytes_ += cost;
}

// Scopes can nest: the destructor puts back the memo that was set before. They must end in reverse
// order on the thread that opened them, and the memo must outlive its scope.
Remembering::Remembering(Memo& memo) : previous_(t_memo) { t_memo = &memo; }
Remembering::~Remembering() { t_memo = previous_; }

}  // namespace qarv::ui::markdown::fence
