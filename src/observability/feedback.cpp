/*
 * Drives the feedback question from the decision to ask, through the key that answers it, to the
 * records sent about it. maybe_show and record each start a task that holds a guard and owns its
 * inputs, so the tasks never touch the App; their results come back as an Event that apply_event
 * turns into state. All functions share app.feedback, whose message goes from Hidden to Question,
 * then to Thanks or Snoozed, and back to Hidden. Its events channel must be set first, since
 * without it nothing is asked or recorded.
 */
#include "observability/feedback.hpp"

#include <exception>
#include <utility>

#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/types.hpp"
#include "config/model_picker.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::feedback {

namespace {

using server::json::Json;
using server::types::FeedbackAction;

constexpr auto kFeedbackTextLifetime = std::chrono::seconds(2);
// A character typed with one of these passes through handle_key unused and leaves the question up.
constexpr std::uint8_t kFeedbackBlockingMods = tui::mods::kControl | tui::mods::kAlt | tui::mods::kSuper;

// Waits for the shouldShow reply; anything but a decodable answer is "do not show".
asio::awaitable<void> feedback_await_answer(std::shared_ptr<server::process::Client> client, std::string session_id,
                                            server::process::ReplySlot slot, rt::InFlight::Guard guard,
                                            std::optional<rt::Sender<Event>> sender) {
    // Starts as "do not show" with no snooze time, so a missing reply, an error reply and a failed
    // decode need no branches of their own.
    ShouldShow outcome;
    auto reply = co_await slot.recv();
    if (reply && *reply) {
        auto decoded = server::record::decode<server::types::FeedbackShouldShowResponse>(**reply);
        if (decoded) outcome = ShouldShow{decoded->snooze_duration_seconds, decoded->show};
    }
    // The question appears only after this record has been tried. Until the event arrives
    // request_pending stays true, so no second question is requested meanwhile.
    if (outcome.show) co_await record_action(client, session_id, FeedbackAction::asked);
    // Named, not a temporary inside the co_await: the compiler may destroy such a temporary twice.
    Event event{std::move(guard), outcome};
    co_await rt::deliver(std::move(event), std::move(sender));
}

asio::awaitable<void> feedback_send_records(std::shared_ptr<server::process::Client> client, std::string session_id,
                                            FeedbackAction action, std::optional<Json> rating_properties,
                                            rt::InFlight::Guard guard, std::optional<rt::Sender<Event>> sender) {
    // A snooze carries no properties and sends the feedback record alone.
    if (rating_properties) {
        server::types::TelemetryRecordParams params;
        params.session_id = session_id;
        params.name = "qarv.user_rating_feedback";
        for (auto& [k, v] : rating_properties->items()) params.properties[k] = v;
        params.correlate_last_request = true;
        Json body = server::types::encode(params);
        co_await request(client, "telemetry/record", std::move(body));
    }
    // Still runs when the telemetry request threw, because request catches the exception.
    co_await record_action(client, std::move(session_id), action);
    // Recorded changes nothing in the bar; the event exists to carry the guard back to
    // apply_event, which releases it.
    Event event{std::move(guard), Recorded{}};
    co_await rt::deliver(std::move(event), std::move(sender));
}

// Shows the thanks or snooze text for two seconds and records the choice.
void feedback_choose(app::App& app, server::process::Client& client, Message shown, FeedbackAction action,
                     std::optional<std::uint8_t> rating) {
    // Lets a question be answered once: after the first choice the message is Thanks or Snoozed,
    // so another call neither restarts the two seconds nor sends a second record.
    if (app.feedback->message != Message::Question) return;
    app.feedback->message = shown;
    app.feedback->expires_at = std::chrono::steady_clock::now() + kFeedbackTextLifetime;
    record(app, client, action, rating);
}

}  // namespace

void maybe_show(app::App& app, server::process::Client& client, std::optional<std::string> session_id) {
    auto& f = *app.feedback;
    if (f.request_pending || f.message != Message::Hidden || !f.events || !session_id) return;
    // Set before the send so that another prompt does not ask again while the reply is
    // outstanding. Only a ShouldShow event clears it, so both ways out below must lead to one.
    f.request_pending = true;
    auto guard = app.commit_started();
    server::types::FeedbackShouldShowParams params{*session_id, 1};
    auto slot = client.send_now("feedback/shouldShow", server::types::encode(params));
    if (!slot || !app.executor) {
        // Nothing will answer: the same as an answer not to show.
        apply_event(app, Event{std::move(guard), ShouldShow{}});
        return;
    }
    // The task shares ownership of the client, which therefore outlives the wait for the reply.
    rt::spawn(app.executor, feedback_await_answer(client.shared_from_this(), std::move(*session_id),
                                                  std::move(*slot), std::move(guard), f.events));
}

void apply_event(app::App& app, Event event) {
    event.guard.release();
    auto& f = *app.feedback;
    if (const auto* answer = std::get_if<ShouldShow>(&event.payload)) {
        f.request_pending = false;
        f.snooze_duration_seconds = answer->snooze_duration_seconds;
        // A yes fills only an empty bar; it never replaces text that is already showing.
        if (answer->show && f.message == Message::Hidden) f.message = Message::Question;
    }
}

bool handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    if (app.feedback->message != Message::Question) return false;
    if (key.code.type != tui::KeyCode::Type::Char || (key.modifiers & kFeedbackBlockingMods) != 0) return false;
    switch (key.code.value) {
        case U'1':
        case U'2':
        case U'3':
            // The subtraction turns the character into its number: U'2' - U'0' is 2.
            rate(app, client, static_cast<std::uint8_t>(key.code.value - U'0'));
            return true;
        case U'0':
            snooze(app, client);
            return true;
        default:
            // Typing on dismisses the question, and the key is handed back so that it still has
            // its normal effect. The digits 4 to 9 end here too.
            hide(app);
            return false;
    }
}

void rate(app::App& app, server::process::Client& client, std::uint8_t rating) {
    feedback_choose(app, client, Message::Thanks, FeedbackAction::given, rating);
}

void snooze(app::App& app, server::process::Client& client) {
    feedback_choose(app, client, Message::Snoozed, FeedbackAction::snoozed, std::nullopt);
}

void hide(app::App& app) {
    // Text and expiry go together: a time left behind would make hide_expired remove the next
    // question as soon as it appeared.
    app.feedback->message = Message::Hidden;
    app.feedback->expires_at.reset();
}

void hide_expired(app::App& app, Instant now) {
    if (app.feedback->expires_at && now >= *app.feedback->expires_at) hide(app);
}

// Nothing while the question shows, because only feedback_choose sets a time; the question waits
// for a key.
std::optional<Instant> deadline(const app::App& app) { return app.feedback->expires_at; }

void record(app::App& app, server::process::Client& client, FeedbackAction action,
            std::optional<std::uint8_t> rating) {
    // feedback_choose has changed the text by now, so without a session, channel or executor the
    // user still sees the thanks but nothing is sent.
    if (!app.session.id || !app.feedback->events || !app.executor) return;
    std::optional<Json> properties;
    // Built before the task starts, so the record names the model that was active when the user
    // chose, even if it changes later.
    if (rating) {
        properties = Json{{"model", app.model_picker->active_alias},
                          {"rating", *rating},
                          {"version", app.startup_config->server_version}};
    }
    auto guard = app.commit_started();
    rt::spawn(app.executor, feedback_send_records(client.shared_from_this(), *app.session.id, action,
                                                  std::move(properties), std::move(guard), app.feedback->events));
}

asio::awaitable<void> record_action(std::shared_ptr<server::process::Client> client, std::string session_id,
                                    FeedbackAction action) {
    server::types::FeedbackRecordParams params{std::move(session_id), action};
    Json body = server::types::encode(params);
    co_await request(std::move(client), "feedback/record", std::move(body));
}

// Takes its arguments by value because the coroutine can still be suspended when the caller's own
// are gone.
asio::awaitable<void> request(std::shared_ptr<server::process::Client> client, std::string method, Json params) {
    try {
        (void)co_await client->request(std::move(method), std::move(params));
    } catch (const std::exception&) {
        // Feedback requests fail silently.
    }
}

}  // namespace qarv::feedback
