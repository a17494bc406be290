/*
 * Finds numbered image labels by searching for the opening and reading digits up to the closing
 * bracket. The views in a Label point into the scanned text, which must outlive them; label_texts
 * returns copies.
 */
#include "transcript/image_labels.hpp"

#include <algorithm>
#include <limits>

namespace qarv::image_labels {
namespace {

constexpr std::string_view kOpen = "[Image #";

}  // namespace

std::vector<Label> labels_in(std::string_view text) {
    std::vector<Label> out;
    // Searching resumes one character on, so a broken label does not hide the next: "[Image
    // #[Image #2]" yields the second.
    for (std::size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
        std::size_t i = at + kOpen.size();
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i > at + kOpen.size() && i < text.size() && text[i] == ']')
            out.push_back({text.substr(at, i + 1 - at), at, i + 1});
    }
    return out;
}

std::vector<std::string> label_texts(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& l : labels_in(text)) out.emplace_back(l.text);
    return out;
}

std::uint64_t highest_number(std::string_view text) {
    std::uint64_t best = 0;
    for (const auto& l : labels_in(text)) {
        const std::string_view digits = l.text.substr(kOpen.size(), l.text.size() - kOpen.size() - 1);
        std::uint64_t n = 0;
        bool overflow = false;
        for (char c : digits) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Checked before multiplying, as n * 10 + d fits exactly when n is at most (max - d) /
            // 10, rounded down.
            if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
                break;
            }
            n = n * 10 + d;
        }
        if (!overflow) best = std::max(best, n);
    }
    return best;
}

// Looser than labels_in: "[Image #x]" passes, because the part between is not examined.
bool is_placeholder(std::string_view alias) { return alias.starts_with(kOpen) && alias.ends_with("]"); }

}  // namespace qarv::image_labels
