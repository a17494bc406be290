/*
 * Keeps undo and redo as two stacks of before and after snapshots, and merges quick small edits
 * into one batch. A restore moves a batch to the other stack and returns its far side, provided
 * the current text still matches the near side. Clearing raises the generation, so a snapshot
 * captured earlier is refused when it is later recorded.
 */
#include "composer/edit_history.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/utf8.hpp"
#include "composer/chat_input.hpp"

namespace qarv::edit_history {
namespace {

bool is_continuation(std::string_view s, std::size_t at) {
    return at < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[at]));
}

std::size_t count_scalars(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return !utf8::is_continuation(static_cast<unsigned char>(c)); }));
}

struct Change {
    std::string_view removed;
    std::string_view inserted;
};

// The differing middle of two texts, in whole characters; the common suffix
// never overlaps the common prefix.
Change changed_text(std::string_view a, std::string_view b) {
    // Bytes are compared first, then both ends back off to character starts: changing "é" to "è"
    // shares the first byte, yet the whole character counts as changed. Limiting the suffix to n -
    // p keeps "aa" to "aaa" at one inserted "a".
    std::size_t p = 0;
    const std::size_t n = std::min(a.size(), b.size());
    while (p < n && a[p] == b[p]) ++p;
    while (p > 0 && is_continuation(a, p)) --p;
    std::size_t s = 0;
    const std::size_t max_s = n - p;
    while (s < max_s && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
    while (s > 0 && is_continuation(a, a.size() - s)) --s;
    return {a.substr(p, a.size() - s - p), b.substr(p, b.size() - s - p)};
}

}  // namespace

Snapshot Snapshot::capture(const chat_input::ChatInput& input) {
    Snapshot s;
    s.anchor = input.selection_anchor;
    s.text = input.text;
    if (input.mentions.text() == input.text) {
        s.mentions = input.mentions.spans();
    } else {
        // The input is const, so stale spans are synced on a copy.
        mentions::Mentions synced = input.mentions;
        synced.sync_at(input.text);
        s.mentions = synced.spans();
    }
    s.cursor = input.cursor;
    s.generation = input.history.generation();
    s.mode = input.mode;
    return s;
}

void Snapshot::restore(chat_input::ChatInput& input) const {
    input.text = text;
    input.mentions.restore(text, mentions);
    input.mode = mode;
    input.scroll.reset();
    input.cursor = cursor;
    input.selection_anchor = anchor;
    // Must come last, since it works on the text, spans and cursor put back above.
    input.normalize_positions();
}

void EditHistory::record(Snapshot before, Snapshot after, bool structural, Instant now) {
    if (before.generation != generation_ || before.same_text(after)) return;
    const Change change = changed_text(before.text, after.text);
    const std::size_t units = count_scalars(change.removed) + count_scalars(change.inserted);
    const bool removed = !change.removed.empty();
    // Inserting more than one character, touching a line break or switching mode keeps an edit in
    // a batch of its own.
    const bool mergeable = !structural && count_scalars(change.inserted) <= 1 &&
                           change.removed.find('\n') == std::string_view::npos &&
                           change.inserted.find('\n') == std::string_view::npos && before.mode == after.mode;
    // Joining also needs the same direction, typing or deleting, and a last batch that ends
    // exactly in this edit's starting state.
    const bool joins = mergeable && last_edit_ && now - *last_edit_ <= kMergeWindow && removed == last_removed_ &&
                       last_units_ + units <= kMaxMergedUnits && !undo_.empty() && undo_.back().after == before;
    redo_.clear();
    if (joins) {
        // The batch keeps its first before, so one undo takes back the whole run.
        undo_.back().after = std::move(after);
        last_units_ += units;
    } else {
        undo_.push_back(Batch{std::move(before), std::move(after)});
        last_units_ = units;
    }
    last_removed_ = removed;
    // Without a time here the next edit cannot join, so typing after a structural edit starts a
    // new batch.
    last_edit_ = mergeable ? std::optional<Instant>(now) : std::nullopt;
    while (!undo_.empty() && (undo_.size() > kMaxBatches || text_size() > kMaxTextBytes)) undo_.pop_front();
}

std::optional<Snapshot> EditHistory::restore(const Snapshot& current, bool redo) {
    // An edit made after an undo or redo must not merge into the batch now on top.
    last_edit_.reset();
    if (redo) {
        if (redo_.empty()) return std::nullopt;
        if (!redo_.back().before.same_text(current)) {
            clear();
            return std::nullopt;
        }
        undo_.push_back(std::move(redo_.back()));
        redo_.pop_back();
        return undo_.back().after;
    }
    if (undo_.empty()) return std::nullopt;
    // A mismatch means the text changed without being recorded; the stored snapshots no longer
    // lead on from it, so both stacks are dropped.
    if (!undo_.back().after.same_text(current)) {
        clear();
        return std::nullopt;
    }
    redo_.push_back(std::move(undo_.back()));
    undo_.pop_back();
    return redo_.back().before;
}

void EditHistory::clear() {
    undo_.clear();
    redo_.clear();
    last_edit_.reset();
    last_units_ = 0;
    last_removed_ = false;
    ++generation_;
}

// A payload shared by several snapshots is counted once, by its address. The trimming in record
// repeats this sum after each dropped batch, and a batch too big by itself is dropped as well.
std::size_t EditHistory::text_size() const {
    std::size_t total = 0;
    std::unordered_set<const std::string*> payloads;
    auto add = [&](const Snapshot& s) {
        total += s.text.size();
        for (const auto& m : s.mentions)
            if (m.payload && payloads.insert(m.payload.get()).second) total += m.payload->size();
    };
    for (const auto& b : undo_) {
        add(b.before);
        add(b.after);
    }
    return total;
}

}  // namespace qarv::edit_history
