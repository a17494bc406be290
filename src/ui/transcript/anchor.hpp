// Keeps a toggled entry at its screen position across the relayout that
// follows a toggle, then scrolls just far enough to reveal what was opened.
//
//   auto r = anchor::resolve(anchor, {&layout, &transcript, B, D, H});
//   if (r.resolved) { offset = r.offset; target = r.target; }
#pragma once

#include <cstdint>

#include "transcript/transcript.hpp"
#include "utils/scroll.hpp"
#include "utils/transcript_cache.hpp"

namespace qarv::ui::transcript::anchor {

struct Context {
    const utils::transcript_cache::TranscriptLayout* layout = nullptr;
    const ::qarv::transcript::Transcript* transcript = nullptr;
    utils::scroll::Row entry_origin = 0;  // B: the document row where the entries begin
    utils::scroll::Row document = 0;      // D
    std::uint16_t height = 0;        // H
};

struct Resolved {
    bool resolved = false;
    utils::scroll::Row offset = 0;
    utils::scroll::Row target = 0;
    bool operator==(const Resolved&) const = default;
};

Resolved resolve(const utils::scroll::ScrollAnchor& anchor, const Context& ctx);

}  // namespace qarv::ui::transcript::anchor
