// The continuation of an interrupted reply, merged into the reply it continues.
#pragma once

#include <optional>
#include <string>

#include "commands/retry.hpp"
#include "server/json.hpp"

namespace qarv::transcript {
class Transcript;
}

namespace qarv::commands::retry_continuation {

// A continuation whose assistant message is folded into the interrupted one.
struct Continuation {
    std::string target_id;
    std::string continuation_id;  // hidden from display
    server::json::Json earlier_content;  // the target's content before merging
};

// Merges the continuation's assistant entry into the interrupted message, when
// one is tracked.
void merge_continuation(const std::optional<Continuation>& continuation, transcript::Transcript& transcript);
// "session/snapshot": a live one keeps the merge when both entries are still
// there (else the continuation is dropped); another session's drops the
// continuation and the retry offer.
void reconcile_snapshot(std::optional<Continuation>& continuation,
                        std::optional<retry::RetryPresentation>& presentation, transcript::Transcript& transcript,
                        bool live);

}  // namespace qarv::commands::retry_continuation
