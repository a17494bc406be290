/*
 * Merges a tracked continuation into the interrupted message, and repeats the merge after a
 * snapshot while both entries exist.
 */
#include "commands/retry_continuation.hpp"

#include "transcript/transcript.hpp"

namespace qarv::commands::retry_continuation {

void merge_continuation(const std::optional<Continuation>& continuation, transcript::Transcript& transcript) {
    if (const auto& c = continuation)
        transcript.merge_continuation(c->target_id, c->continuation_id, c->earlier_content);
}

void reconcile_snapshot(std::optional<Continuation>& continuation,
                        std::optional<retry::RetryPresentation>& presentation, transcript::Transcript& transcript,
                        bool live) {
    // A live snapshot, in contrast, leaves the retry offer untouched.
    if (!live) {
        presentation.reset();
        continuation.reset();
        return;
    }
    const auto& c = continuation;
    if (!c) return;
    // If either entry is gone the record is reset, which turns later merge_continuation calls into
    // no-ops.
    if (transcript.contains(c->target_id) && transcript.contains(c->continuation_id)) {
        transcript.hide(c->continuation_id);
        transcript.merge_continuation(c->target_id, c->continuation_id, c->earlier_content);
    } else {
        continuation.reset();
    }
}

}  // namespace qarv::commands::retry_continuation
