// Arbitrary text as a paste and as composer text. Path tokens end inside the
// text past where they start; a paste's candidates are at most 100, each
// rooted-looking and quotable, and each reads back from its mention; the
// rewriting of bare image paths gives ascending spans inside its text, each
// an "@" mention of an image path that reads back, and changes nothing when
// it makes none.
#include <cstdint>
#include <string>
#include <string_view>

#include "composer/paste_path.hpp"
#include "support.hpp"

namespace {

using qarv::fuzz::require;
namespace paste_path = qarv::paste_path;

// The path of a mention, as `quote_if_needed` wrote it, reads back.
void paste_path_fuzz_reads_back(const std::string& path) {
    const std::string quoted = paste_path::quote_if_needed(path);
    if (quoted == path) {
        if (path.empty()) return;
        const auto back = paste_path::extract_mention_candidate(quoted, 0);
        require(back && *back == path);
        return;
    }
    require(quoted.size() == path.size() + 2 && quoted.front() == quoted.back());
    const auto back = paste_path::extract_mention_candidate(quoted, 0);
    require(back && *back == path);
}

void paste_path_fuzz_rewrite(std::string_view text) {
    const auto out = paste_path::rewrite_bare_image_paths_with_spans(text);
    require(out.text == paste_path::rewrite_bare_image_paths_in_text(text));
    if (out.spans.empty()) {
        require(out.text == text);
        return;
    }
    std::size_t after = 0;
    for (const auto& [start, end] : out.spans) {
        require(start >= after && start + 1 < end && end <= out.text.size() && out.text[start] == '@');
        after = end;
        const std::string_view written(out.text.data() + start + 1, end - start - 1);
        const char first = written.front();
        std::string path;
        if (first == '\'' || first == '"') {
            require(written.size() >= 2 && written.back() == first);
            path = std::string(written.substr(1, written.size() - 2));
            const auto back = paste_path::extract_mention_candidate(out.text, start + 1);
            require(back && *back == path);
        } else {
            path = std::string(written);
            // A plain mention reads back at least as far as it was written.
            const auto back = paste_path::extract_mention_candidate(out.text, start + 1);
            require(back && back->starts_with(path));
        }
        require(paste_path::is_image_path(path) && paste_path::quote_if_needed(path) == written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qarv::fuzz::text_of(data, size);
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        if (!paste_path::at_token_boundary(text, offset)) continue;
        if (const auto token = paste_path::extract_path_token(text, offset)) {
            require(token->end > offset && token->end <= text.size());
        }
        if (offset + 1 < text.size() && text[offset] == '@') {
            (void)paste_path::with_image_mention_boundaries(text, offset, "@/x.png");
        }
    }
    const auto candidates = paste_path::list::path_candidates(text);
    require(candidates.size() <= paste_path::list::kMaxCandidates);
    for (const auto& c : candidates) {
        require(paste_path::has_supported_path_root(c) && paste_path::is_quotable(c));
        paste_path_fuzz_reads_back(c);
    }
    if (const auto images = paste_path::list::pasted_image_paths(text)) {
        require(*images == candidates);
        for (const auto& p : *images) require(paste_path::is_image_path(p));
    }
    (void)paste_path::list::paths_resolve_on(candidates, [](const std::string& p) { return p.size() % 2 == 0; });
    paste_path_fuzz_rewrite(text);
    for (const auto& mention : paste_path::image_mentions_in(text)) {
        require(paste_path::contains_image_path_mention(text, mention));
    }
    return 0;
}
