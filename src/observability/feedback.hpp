// The feedback bar at the right end of the loading row. After a prompt has
// started a turn the front end asks the app-server ("feedback/shouldShow")
// whether to ask for feedback; when it says yes, the bar asks "How's your
// session with Qarv?" with the digits 1 good, 2 fine, 3 bad and 0 snooze. The
// choice is recorded ("feedback/record", and a rating also as the telemetry
// event "qarv.user_rating_feedback"); the thanks or snooze text then stays
// for 2 s. Every request failure is silent.
//
//   feedback::maybe_show(app, client, session_id);   // a prompt started a turn
//   feedback::apply_event(app, std::move(ev));       // a task's result
//   if (feedback::handle_key(app, client, key)) ...  // the key was used up
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "server/types_params.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::feedback {

using Instant = std::chrono::steady_clock::time_point;

enum class Message : std::uint8_t { Hidden, Question, Thanks, Snoozed };

struct ShouldShow {
    std::optional<std::uint64_t> snooze_duration_seconds;
    bool show = false;
};
struct Recorded {};

struct Event {
    rt::InFlight::Guard guard;
    std::variant<ShouldShow, Recorded> payload;
};

struct Feedback {
    std::optional<std::uint64_t> snooze_duration_seconds;  // from the last shouldShow answer
    std::optional<Instant> expires_at;                     // when the thanks or snooze text goes
    std::optional<rt::Sender<Event>> events;
    bool request_pending = false;
    Message message = Message::Hidden;
};

// Asks whether to show the question, unless a request is pending, the bar
// shows something, or the channel or the session is missing. A request that
// cannot be written counts as an answer not to show.
void maybe_show(app::App& app, server::process::Client& client, std::optional<std::string> session_id);
// Applies one result; the loop has already released the task's count.
void apply_event(app::App& app, Event event);

// While the question shows: 1, 2, 3 rate, 0 snoozes (true: the key is used
// up); any other character without Ctrl, Alt or Super hides the bar and goes on.
bool handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
void rate(app::App& app, server::process::Client& client, std::uint8_t rating);
void snooze(app::App& app, server::process::Client& client);
void hide(app::App& app);
void hide_expired(app::App& app, Instant now = std::chrono::steady_clock::now());
std::optional<Instant> deadline(const app::App& app);

// Sends the rating's telemetry record (with a rating) and the action's
// feedback record in a counted task that hands back `Recorded`.
void record(app::App& app, server::process::Client& client, server::types::FeedbackAction action,
            std::optional<std::uint8_t> rating);
asio::awaitable<void> record_action(std::shared_ptr<server::process::Client> client, std::string session_id,
                                    server::types::FeedbackAction action);
// Sends one request with encoded params and waits for it; failures are dropped.
asio::awaitable<void> request(std::shared_ptr<server::process::Client> client, std::string method,
                              server::json::Json params);

}  // namespace qarv::feedback
