// The prepared-markdown cache of the transcript: one prepared text per
// (entry position, revision, width, theme), least recently used first out,
// at most 64 entries and 8 MiB by `retained_bytes`. A miss drops every older
// preparation of the same entry at the same width, so a streamed answer keeps
// one version. The caller's key decides a hit; the text is never inspected,
// except that a preparation that drew a code block plain while its grammar
// was still compiling is prepared again once a compile has finished, and a
// message prepared again after a change of revision continues its previous
// preparation at the same width and theme (prepare_continued): a streamed
// answer costs its last block per chunk, not its length.
// Bound: 8 MiB of `retained_bytes` and 64 entries, whatever the transcript's
// length; tool-call bodies (prepare_lines) share the same bound. Beyond what
// the last frame drew, 1 MiB is kept: `start_frame` lets the least recently
// used of the others go first (a screen of entries far larger than that,
// or a long answer streaming, keeps its preparations, as before).
// A message still growing (`growing`) is kept whatever its size, outside the
// byte bounds and never evicted, so that each chunk of it costs the chunk:
// the bounds decide whether it stays once a request finds it settled.
//
//   cache.start_frame();   // before each frame of the transcript
//   auto p = cache.prepare(index, entry.revision, width, theme, parts);
//   auto q = cache.prepare_lines(index, entry.revision, width, theme, [&] { return body_lines(); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/markdown.hpp"

namespace qarv::ui::markdown::cache {

inline constexpr std::size_t MAX_CACHED_ENTRIES = 64;
inline constexpr std::size_t MAX_CACHED_BYTES = 8 * 1024 * 1024;
inline constexpr std::size_t MAX_UNDRAWN_BYTES = 1024 * 1024;

using Shared = std::shared_ptr<const PreparedMarkdown>;

class MarkdownCache {
public:
    // The entry's text parts joined by line feeds, prepared with TRANSCRIPT_OPTIONS.
    Shared prepare(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                   const std::vector<std::string>& parts, bool growing = false);
    // The same for the text as one piece, read only on a miss.
    Shared prepare_text(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                        std::string_view source, bool growing = false);
    // Lines that are not markdown, built by `build` on a miss.
    Shared prepare_lines(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                         const std::function<LinkedLines()>& build);
    // Drops every preparation of this entry at this width.
    void remove_stale(std::size_t entry, std::uint16_t width);
    // Ends a frame: while over MAX_UNDRAWN_BYTES, the least recently used
    // preparations that the frame did not use go.
    void start_frame();

    // Some preparation of this entry at this width and theme is kept (of any
    // revision: a later one continues it).
    bool holds(std::size_t entry, std::uint16_t width, std::size_t theme) const;

    std::size_t size() const { return entries_.size(); }
    // Of the entries not growing.
    std::size_t total_bytes() const { return total_; }

private:
    struct Cached {
        std::shared_ptr<PreparedMarkdown> prepared;
        // For a message: how its preparation continues when its text grows.
        std::unique_ptr<Continuation> continuation;
        std::size_t entry = 0;
        std::uint64_t revision = 0;
        std::size_t theme = 0;
        std::uint16_t width = 0;
        std::size_t bytes = 0;
        // Set when a code block was drawn plain for want of its grammar: the
        // count of finished compiles before it was prepared.
        std::optional<std::uint64_t> compiles_before;
        // The frame that last used it.
        std::uint64_t frame = 0;
        // A message still growing: outside the bounds.
        bool growing = false;
    };

    // The cached preparation for the key, moved to the back, or null.
    Shared hit(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme, bool growing);
    Shared store(Cached c);
    // Prepares the text for a key not cached, continuing the entry's earlier preparation.
    Shared miss(std::size_t entry, std::uint64_t revision, std::uint16_t width, std::size_t theme,
                std::string_view source, bool growing);
    std::deque<Cached>::iterator drop(std::deque<Cached>::iterator it);
    // Drops the least recently used entries not growing while the bounds
    // leave no room for `bytes` more.
    void make_room(std::size_t bytes);

    std::deque<Cached> entries_;
    std::size_t total_ = 0;
    std::uint64_t frame_ = 0;
};

}  // namespace qarv::ui::markdown::cache
