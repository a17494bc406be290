/*
 * Decides which transcript entries are hidden and builds the views of the others in one forward
 * pass. The first index asked for normally fixes `base_`; from there hidden() appends one flag per
 * entry in order, while `open_` follows the hook containers that later flags depend on. borrow()
 * takes a view from the transcript and joins it to its tool group, whose members and summary are
 * kept until an index falls outside the run. The two static functions tell a caller how much of an
 * earlier walk still holds.
 */
#include "transcript/walk.hpp"

#include "transcript/scheduled_loop.hpp"

namespace qarv::transcript {

namespace {

using server::types::NoticeDetail;
using server::types::NoticeEntry;

const NoticeDetail* notice_detail(const StoredEntry& e) {
    const auto* notice = std::get_if<NoticeEntry>(&e.entry().value);
    return notice && notice->detail ? &*notice->detail : nullptr;
}


// The last start or completion of a hook container among `entries`, into `open`.
void absorb(const StoredEntry& e, std::unordered_map<std::string, bool>& open) {
    const NoticeDetail* d = notice_detail(e);
    // Later notices overwrite earlier ones, so a start followed by a completion leaves false;
    // other kinds change nothing.
    if (d && d->kind && (*d->kind == "hook_run_started" || *d->kind == "hook_run_completed"))
        open[grouping::container_key(*d)] = *d->kind == "hook_run_started";
}

}  // namespace

bool Walk::container_open(const NoticeDetail& d) {
    const std::string key = grouping::container_key(d);
    // A stored false is an answer too: a completion from `base_` on overrides a start before it.
    if (auto it = open_.find(key); it != open_.end()) return it->second;
    if (!before_base_) {
        // Built at most once; this stays right because `base_` no longer moves once the walk has
        // started.
        before_base_.emplace();
        for (std::size_t i = 0; i < base_; ++i) absorb(t_.entries_[i], *before_base_);
    }
    auto it = before_base_->find(key);
    return it != before_base_->end() && it->second;
}

bool Walk::hidden(std::size_t index) {
    const auto& entries = t_.entries_;
    if (index >= entries.size()) return false;
    if (!started_) {
        base_ = index;
        started_ = true;
    }
    if (index < base_) return t_.is_hidden(index);
    // The next entry to work out is base_ + hidden_.size(). With base_ 10, three flags and index
    // 14, the loop adds flags for 13 and 14.
    while (base_ + hidden_.size() <= index) {
        const StoredEntry& e = entries[base_ + hidden_.size()];
        bool h = false;
        if (const auto* notice = std::get_if<NoticeEntry>(&e.entry().value))
            h = grouping::is_hidden_hook_notice(*notice, [&](const NoticeDetail& d) { return container_open(d); });
        h = h || t_.merged_ids_.contains(e.id()) || scheduled_loop::fired(e.entry()) ||
            (is_reasoning(e.entry()) && !t_.show_reasoning_);
        hidden_.push_back(h ? 1 : 0);
        // Absorbed only after its own flag is set, so a notice is judged by the containers as the
        // entries before it left them.
        absorb(e, open_);
    }
    return hidden_[index - base_] != 0;
}

bool Walk::splits(std::size_t index) {
    // Grouping entries (hook notices among them, whose hiding reads the
    // containers) never split, whether hidden or not: they are not asked.
    const StoredEntry& e = t_.entries_[index];
    if (grouping::groups_with_tools(e) || grouping::renders_nothing(e, e.local)) return false;
    // Before the walk has started the transcript is asked instead, because hidden() would fix
    // `base_` at the probed index rather than at the run's start.
    return !(started_ && index >= base_ ? hidden(index) : t_.is_hidden(index));
}

bool Walk::is_hidden(std::size_t index) { return hidden(index); }

std::uint64_t Walk::basis(const Transcript& t) {
    // The merged ids only grow, short of a reload (which stamps every entry anew).
    return std::uint64_t{t.merged_ids_.size()} * 2 + (t.show_reasoning_ ? 1u : 0u);
}

std::size_t Walk::first_changed_since(const Transcript& t, std::uint64_t revision) {
    const auto& entries = t.entries_;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revision > revision) return i;
    }
    return entries.size();
}

TranscriptEntry Walk::borrow(std::size_t index) {
    const auto& entries = t_.entries_;
    const StoredEntry& e = entries[index];
    bool previous_pending = false;
    if (e.pending) {
        // Hidden entries are passed over, so the flag comes from the nearest visible entry before
        // this one, or stays false when there is none.
        for (std::size_t i = index; i-- > 0;) {
            if (!hidden(i)) {
                previous_pending = entries[i].pending;
                break;
            }
        }
    }
    TranscriptEntry v = t_.view_of(index, previous_pending);
    if (!grouping::groups_with_tools(e) || (e.local && !e.historical)) return v;

    // Later indexes inside the same run reuse the stored members and summary; only leaving
    // [run_start_, run_end_) triggers a new search.
    if (index < run_start_ || index >= run_end_) {
        std::size_t start = index;
        while (start > 0 && !splits(start - 1)) --start;
        std::size_t end = index + 1;
        while (end < entries.size() && !splits(end)) ++end;
        run_start_ = start;
        run_end_ = end;
        // A walk that begins inside a run works its flags out from the run's start.
        if (!started_) {
            base_ = start;
            started_ = true;
        }
        members_.clear();
        for (std::size_t i = start; i < end; ++i) {
            // A run may also hold hidden entries and ones that render nothing; these do not split
            // it but are no members.
            if (!hidden(i) && grouping::groups_with_tools(entries[i])) members_.emplace_back(i, &entries[i]);
        }
        if (!members_.empty()) group_ = Transcript::group_summary(members_);
    }
    // `group_` may still describe an earlier run here, so it is not used without members.
    if (members_.empty()) return v;
    t_.join_group(v, group_, members_, run_end_);
    return v;
}

}  // namespace qarv::transcript
