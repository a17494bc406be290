/*
 * Maps a message's severity to its role name and picks the text shown while a child's transcript
 * has nothing to draw.
 */
#include "subagents/child.hpp"

namespace qarv::subagents::child {

std::string_view role_of(Severity severity) {
    return severity == Severity::Info ? "subagent_info" : "subagent_error";
}

std::string_view ChildTranscript::placeholder() const {
    switch (load_state) {
        case LoadState::Loading:
            return kLoadingText;
        case LoadState::Failed:
            // After a failed read, a history applied earlier, even an empty one, rules out the
            // closed text.
            return history ? kNoTranscriptText : kClosedText;
        case LoadState::Loaded:
            break;
    }
    return kNoTranscriptText;
}

}  // namespace qarv::subagents::child
