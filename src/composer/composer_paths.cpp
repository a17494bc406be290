/*
 * Rebuilds the composer text gap by gap between the existing mention spans, rewriting image paths
 * only in the gaps and copying the spans unchanged at their new offsets. The composer itself is
 * updated after the whole pass, and only if the text came out different.
 */
#include "composer/composer_paths.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "composer/chat_input.hpp"
#include "composer/paste_path.hpp"

namespace qarv::composer_paths {

namespace {

bool starts_with_space(std::string_view s) { return text::leading_space_len(s) != 0; }
bool ends_with_space(std::string_view s) { return text::trailing_space_len(s) != 0; }

// Byte length of the gap's leading run of non-whitespace characters.
std::size_t leading_word(std::string_view gap) {
    std::size_t i = 0;
    while (i < gap.size() && !starts_with_space(gap.substr(i))) i += utf8::decode(gap, i).len;
    return i;
}

// Just past the gap's last whitespace character, 0 when there is none.
std::size_t past_last_space(std::string_view gap) {
    // Steps back one whole character at a time, as a cut inside a multi-byte character would break
    // the white-space test.
    for (std::size_t end = gap.size(); end > 0;) {
        if (text::trailing_space_len(gap.substr(0, end)) != 0) return end;
        std::size_t p = end - 1;
        while (p > 0 && utf8::is_continuation(static_cast<unsigned char>(gap[p]))) --p;
        end = p;
    }
    return 0;
}

}  // namespace

void rewrite_image_paths(chat_input::ChatInput& c) {
    if (c.mode == chat_input::InputMode::Shell) return;
    c.sync_mentions();
    const auto held = c.mentions.spans_for(c.text);
    std::vector<mentions::Mention> spans(held.begin(), held.end());
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });

    const std::string_view text(c.text);
    std::string out;
    out.reserve(text.size());
    std::vector<mentions::Mention> kept;
    std::vector<std::pair<std::size_t, std::size_t>> images;
    std::size_t at = 0;
    // Runs once more than there are spans, so that the text after the last one is handled as well.
    for (std::size_t k = 0; k <= spans.size(); ++k) {
        const mentions::Mention* before = k > 0 ? &spans[k - 1] : nullptr;
        const mentions::Mention* after = k < spans.size() ? &spans[k] : nullptr;
        const std::size_t gap_end = after ? after->start : text.size();
        const std::string_view gap = text.substr(at, gap_end - at);
        // Only gap[lo, hi) may be rewritten. After a payload "abc", the gap "def x.png" keeps
        // "def" as it is, because it continues the pasted word.
        std::size_t lo = 0;
        std::size_t hi = gap.size();
        if (before && before->payload && !before->payload->empty() && !ends_with_space(*before->payload))
            lo = leading_word(gap);
        if (after && after->payload && !after->payload->empty() && !starts_with_space(*after->payload))
            hi = past_last_space(gap);
        // A single word glued on both sides gives lo at the gap's end and hi at 0; raising hi
        // leaves an empty middle.
        hi = std::max(hi, lo);
        out.append(gap.substr(0, lo));
        auto rewritten = paste_path::rewrite_bare_image_paths_with_spans_on(gap.substr(lo, hi - lo));
        // The spans count from the middle part, so they must be shifted by out's size before that
        // part is appended.
        for (const auto& [s, e] : rewritten.spans) images.emplace_back(s + out.size(), e + out.size());
        out += rewritten.text;
        out.append(gap.substr(hi));
        if (!after) break;
        mentions::Mention moved = *after;
        moved.start = out.size();
        out.append(text.substr(after->start, after->end - after->start));
        moved.end = out.size();
        kept.push_back(std::move(moved));
        at = after->end;
    }
    if (out == c.text) return;
    // The view named text points into c.text, so this assignment has to wait until the loop is
    // done.
    c.text = out;
    c.mentions.restore(std::move(out), std::move(kept));
    c.cursor = c.text.size();
    c.selection_anchor.reset();
    // New mentions go in after restore, which sets the earlier spans for the new text.
    for (const auto& [s, e] : images) c.add_mention(s, e);
}

}  // namespace qarv::composer_paths
