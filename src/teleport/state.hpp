// The running teleport as `App` holds it: its ids, the prompt, when it began and
// where its push question and cancel stand. teleport.hpp drives it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qarv::teleport {

struct Operation {
    std::string operation_id;  // "rs-{hex}", also in every event and reply
    std::string session_id;
    std::string picker_id;
    std::string status_entry_id;  // the operation id and "-status"
    std::optional<std::string> prompt;
    std::chrono::steady_clock::time_point started_at;
    bool push_question_open = false;  // the push question waits for the user
    bool cancel_requested = false;    // a cancel was sent and its reply not applied
};

}  // namespace qarv::teleport
