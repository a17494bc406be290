// Rewind: takes the conversation back to one of the user's earlier messages so
// that it can be edited and sent again. A small dialog under the transcript
// picks the target message, then whether the workspace files are restored,
// then whether the rewound conversation stays in this session or forks a new
// one; the app-server does the rewinding and the front end reloads the
// transcript and puts the message back into the composer.
//
//   rewind::start(app, client);               // /rewind and the double Esc (= prev)
//   rewind::handle_key(app, client, key);     // while `open`
//   rewind::apply_event(app, client, ev);     // releases ev's in-flight count itself
//
// "session/rewind/read" tells whether the target has file changes after it
// (the dialog opens with its answer); "session/rewind" performs the rewind.
// One rewind at a time: while a confirm is in flight Enter, 1 and 2 do nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "composer/collapsed_pastes.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "server/types.hpp"
#include "transcript/transcript.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::rewind {

using collapsed_pastes::Collapsed;
using server::json::Json;

namespace event {
struct Selected {
    std::size_t index = 0;  // the message's position in the transcript
    std::string entry_id;
    Collapsed text;
    bool has_file_changes = false;
};
struct Done {
    server::types::PublicSessionState state;
    std::string message;  // the text to edit again
    std::vector<std::string> restore_errors;
    std::string rewound_session;  // the session the request was sent for
    bool inplace = false;
    std::string entry_id;  // the target the request was sent for
};
struct Failed {
    std::string text;
    bool confirm = false;  // the failure of "session/rewind"
};
}  // namespace event

// One task's result; the guard is the task's in-flight count.
struct Event {
    rt::InFlight::Guard guard;
    std::variant<event::Selected, event::Done, event::Failed> kind;
};

struct Rewind {
    Collapsed message;               // the target's text, for the header
    std::optional<std::string> target;  // entry id of the target user message
    std::size_t selected = 0;        // highlighted option
    std::optional<rt::Sender<Event>> sender;
    bool open = false;
    bool has_file_changes = false;
    bool confirming = false;     // second stage: keep or fork
    bool restore_files = false;  // the first stage's choice
    bool confirm_in_flight = false;
};

// The same as `prev`.
void start(app::App& app, server::process::Client& client);
// The next older user message becomes the target (the newest when none is).
void prev(app::App& app, server::process::Client& client);
// The next newer user message becomes the target; only while open.
void next(app::App& app, server::process::Client& client);
void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
// Acts on option `index` of the current stage.
void choose(app::App& app, server::process::Client& client, std::size_t index);
// The option labels of the current stage.
std::vector<std::string_view> options(const Rewind& state);
// Applies one result, then gives back its in-flight count.
void apply_event(app::App& app, server::process::Client& client, Event event);
void apply_done(app::App& app, server::process::Client& client, event::Done done);
// Closes the dialog and forgets the target.
void quit(app::App& app);
// Back to the first stage with the first option highlighted.
void reset_to_action(app::App& app);

namespace request {

// Starts the select task for element `row` of `messages`.
void select(app::App& app, server::process::Client& client, const std::vector<transcript::UserMessage>& messages,
            std::size_t row);
asio::awaitable<void> select_task(std::shared_ptr<server::process::Client> client, rt::Sender<Event> sender,
                                  rt::InFlight::Guard guard, std::string session_id, std::string entry_id,
                                  std::size_t index, Collapsed text);
// "session/rewind" {"sessionId", "entryId", "restoreFiles", "inplace"}.
Json confirm_params(const std::string& session_id, const std::string& entry_id, bool restore_files, bool inplace);
asio::awaitable<void> confirm(std::shared_ptr<server::process::Client> client, rt::Sender<Event> sender,
                              rt::InFlight::Guard guard, std::string session_id, std::string entry_id,
                              bool restore_files, bool inplace);
// Reads a "session/rewind" reply: Done with its state, Failed without one.
std::variant<event::Selected, event::Done, event::Failed> done(Json reply, std::string rewound_session, bool inplace,
                                                               std::string entry_id);

}  // namespace request

}  // namespace qarv::rewind
