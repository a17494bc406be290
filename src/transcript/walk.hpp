// A transcript read in increasing index order, as a layout walk reads it: the
// same views as Transcript::is_hidden and Transcript::borrow, but the hook
// containers opened by earlier entries and the tool-group run around the
// entry are carried along instead of being looked up again for every entry,
// so a walk over n entries costs O(n) however long its runs of tool calls.
//
//   transcript::Walk walk(t);
//   for (std::size_t i = start; i < t.size(); ++i) {
//       if (walk.is_hidden(i)) continue;
//       const TranscriptEntry view = walk.borrow(i);
//   }
//
// Valid until the transcript changes; indexes passed to borrow must not
// decrease from one call to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "transcript/transcript.hpp"

namespace qarv::transcript {

class Walk {
public:
    explicit Walk(const Transcript& transcript) : t_(transcript) {}

    bool is_hidden(std::size_t index);
    TranscriptEntry borrow(std::size_t index);

    // Every change stamps the entries it touches or moves, except for the two
    // transcript-wide ones that decide which entries show: the reasoning
    // display and the ids hidden as merged. `basis` digests those two; while it
    // stays the same, the entries before `first_changed_since(t, r)` (the first
    // one stamped after revision r, else size()) show as they did at r.
    static std::uint64_t basis(const Transcript& t);
    static std::size_t first_changed_since(const Transcript& t, std::uint64_t revision);

private:
    // Hidden flags are worked out in order, once each.
    bool hidden(std::size_t index);
    bool splits(std::size_t index);

    bool container_open(const server::types::NoticeDetail& d);

    const Transcript& t_;
    // Flags of the entries from the first one asked for (`base_`) on; entries
    // before it are asked of the transcript.
    std::size_t base_ = 0;
    bool started_ = false;
    std::vector<std::uint8_t> hidden_;
    // Hook containers -> a run started and not completed: as left by the
    // entries from `base_` on, and (read only when a hook notice needs it) by
    // the ones before.
    std::unordered_map<std::string, bool> open_;
    std::optional<std::unordered_map<std::string, bool>> before_base_;
    // The last run of entries that no splitting entry interrupts: [start, end).
    std::size_t run_start_ = 0;
    std::size_t run_end_ = 0;
    Transcript::Members members_;
    Group group_;
};

}  // namespace qarv::transcript
