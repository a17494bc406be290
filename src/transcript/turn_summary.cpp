/*
 * Gathers what one turn did and, once it ends, hands the data to a spawned coroutine that makes a
 * single request. The tracker stores nothing unless a turn was started, so on_turn_start has to
 * come before the tracking and error calls, and on_turn_end takes the data out. From then on the
 * state is Summarizing until the coroutine's event reaches apply_event, or cancel aborts the task;
 * both return it to Idle.
 */
#include "transcript/turn_summary.hpp"

#include <exception>

#include "transcript/patch.hpp"

namespace qarv::turn_summary {

namespace {

// The path is tested first because at() throws when it is missing. The result points into `root`
// and must not outlive it.
const std::string* text_at(const Json& root, const char* pointer) {
    const Json::json_pointer ptr(pointer);
    if (!root.contains(ptr)) return nullptr;
    const Json& v = root.at(ptr);
    return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

// The "text" strings of the text items of "content", joined by a blank line.
std::string entry_text(const Json& entry) {
    std::string out;
    const Json* content = server::json::member(entry, "content");
    if (!content || !content->is_array()) return out;
    bool first = true;
    for (const Json& item : *content) {
        const std::string* type = transcript::json_text(item, "type");
        const std::string* text = transcript::json_text(item, "text");
        // A skipped item adds no separator: "a", an image, "b" gives "a", a blank line, "b".
        if (!type || *type != "text" || !text) continue;
        if (!first) out += "\n\n";
        out += *text;
        first = false;
    }
    return out;
}

// The parameters are taken by value so that the coroutine frame owns them; it runs on after
// on_turn_end has returned.
asio::awaitable<void> summarize(TurnSummaryData data, std::string session_id, RequestFn request,
                                rt::Sender<Event> sender) {
    Json params = server::types::encode(summarize_params(data, std::move(session_id)));
    std::optional<std::string> summary;
    try {
        Json result = co_await request("narration/summarize", std::move(params));
        // A reply without a string "summary" leaves the optional empty, and the event is sent all
        // the same.
        if (const std::string* text = transcript::json_text(result, "summary")) summary = *text;
    } catch (const std::exception&) {
        // A failed narration ends the narrator line like a successful one.
    }
    // A named event: GCC 12 mishandles aggregate temporaries inside co_await.
    Event event{std::move(summary)};
    co_await sender.send(std::move(event));
}

}  // namespace

std::string TurnSummaryData::assistant_text() const {
    std::string out;
    for (const auto& t : assistant_texts) out += t;
    return out;
}

void on_turn_start(Narrator& n, bool narrator_enabled, std::string text) {
    n.tracker.start_turn(std::move(text));
    // With the setting off the tracker ends up empty, so the later calls of this turn store
    // nothing.
    if (!narrator_enabled) n.tracker.cancel_turn();
}

void on_turn_error(Narrator& n, std::string text) { n.tracker.set_error(std::move(text)); }

void on_turn_cancel(Narrator& n) { n.tracker.cancel_turn(); }

void track_narrator_added(Narrator& n, const Json& params) {
    const Json* entry = server::json::member(params, "entry");
    if (!entry || !entry->is_object()) return;
    const std::string* type = transcript::json_text(*entry, "type");
    const std::string* id = transcript::json_text(*entry, "id");
    if (!type || *type != "message" || !id) return;
    const std::string* role = transcript::json_text(*entry, "role");
    if (!role) return;
    if (*role == "user") {
        n.tracker.track_user_message(*id);
    } else if (*role == "assistant") {
        // The tracker drops empty text, so a message added empty counts only through its later
        // updates.
        n.tracker.track_assistant_text(entry_text(*entry));
    }
}

void track_narrator_updated(Narrator& n, const transcript::Transcript& t, const Json& params) {
    const std::string* id = transcript::json_text(params, "entryId");
    // The params are read only for the entry's id and patch; the role comes from the transcript,
    // which must therefore hold the entry already.
    if (!id || !t.is_assistant_message(*id)) return;
    const Json* patch = server::json::member(params, "patch");
    std::string text = patch ? transcript::patch::appended_text(*patch, "/content/0/text") : std::string();
    n.tracker.track_assistant_text(std::move(text));
}

std::string turn_error_message(const Json& params) {
    // An empty message string still wins over the code, since only its presence is tested.
    if (const std::string* m = text_at(params, "/turn/error/message")) return *m;
    if (const std::string* c = text_at(params, "/turn/error/code")) return *c;
    return {};
}

bool retries_incomplete_stream(const Json& params, bool queue_empty) {
    const std::string* code = text_at(params, "/turn/error/code");
    return code && *code == "incomplete_stream" && queue_empty;
}

server::types::NarrationSummarizeParams summarize_params(const TurnSummaryData& data, std::string session_id) {
    // The braces fill the fields by position, so this order has to match the declaration of the
    // params struct.
    return {std::move(session_id), data.user_text, data.assistant_text(), data.error, data.user_message_id};
}

bool on_turn_end(Narrator& n, bool narrator_enabled, const std::optional<std::string>& session_id,
                 const asio::any_io_executor& ex, RequestFn request) {
    // Taken out before the checks, so the tracker is emptied even when no request starts, and a
    // second call for the same turn returns false.
    auto data = n.tracker.end_turn();
    if (!data || !narrator_enabled || !n.sender || !session_id) return false;
    n.state = NarratorState::Summarizing;
    n.animation_frame = 0;
    // A handle kept from an earlier request is released without stopping it.
    n.task = rt::spawn(ex, summarize(std::move(*data), *session_id, std::move(request), *n.sender));
    return true;
}

bool cancel(Narrator& n) {
    const bool was = n.state == NarratorState::Summarizing;
    // The handle leaves the narrator before the abort. The tracker is not touched, so a turn still
    // being collected goes on.
    if (auto task = std::exchange(n.task, std::nullopt)) task->abort();
    n.state = NarratorState::Idle;
    return was;
}

// The summary is ignored. Sending the event is the coroutine's last step, so the handle is dropped
// without an abort.
void apply_event(Narrator& n, Event) {
    n.task.reset();
    n.state = NarratorState::Idle;
}

}  // namespace qarv::turn_summary
