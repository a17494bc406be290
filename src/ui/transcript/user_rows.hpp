// The rows of the developer's own prompts, kept per width: a prompt is wrapped
// once for a width and every later frame draws it from the kept rows, as an
// answer is drawn from its prepared markdown, so a pasted prompt of megabytes
// costs its wrapping once instead of once per frame.
//
//   UserRows kept;
//   kept.start_frame();                            // before each frame of the transcript
//   auto r = kept.rows(key, Use::Drawn, build);    // kept rows; `build` runs on a miss
//   auto m = kept.rows(key, Use::Measured, build); // the same for the layout's measuring
//
// The key is all the rows depend on besides the theme's colours: the entry's
// position and stamp (stamps are never reused, so the key holds across
// transcripts), the width, the theme and the prompt's flags. A miss drops the
// entry's rows of other stamps at that width.
// Bound: 64 prompts and 16 MiB of LinkedLines::retained_bytes; beyond it the
// least recently used go first, except what the current frame drew, which is
// kept whatever its size (a prompt on screen is never wrapped twice).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/markdown.hpp"

namespace qarv::ui::transcript::user_rows {

inline constexpr std::size_t MAX_KEPT_PROMPTS = 64;
inline constexpr std::size_t MAX_KEPT_BYTES = 16 * 1024 * 1024;

using Shared = std::shared_ptr<const markdown::PreparedMarkdown>;

struct Key {
    std::size_t entry = 0;
    std::uint64_t revision = 0;
    std::uint16_t width = 0;
    std::size_t theme = 0;
    // The prompt's flags (pending, highlighted, neighbours, queued header...).
    std::uint32_t flags = 0;
    bool operator==(const Key&) const = default;
};

// What a call does with the rows: a frame draws them, the layout only measures.
enum class Use : std::uint8_t { Measured, Drawn };

class UserRows {
public:
    // The rows for `key`; on a miss `build` makes them and they are kept, with
    // their fit flag for `key.width`.
    Shared rows(const Key& key, Use use, const std::function<markdown::LinkedLines()>& build);
    // A new frame: what the previous one drew may now give way.
    void start_frame() { ++frame_; }

    std::size_t size() const { return kept_.size(); }
    std::size_t total_bytes() const { return total_; }

private:
    struct Kept {
        Key key;
        Shared rows;
        std::size_t bytes = 0;
        std::uint64_t used = 0;   // order of last use
        std::uint64_t drawn = 0;  // the frame that last drew it (0: none)
    };

    // Drops the least recently used beyond the bound, never `keep` nor what
    // this frame drew.
    void evict(const Key& keep);

    std::vector<Kept> kept_;
    std::size_t total_ = 0;
    std::uint64_t clock_ = 0;
    std::uint64_t frame_ = 1;
};

}  // namespace qarv::ui::transcript::user_rows
