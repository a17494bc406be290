// The saved-session picker: lists the sessions of the current folder, newest
// first, shows the selected one's conversation in the transcript area (a
// preview), deletes one after a second `d`, and resumes the chosen session in
// place.
//
//   resume_picker::open(app, client);                // /resume: list task
//   resume_picker::open_listed(app, client, reply);  // the start-up list
//   resume_picker::handle_key(app, client, key);     // while `open`
//   resume_picker::apply_event(app, client, ev);     // the loop released ev's count
//   resume_picker::wheel(app, up);                   // the mouse over the list
//
// Opening saves a snapshot of the transcript; previews replace the shown
// transcript and closing without a resume puts the snapshot back. Late results
// are guarded: `generation` drops overtaken previews (and their failures),
// `resuming` drops a resume result after the picker closed and blocks a second
// Enter, `deleting` blocks every key while a delete runs.
//
// In-flight counts: each task's event carries its one count; a resume holds a
// second one in the picker, given back by `notice::finish_resume`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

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

namespace qarv::resume_picker {

using server::json::Json;
using server::types::PublicSessionState;

// One row of the list, from one element of the "session/list" reply's "items".
struct Session {
    std::string id;
    std::string title;
    std::string preview;
    std::uint64_t updated_at = 0;  // Unix milliseconds; 0 when missing or not a non-negative integer
    std::optional<std::string> cwd;
    bool operator==(const Session&) const = default;
};

namespace event {
struct Sessions {
    std::vector<Session> rows;
};
struct Preview {
    PublicSessionState state;
    std::uint64_t generation = 0;
};
struct Resumed {
    PublicSessionState state;
    std::string id;  // the session that was asked for
};
struct Deleted {
    std::string id;
    std::optional<std::string> error;  // none on success
};
struct Failed {
    std::string text;
    // A preview's failure carries its generation: an overtaken one is dropped.
    std::optional<std::uint64_t> generation;
};
}  // namespace event

// One task's result; the guard is the task's in-flight count.
struct Event {
    rt::InFlight::Guard guard;
    std::variant<event::Sessions, event::Preview, event::Resumed, event::Deleted, event::Failed> kind;
};

struct ResumePicker {
    std::vector<Session> sessions;                // display order
    std::optional<std::string> folder;            // the first row's cwd that has one
    std::optional<std::string> confirm_delete;    // `d` pressed once on this id (or the current session's)
    std::optional<std::string> deleting;          // a delete of this id is in flight
    std::optional<transcript::Snapshot> saved;    // restored on close
    std::size_t selected = 0;
    std::size_t scroll = 0;                       // first row shown
    std::uint64_t generation = 0;                 // raised on every open and preview
    std::optional<rt::Sender<Event>> sender;
    bool open = false;
    bool detached = false;   // scrolled by the wheel: the list no longer follows the selection
    bool previewed = false;  // a preview was asked for since opening
    bool resuming = false;   // a resume is in flight, holding `resume_hold`
    rt::InFlight::Guard resume_hold;
    // The picker resumed a session while the session was starting.
    bool attached = false;
};

// Opens the picker and lists the sessions of the session's folder.
void open(app::App& app, server::process::Client& client);
// Enters picker mode: a fresh generation, an empty list, the transcript saved.
void begin(app::App& app);
// The start-up session list when the resume choice is the picker: the choice
// becomes "new session" (a second list is not applied) and the picker opens
// with the listed sessions. Other choices drop the list. Takes no count.
void open_listed(app::App& app, server::process::Client& client, const Json& listed);

// A key while the picker is showing.
void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
// The loop has released the event's in-flight count before calling this.
void apply_event(app::App& app, server::process::Client& client, Event event);

// One row down (`down`) or up, wrapping; then `preview`.
void navigate(app::App& app, server::process::Client& client, bool down);
// Shows the selected session in the transcript area.
void preview(app::App& app, server::process::Client& client);
// The `d` key: arms the confirmation, or deletes on the second press.
void delete_session(app::App& app, server::process::Client& client);
// The Enter key: resumes the selected session.
void resume(app::App& app, server::process::Client& client);
// One wheel step over the list: the window moves 2 rows, the selection stays.
void wheel(app::App& app, bool up);
// The command line's first prompt (and its teleport request) is never sent.
void drop_initial_prompt(app::App& app);

namespace request {

// What a counted task carries.
struct Call {
    std::shared_ptr<server::process::Client> client;
    rt::Sender<Event> sender;
    rt::InFlight::Guard guard;
    asio::any_io_executor executor;
};

// Nothing without a sender or a runtime; otherwise one more task in flight.
std::optional<Call> call(app::App& app, server::process::Client& client);

// The rows of a "session/list" reply, newest first (stable for equal times).
std::vector<Session> sessions(const Json& reply);
// The "state" of a "session/read" or "session/resume" reply, when it decodes.
std::optional<PublicSessionState> state(Json reply);

// The tasks' params.
Json list_params(const std::optional<std::string>& cwd);
Json preview_params(const std::string& id);
Json delete_params(const std::string& id);

// Runs `work` and hands its result to the loop with the call's count.
void spawn(Call call, asio::awaitable<decltype(Event::kind)> work);

asio::awaitable<decltype(Event::kind)> list(std::shared_ptr<server::process::Client> client,
                                            std::optional<std::string> cwd);
asio::awaitable<void> preview(std::shared_ptr<server::process::Client> client, rt::Sender<Event> sender,
                              rt::InFlight::Guard guard, std::string id, std::uint64_t generation);
asio::awaitable<decltype(Event::kind)> delete_session(std::shared_ptr<server::process::Client> client,
                                                      std::string id);
asio::awaitable<decltype(Event::kind)> resume(std::shared_ptr<server::process::Client> client, Json params,
                                              std::string id);

}  // namespace request

namespace notice {
// A local "command_result" or "command_error" message in the shown transcript.
void result(app::App& app, std::string_view text);
void error(app::App& app, std::string_view text);
// Leaves picker mode and puts the saved transcript back.
void close(app::App& app);
// Runs `change` on the saved transcript while the preview stays on screen (on
// the shown one when nothing is saved).
void behind(app::App& app, const std::function<void(app::App&)>& change);
// Clears `resuming` and gives back its hold; true when a resume was pending.
bool finish_resume(app::App& app);
// Shows a session state's history in the transcript, following the bottom; the
// loaded history is laid out batch by batch from its newest end.
void load_history(app::App& app, const PublicSessionState& state);
// Ends a mouse drag, its auto-scroll and the text selection, and follows the bottom.
void scroll_to_bottom(app::App& app);
// Makes `state` the open picker's restore point; the shown transcript stays.
void rebase(app::App& app, const PublicSessionState& state);
}  // namespace notice

}  // namespace qarv::resume_picker
