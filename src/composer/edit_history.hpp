// The composer's undo history: every undoable change is a pair of snapshots,
// before and after; typing and deletions that follow each other closely merge
// into one step.
//
//   auto before = Snapshot::capture(input);
//   ... change the composer ...
//   input.record_edit(before, /*structural=*/false, now);
//   input.restore_edit(/*redo=*/false);   // Super+Z
//
// Steps merge while they are ordinary edits of one kind (only insertions, or
// edits that removed text), at most 2 s apart, together at most 100 changed
// characters, and the newest step's after snapshot is exactly the next before
// snapshot. At most 50 steps and 4 MiB of snapshot text are kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "composer/input_modes.hpp"
#include "composer/mentions.hpp"

namespace qarv::chat_input {
struct ChatInput;
}

namespace qarv::edit_history {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using input_modes::InputMode;

inline constexpr std::size_t kMaxBatches = 50;
inline constexpr std::size_t kMaxTextBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxMergedUnits = 100;
inline constexpr auto kMergeWindow = std::chrono::seconds(2);

// A full copy of the composer's state.
struct Snapshot {
    std::optional<std::size_t> anchor;
    std::string text;
    std::vector<mentions::Mention> mentions;  // valid for `text`; payloads shared
    std::size_t cursor = 0;
    std::uint64_t generation = 0;
    InputMode mode = InputMode::Prompt;

    // The composer as it is; its mention spans synchronised with its text.
    static Snapshot capture(const chat_input::ChatInput& input);
    // Puts the snapshot back (collapsed pastes and images untouched), resets the
    // scroll override and clamps the positions onto character boundaries.
    void restore(chat_input::ChatInput& input) const;

    bool same_text(const Snapshot& o) const { return text == o.text && mode == o.mode; }
    bool operator==(const Snapshot&) const = default;
};

struct Batch {
    Snapshot before;
    Snapshot after;
};

class EditHistory {
public:
    // Records one change; `structural` changes (pastes, inserted paths) never merge.
    void record(Snapshot before, Snapshot after, bool structural, Instant now);
    // The snapshot to put back for an undo (or a redo), or nothing. When the
    // composer no longer matches the step (changed without being recorded) the
    // whole history is cleared.
    std::optional<Snapshot> restore(const Snapshot& current, bool redo);
    // Empties both stacks and bumps the generation, so a before snapshot taken
    // earlier is never recorded.
    void clear();

    std::uint64_t generation() const { return generation_; }
    const std::deque<Batch>& undo_batches() const { return undo_; }
    const std::vector<Batch>& redo_batches() const { return redo_; }

private:
    std::size_t text_size() const;

    std::deque<Batch> undo_;
    std::vector<Batch> redo_;
    std::optional<Instant> last_edit_;
    std::uint64_t generation_ = 0;
    std::size_t last_units_ = 0;
    bool last_removed_ = false;
};

}  // namespace qarv::edit_history
