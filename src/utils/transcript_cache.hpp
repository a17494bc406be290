// Memoised transcript layout: each entry's height at the drawing width (and at
// the width one column narrower), the finished layout per width, and the
// batch-wise reveal of a freshly loaded history, so that no single frame has to
// measure a whole long session. Lives in the view state; event-loop thread only.
//
// Measurements stay valid while the entry's display key, the theme and the
// queue-paused flag stay the same, and for as long as their width is one of
// the two drawn: a one-column resize keeps what was measured (and laid out)
// at the width that is still drawn, so only the one new width is measured. A
// layout stays valid for the transcript revision it was built for until it is
// invalidated (revision 0). Where an entry has no measurement, the rows it
// takes at least may be kept instead (note_at_least), as long as one would be:
// enough to tell that a long answer overflows the region without measuring it.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "utils/scroll.hpp"

namespace qarv::utils::transcript_cache {

// One entry's measurement at one width.
struct Measure {
    std::uint16_t height = 0;
    bool fits = false;  // no rendered line is wider than the width
    bool operator==(const Measure&) const = default;
};

// A Measure or none, in four bytes (std::optional<Measure> takes six, which
// made an entry's heights 24 bytes instead of 16). Where there is none, it
// may still know that the entry takes at least some rows.
class MeasureSlot {
public:
    MeasureSlot() = default;
    MeasureSlot(std::nullopt_t) {}
    MeasureSlot(Measure m) : height_(m.height), fits_(m.fits), state_(kPresent) {}
    // No measure, but at least `rows` rows.
    static MeasureSlot at_least(std::uint16_t rows) {
        MeasureSlot s;
        s.height_ = rows;
        s.state_ = kAtLeast;
        return s;
    }

    bool has_value() const { return state_ == kPresent; }
    explicit operator bool() const { return has_value(); }
    Measure operator*() const { return Measure{height_, fits_}; }
    // The rows the entry takes at least: its height when measured, else what is known (0: nothing).
    std::uint16_t lower_bound() const { return state_ == kAbsent ? 0 : height_; }
    bool operator==(const MeasureSlot&) const = default;

private:
    static constexpr std::uint8_t kAbsent = 0, kPresent = 1, kAtLeast = 2;
    std::uint16_t height_ = 0;
    bool fits_ = false;
    std::uint8_t state_ = kAbsent;
};
static_assert(sizeof(MeasureSlot) == 4);

struct EntryHeights {
    std::uint64_t key = 0;
    std::array<MeasureSlot, 2> slots;  // by width slot
};
static_assert(sizeof(EntryHeights) == 16);

// One laid-out entry: its first row below the top of the entry rows.
struct LayoutEntry {
    std::size_t index = 0;
    scroll::Row y = 0;  // the previous y plus the previous height
    std::uint16_t height = 0;
    bool fits = false;  // every line fits the width: the rows are the lines one to one
    bool operator==(const LayoutEntry&) const = default;
};

// The visible entries for one width, strictly increasing in index.
struct TranscriptLayout {
    std::vector<LayoutEntry> rows;
    std::uint64_t revision = 0;  // 0: stale
    scroll::Row total_height = 0;
};

// What the reveal needs of the transcript store: where the batch of older
// entries before `start` begins (about 25 entries back, never cutting a tool
// group, 0 when few remain).
template <typename T>
concept HistoryBatches = requires(const T& t, std::size_t start) {
    { t.history_batch_start(start) } -> std::convertible_to<std::size_t>;
};

class TranscriptCache {
public:
    // Called at the start of every draw. A new theme or paused flag drops every
    // measurement and invalidates both layouts; new widths keep the
    // measurements and the layout of a width that is still drawn and drop the
    // others.
    void ensure_context(std::uint16_t width, std::uint16_t narrow_width, std::size_t theme_index, bool paused);

    // 0 for the context width, 1 for any other.
    std::size_t width_slot(std::uint16_t width) const { return width == width_ ? 0 : 1; }

    // The entry's memoised measurement at `width`; `measure()` (returning a
    // Measure) runs only on a miss. A new key forgets both widths.
    template <std::invocable F>
    Measure geometry(std::size_t index, std::uint64_t key, std::uint16_t width, F&& measure) {
        MeasureSlot& slot = slot_for(index, key, width);
        if (!slot) slot = static_cast<Measure>(measure());
        return *slot;
    }

    // The entry's memoised slot at `width` for `key` without measuring (empty
    // for another key or a width neither slot serves).
    MeasureSlot known(std::size_t index, std::uint64_t key, std::uint16_t width) const;
    // Keeps that the entry, not measured at `width`, takes at least `rows` rows there.
    void note_at_least(std::size_t index, std::uint64_t key, std::uint16_t width, std::uint16_t rows);

    // The stored layout for `width` when it was built for `revision`; else null.
    const TranscriptLayout* layout(std::uint16_t width, std::uint64_t revision) const;
    void store_layout(std::uint16_t width, std::vector<LayoutEntry> rows, std::uint64_t revision,
                      scroll::Row total_height);
    void invalidate_layouts();

    // Entries before `start` are hidden until revealed by advance_history.
    void start_history(std::size_t start);
    // A page of `count` older entries was inserted at the front.
    void start_older_history(std::size_t count);

    // Reveals the next batch; true when something changed. Called once a frame.
    template <HistoryBatches T>
    bool advance_history(const T& transcript) {
        if (!history_start_) return false;
        if (*history_start_ == 0) {
            history_start_.reset();
            return false;
        }
        history_start_ = static_cast<std::size_t>(transcript.history_batch_start(*history_start_));
        invalidate_layouts();
        return true;
    }

    std::optional<std::size_t> history_start() const { return history_start_; }
    const std::vector<EntryHeights>& heights() const { return heights_; }

private:
    MeasureSlot& slot_for(std::size_t index, std::uint64_t key, std::uint16_t width);

    std::optional<std::size_t> history_start_;
    std::vector<EntryHeights> heights_;
    std::array<TranscriptLayout, 2> layouts_;
    std::uint16_t width_ = 0;
    std::uint16_t narrow_width_ = 0;
    // Slot 1 also served a width other than the narrow one since the context was set.
    bool slot1_mixed_ = false;
    std::size_t theme_index_ = 0;
    bool paused_ = false;
};

}  // namespace qarv::utils::transcript_cache
