// Turn narration: with the narrator setting on, what a turn did (its last user
// message id, the assistant's text, its error) is collected while it runs and
// sent in one "narration/summarize" request when it ends. The reply is neither
// shown nor kept: its arrival only ends the narrator line.
//
//   TurnSummaryTracker             the current turn's data
//   Narrator                       the application's narration state
//   on_turn_start, on_turn_error, on_turn_cancel, on_turn_end, cancel, apply_event
//   track_narrator_added(params), track_narrator_updated(t, params)
//   turn_error_message(params), retries_incomplete_stream(params, queue_empty)
//   summarize_params(data, session_id)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "rt/channel.hpp"
#include "rt/spawn.hpp"
#include "server/types.hpp"
#include "transcript/transcript.hpp"

namespace qarv::turn_summary {

using transcript::Json;

struct TurnSummaryData {
    std::string user_text;
    std::vector<std::string> assistant_texts;
    std::optional<std::string> user_message_id;
    std::optional<std::string> error;

    // The assistant texts with nothing between them.
    std::string assistant_text() const;
};

class TurnSummaryTracker {
public:
    void start_turn(std::string text) { data_ = TurnSummaryData{std::move(text), {}, std::nullopt, std::nullopt}; }
    void track_user_message(std::string id) {
        if (data_) data_->user_message_id = std::move(id);
    }
    void track_assistant_text(std::string text) {
        if (data_ && !text.empty()) data_->assistant_texts.push_back(std::move(text));
    }
    void set_error(std::string text) {
        if (data_) data_->error = std::move(text);
    }
    void cancel_turn() { data_.reset(); }
    std::optional<TurnSummaryData> end_turn() { return std::exchange(data_, std::nullopt); }
    bool tracking() const { return data_.has_value(); }

private:
    std::optional<TurnSummaryData> data_;
};

enum class NarratorState { Idle, Summarizing };

// The optional summary of a finished request.
struct Event {
    std::optional<std::string> summary;
};

// Sends one request to the app-server and resolves to its "result"; throws when
// the request fails. The event loop binds it to its client.
using RequestFn = std::function<asio::awaitable<Json>(std::string method, Json params)>;

struct Narrator {
    TurnSummaryTracker tracker;
    std::optional<rt::TaskHandle> task;
    std::uint64_t animation_frame = 0;
    std::optional<rt::Sender<Event>> sender;
    NarratorState state = NarratorState::Idle;
};

// Drops the data again at once when the narrator setting is off.
void on_turn_start(Narrator& n, bool narrator_enabled, std::string text);
void on_turn_error(Narrator& n, std::string text);
void on_turn_cancel(Narrator& n);

// After a "history/entryAdded" is stored: a user message's id, an assistant message's text.
void track_narrator_added(Narrator& n, const Json& params);
// After a "history/entryUpdated" is applied: the text appended at "/content/0/text" of an assistant message.
void track_narrator_updated(Narrator& n, const transcript::Transcript& t, const Json& params);

// "/turn/error/message", else "/turn/error/code", else "".
std::string turn_error_message(const Json& params);
// The failed turn will be continued automatically: code "incomplete_stream" and an empty queue.
bool retries_incomplete_stream(const Json& params, bool queue_empty);

server::types::NarrationSummarizeParams summarize_params(const TurnSummaryData& data, std::string session_id);

// Ends the tracked turn and, when the setting is on and a sender and session id
// are known, starts the request task. Returns whether it started one.
bool on_turn_end(Narrator& n, bool narrator_enabled, const std::optional<std::string>& session_id,
                 const asio::any_io_executor& ex, RequestFn request);

// Stops a running request; returns whether the narrator was summarizing.
bool cancel(Narrator& n);
void apply_event(Narrator& n, Event event);

}  // namespace qarv::turn_summary
