/*
 * Answers app-server requests with canned data and scripted turns. handle() maps a request to an
 * Outcome holding the result or error and, apart from it, queues of notifications for the caller
 * to play; nothing is sent from here. New entries reach history_ when a played notification comes
 * back through observe(), while starting, clearing or rewinding a session changes it directly.
 * Event ids come from one counter at the moment a notification is built, so notifications have to
 * be built in the order they are to be played. The turn, entry, queue item and reply counters run
 * on across sessions.
 */
#include "agent.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace qarv::replay {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const pointer without one would be local to this file.
const char* const kDemoReply =
    "Hello! I am the **replay agent**, a scripted stand-in for the real app-server.\n\n"
    "I stream this answer in small pieces, the way a live model does, so you can watch the "
    "transcript grow. Here is a short example:\n\n"
    "```python\n"
    "def greet(name):\n"
    "    return f\"Hello, {name}!\"\n"
    "```\n\n"
    "- Ask me anything: every prompt gets a reply like this one.\n"
    "- Nothing here talks to a model or the network.\n";

namespace {

// A missing key, a value that is not a string and params that are not an object all come back as
// "", so callers cannot tell absent from empty and treat both as not given.
std::string string_at(const Json& params, const char* key) {
    if (params.is_object()) {
        auto it = params.find(key);
        if (it != params.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// Message content of a history entry from request content blocks: text blocks
// are kept, everything else is left out.
Json message_content(const Json& blocks) {
    Json content = Json::array();
    if (!blocks.is_array()) return content;
    for (const auto& block : blocks) {
        // Each kept block is rebuilt from its type and text alone, so further keys the client sent
        // with it do not reach the history.
        if (block.is_object() && block.value("type", "") == "text" && block.contains("text") &&
            block["text"].is_string())
            content.push_back(Json{{"type", "text"}, {"text", block["text"]}});
    }
    return content;
}

// Cuts text into pieces of about `size` bytes without splitting a UTF-8 sequence.
std::vector<std::string> chunks(const std::string& text, std::size_t size) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        // While the byte after the cut is a continuation byte (binary 10xxxxxx), the cut moves
        // forward, so a piece can be a little longer than `size`. With size 1, the two bytes C3 A9
        // of "é" stay together as one piece. A size of 0 would leave `end` at `at` and loop
        // forever, which is why parse_agent refuses it.
        std::size_t end = std::min(text.size(), at + size);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

Json error_object(int code, const std::string& message) {
    return Json{{"code", code}, {"message", message}};
}

// The few patch operations the agent needs to keep its own copy of the history.
void apply_patch(Json& entry, const Json& ops) {
    if (!ops.is_array()) return;
    // Operations run in order and each has its own try block, so one that fails is passed over,
    // the later ones still run, and changes already made stay.
    for (const auto& op : ops) {
        if (!op.is_object() || !op.contains("op") || !op["op"].is_string() || !op.contains("path") ||
            !op["path"].is_string())
            continue;
        const std::string kind = op["op"].get<std::string>();
        const Json value = op.contains("value") ? op["value"] : Json();
        try {
            Json::json_pointer pointer(op["path"].get<std::string>());
            if (kind == "add" || kind == "replace") {
                // Both kinds set the value at the pointer; the non-const operator[] creates an
                // object member that is not there yet.
                entry[pointer] = value;
            } else if (kind == "append" && entry.contains(pointer)) {
                // This is how a streamed answer grows: "Hel" followed by an append of "lo" gives
                // "Hello". The contains() test above keeps an append from creating its own target.
                Json& target = entry[pointer];
                if (target.is_string() && value.is_string()) target.get_ref<std::string&>() += value.get<std::string>();
                if (target.is_array()) target.push_back(value);
            } else if (kind == "remove" && !pointer.empty()) {
                // The root has no parent to erase it from, hence the empty-pointer test above.
                // Only object members are removed here.
                Json& parent = entry[pointer.parent_pointer()];
                if (parent.is_object()) parent.erase(pointer.back());
            }
        } catch (const std::exception&) {
            // An operation that does not fit the entry is skipped.
        }
    }
}

}  // namespace

Agent::Agent(AgentSpec spec) : spec_(std::move(spec)) {
    char buffer[PATH_MAX];
    // If the working directory cannot be read, cwd_ stays empty until a session/start names one.
    if (getcwd(buffer, sizeof buffer) != nullptr) cwd_ = buffer;
    // The fallback equals the id the first session/start would give, so a client that reads the
    // session before starting one sees the same name.
    session_id_ = spec_.session_id.value_or("replay-session-1");
}

Json Agent::notify(const std::string& method, Json params) {
    // The counter is raised before use, so the first notification carries id 1, and an eventId
    // already in params is overwritten.
    params["eventId"] = ++event_id_;
    return Json{{"type", "notify"}, {"method", method}, {"params", std::move(params)}};
}

Json Agent::state() const {
    Json session{{"id", session_id_}};
    if (spec_.title) session["title"] = *spec_.title;
    session["cwd"] = cwd_;
    session["tokenUsage"] = Json{{"inputTokens", 0}, {"outputTokens", 0}, {"totalTokens", 0}};
    // Reports the last id handed out without taking a new one; notifications that are built but
    // not yet played are counted in it.
    return Json{{"eventId", event_id_},
                {"session", std::move(session)},
                {"history", history_},
                {"turns", Json::array()},
                {"turnQueue", Json{{"paused", false}, {"items", Json::array()}}},
                {"childSessions", Json::array()}};
}

// A method without a branch here gives nullopt instead of an error, leaving the caller to decide
// how to answer. Branches that start or change more than a reply hand over to a method of their
// own.
std::optional<Agent::Outcome> Agent::handle(const std::string& method, const Json& params) {
    Outcome out;
    if (method == "initialize") {
        out.result = Json{{"serverInfo", Json{{"name", "qarv-replay"}, {"version", QARV_VERSION}}},
                          {"capabilities", Json::object()}};
    } else if (method == "session/start") {
        return start_session(params);
    } else if (method == "session/read" || method == "session/resume") {
        out.result = Json{{"state", state()}};
    } else if (method == "session/ready/wait" || method == "session/stop" || method == "callback/result") {
        // These get an empty acknowledgement and touch none of the agent's state.
        out.result = Json::object();
    } else if (method == "workspace/trust/status") {
        out.result = Json{{"status", "trusted"}};
    } else if (method == "runtime/read") {
        Json model{{"displayName", "Replay agent"}, {"thinking", "off"}};
        Json config{{"activeModel", std::move(model)}, {"theme", "auto"}};
        out.result = Json{{"ready", true}, {"runtime", Json{{"config", std::move(config)}, {"agents", Json::array()}}}};
    } else if (method == "config/read") {
        // Update checks off: a run against the stand-in never asks a package index.
        out.result = Json{{"config", Json{{"enableUpdateChecks", false}}}};
    } else if (method == "turn/start") {
        return start_turn(params, false);
    } else if (method == "session/turn/enqueue") {
        return start_turn(params, true);
    } else if (method == "session/turn/queue/replace" || method == "session/turn/queue/remove" ||
               method == "session/turn/queue/resume") {
        out.result = Json::object();
        const std::string item = string_at(params, "queueItemId");
        if (method == "session/turn/queue/remove") {
            // The item is named to the caller even if queued_ does not know it; erasing an unknown
            // key does nothing.
            out.dequeue = item;
            queued_.erase(item);
        } else if (auto found = queued_.find(item); method == "session/turn/queue/replace" && found != queued_.end()) {
            const Json entries = params.is_object() ? params.value("entries", Json()) : Json();
            if (entries.is_array() && !entries.empty() && entries[0].is_object())
                found->second = Json{{"entryId", string_at(entries[0], "entryId")},
                                     {"content", message_content(entries[0].value("content", Json()))}};
        }
    } else if (method == "session/turn/queue/steer") {
        const std::string item = string_at(params, "queueItemId");
        const std::string turn = string_at(params, "expectedTurnId");
        out.result = Json{{"queueItemId", item}, {"turnId", turn}};
        // The steered prompt joins the running turn as a "turn_steer" message
        // carrying the queue entry's id.
        if (auto found = queued_.find(item); found != queued_.end()) {
            // The notifications carry the session id the client sent; the agent's own id steps in
            // when there was none.
            const std::string session = string_at(params, "sessionId").empty() ? session_id_ : string_at(params, "sessionId");
            out.dequeue = item;
            out.after.push_back(notify(
                "history/entryAdded",
                Json{{"sessionId", session},
                     {"entry", Json{{"id", found->second["entryId"]}, {"type", "message"}, {"turnId", turn},
                                    {"role", "user"}, {"source", "turn_steer"}, {"content", found->second["content"]},
                                    {"generationStatus", "completed"}}}}));
            // Its answer, the one it would have had as a turn of its own, ends the running turn.
            const AgentReply reply = scripted_reply(found->second.value("reply", replies_used_));
            // A fresh id is needed because the one start_turn reserved for this answer is already
            // used in the notifications of the queued turn, which is dropped.
            const std::string reply_id = fmt::format("entry-{}", ++entries_);
            if (play_reply(reply, session, turn, reply_id, out.join)) complete_entry(session, reply_id, out.join_on_interrupt);
            out.join_turn = turn;
            // Erasing invalidates `found`, so it comes after the last use of the record. With the
            // record gone, steering the same item again adds no second prompt.
            queued_.erase(found);
        }
    } else if (method == "turn/interrupt") {
        out.result = Json::object();
        out.interrupt = string_at(params, "expectedTurnId");
    } else if (method == "session/history/list") {
        return list_history(params);
    } else if (method == "session/history/clear") {
        // Emptied before state() is called, so that the returned state already shows the empty
        // history. Updates that still arrive for a cleared entry find no match in observe() and
        // are dropped.
        history_ = Json::array();
        out.result = Json{{"state", state()}};
    } else if (method == "session/rewind") {
        return rewind(params);
    } else if (method == "session/shellCommand") {
        return shell_command(params);
    } else {
        return std::nullopt;
    }
    return out;
}

// What a few everyday commands would print in `cwd`, worked out without
// running anything: `ls` lists the folder, `pwd` and `echo` answer as they
// would; any other command only says that it did not run.
std::string Agent::shell_output(const std::string& command) const {
    // Words are split at blanks and tabs only; quotes, pipes and variables have no meaning here.
    // `echo  a   b` therefore prints "a b", and quotes around a word are printed with it.
    std::vector<std::string> words;
    for (std::size_t at = 0; at < command.size();) {
        const std::size_t start = command.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        // After the last word find_first_of gives npos, which min() turns into the end of the
        // command.
        const std::size_t end = std::min(command.find_first_of(" \t", start), command.size());
        words.push_back(command.substr(start, end - start));
        at = end;
    }
    if (words.empty()) return "";
    if (words[0] == "pwd") return cwd_ + "\n";
    if (words[0] == "echo") {
        std::string line;
        for (std::size_t i = 1; i < words.size(); ++i) line += (i > 1 ? " " : "") + words[i];
        return line + "\n";
    }
    if (words[0] == "ls") {
        bool all = false;
        std::string folder = cwd_;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i].starts_with('-')) {
                // An `a` anywhere in a dash word shows hidden names, so `-la` does and `-l` does
                // not; other letters have no effect.
                all = all || words[i].find('a') != std::string::npos;
            } else {
                // Each folder word overwrites the one before, so `ls a b` lists b. Relative names
                // are resolved against cwd_, the session's folder, and not against the process's
                // working directory.
                folder = words[i].starts_with('/') ? words[i] : cwd_ + "/" + words[i];
            }
        }
        std::error_code error;
        std::vector<std::string> names;
        // A folder that cannot be opened sets `error` and yields an end iterator, so the loop body
        // is skipped and the check after it reports the problem. The iterator leaves out "." and
        // "..", so `ls -a` does not show them either.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::string name = entry.path().filename().string();
            if (all || !name.starts_with('.')) names.push_back(std::move(name));
        }
        if (error) return fmt::format("ls: cannot access '{}': {}\n", folder, error.message());
        // Directory order is unspecified, so sorting is what makes the output repeatable. It
        // compares bytes, which puts "B" before "a".
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& name : names) out += name + "\n";
        return out;
    }
    return fmt::format("(the replay agent runs no commands: `{}` was not run)\n", command);
}

Agent::Outcome Agent::shell_command(const Json& params) {
    Outcome out;
    out.result = Json::object();
    if (string_at(params, "action") != "run") return out;  // an interrupt: the command is over already
    const std::string command = string_at(params, "command");
    std::string id = string_at(params, "operationId");
    // The client's operation id becomes the entry id, so the client can match the entry to its
    // command. Without one, an id is drawn from the counter that messages use too, which keeps
    // generated ids distinct.
    if (id.empty()) id = fmt::format("entry-{}", ++entries_);
    const std::string session = string_at(params, "sessionId").empty() ? session_id_ : string_at(params, "sessionId");
    Json detail{{"kind", "shell"},
                {"toolName", "shell"},
                {"input", Json{{"command", command}}},
                {"display", Json{{"verb", "Ran"}, {"message", command}}}};
    // The entry is born completed and needs no later update. history_ is left alone here, since
    // observe() stores the entry once its notification has been written.
    Json entry{{"id", id},
               {"type", "effect"},
               {"generationStatus", "completed"},
               {"detail", std::move(detail)},
               {"state", Json{{"status", "completed"}, {"exitCode", 0}, {"outputText", shell_output(command)}}}};
    // The command is in the history before the reply says it ended.
    out.before.push_back(notify("history/entryAdded", Json{{"sessionId", session}, {"entry", std::move(entry)}}));
    return out;
}

Agent::Outcome Agent::rewind(const Json& params) {
    Outcome out;
    const std::string entry = string_at(params, "entryId");
    // For a history of u1, a1, u2, a2 and entryId u2, the history is cut to u1, a1 and the text of
    // u2 is returned as `message`.
    auto at = std::find_if(history_.begin(), history_.end(),
                           [&](const Json& e) { return e.is_object() && string_at(e, "id") == entry; });
    // The empty test matters because string_at gives "" for an entry without an id, which an empty
    // entryId would match. The end test has to come before `at` is read below.
    if (entry.empty() || at == history_.end()) {
        out.error = error_object(-32602, fmt::format("no entry {} in the history", entry));
        return out;
    }
    // The prompt that started there comes back to be edited.
    std::string message;
    if (const Json content = at->value("content", Json()); content.is_array())
        for (const auto& block : content)
            if (block.is_object() && block.value("type", "") == "text") message += string_at(block, "text");
    // Erasing invalidates `at`, so the prompt's text has to be collected before this.
    history_.erase(at, history_.end());
    // A fork goes on as a new session with the history kept up to there; its
    // id differs from the old one in the leading characters the client shows.
    if (params.is_object() && params.value("inplace", true) == false)
        session_id_ = fmt::format("f{:07x}-fork-of-{}", ++sessions_, session_id_);
    // Built last, so the state shows both the shortened history and the id of a fork. With
    // sessions_ at 1, forking replay-session-1 gives f0000002-fork-of-replay-session-1.
    out.result = Json{{"state", state()}, {"message", message}, {"restoreErrors", Json::array()}};
    return out;
}

Agent::Outcome Agent::start_session(const Json& params) {
    ++sessions_;
    // An id fixed by the fixture is used again for each new session; otherwise the number goes up,
    // and forks use up numbers from the same counter.
    session_id_ = spec_.session_id.value_or(fmt::format("replay-session-{}", sessions_));
    history_ = Json::array();
    if (params.is_object() && params.contains("agentConfig") && params["agentConfig"].is_object()) {
        const std::string cwd = string_at(params["agentConfig"], "cwd");
        // Without a cwd in the request, the folder of the session before stays in force. It feeds
        // the session state as well as `pwd` and `ls`.
        if (!cwd.empty()) cwd_ = cwd;
    }
    Outcome out;
    out.result = Json{{"state", state()}};
    return out;
}

AgentReply Agent::scripted_reply(std::size_t index) const {
    AgentReply reply;
    if (spec_.replies.empty()) {
        reply.text = kDemoReply;
    } else {
        // Once the script runs out, its last reply repeats: with two replies, indexes 0, 1 and 5
        // pick the first, the second and the second. The empty case is handled first because
        // size() - 1 would wrap around.
        reply = spec_.replies[std::min(index, spec_.replies.size() - 1)];
    }
    return reply;
}

void Agent::complete_entry(const std::string& session, const std::string& entry_id, std::deque<Json>& steps) {
    // The patch touches the status alone, so text streamed before an interrupt stays in the entry.
    steps.push_back(notify("history/entryUpdated",
                           Json{{"sessionId", session},
                                {"entryId", entry_id},
                                {"patch", Json::array({Json{{"op", "replace"},
                                                            {"path", "/generationStatus"},
                                                            {"value", "completed"}}})}}));
}

Json Agent::scripted_step(const Json& step, const std::string& session) {
    if (step.value("type", "") == "awaitCallback" && step.contains("cases")) {
        // Event ids are given to the steps of all cases up front, since it is not known yet which
        // case will be played. With one notification in each of two cases, these take ids n+1 and
        // n+2, and playing the second leaves n+1 unused.
        Json out = step;
        for (auto& branch : out["cases"])
            for (auto& nested : branch["steps"]) nested = scripted_step(nested, session);
        return out;
    }
    if (step.value("type", "") != "notify") return step;
    Json params = step.contains("params") && step["params"].is_object() ? step["params"] : Json::object();
    // A sessionId written in the script wins over the running one, which lets a script speak for
    // another session.
    if (!params.contains("sessionId")) params["sessionId"] = session;
    Json played = notify(step["method"].get<std::string>(), std::move(params));
    // Extra keys such as `fromRequest` or `lineEnd` are carried over, so whoever plays the step
    // still finds them. The three left out were already set by notify().
    for (const auto& [key, value] : step.items())
        if (key != "params" && key != "method" && key != "type") played[key] = value;
    return played;
}

bool Agent::play_reply(const AgentReply& reply, const std::string& session, const std::string& turn_id,
                       const std::string& entry_id, std::deque<Json>& steps) {
    const bool with_entry = !reply.text.empty();
    if (with_entry) {
        // The entry starts with an empty text block because the appends below target
        // /content/0/text; without it apply_patch would find nothing to append to.
        steps.push_back(notify(
            "history/entryAdded",
            Json{{"sessionId", session},
                 {"entry", Json{{"id", entry_id}, {"type", "message"}, {"turnId", turn_id}, {"role", "assistant"},
                                {"content", Json::array({Json{{"type", "text"}, {"text", ""}}})},
                                {"generationStatus", "in_progress"}}}}));
        // With a chunk size of 16, 40 bytes of ASCII text give pieces of 16, 16 and 8. Together
        // with the added entry and its completion that makes five actions, or eight when a wait
        // goes before each piece.
        for (const auto& piece : chunks(reply.text, spec_.chunk_size)) {
            // The reply's own delay overrides the agent's, even when it is 0, and a delay of 0
            // adds no wait action.
            const std::int64_t delay = reply.chunk_delay_ms.value_or(spec_.chunk_delay_ms);
            if (delay > 0) steps.push_back(Json{{"type", "wait"}, {"ms", delay}});
            steps.push_back(notify("history/entryUpdated",
                                   Json{{"sessionId", session},
                                        {"entryId", entry_id},
                                        {"patch", Json::array({Json{{"op", "append"},
                                                                    {"path", "/content/0/text"},
                                                                    {"value", piece}}})}}));
        }
        complete_entry(session, entry_id, steps);
    }
    // The scripted steps: their notifications carry this session and the next
    // event ids, in the order they will be played.
    for (const Json& step : reply.steps) steps.push_back(scripted_step(step, session));
    // True tells the caller that an assistant entry was opened, so an interrupt has to complete it
    // as well.
    return with_entry;
}

Agent::Outcome Agent::start_turn(const Json& params, bool enqueue) {
    Outcome out;
    const std::string session = string_at(params, "sessionId").empty() ? session_id_ : string_at(params, "sessionId");
    Json content;
    std::string user_id;
    if (enqueue) {
        const Json entries = params.is_object() ? params.value("entries", Json()) : Json();
        if (!entries.is_array() || entries.empty() || !entries[0].is_object()) {
            // Refused before a counter moves, so a bad request uses up neither an id nor a
            // scripted reply.
            out.error = error_object(-32602, "Invalid params");
            return out;
        }
        content = message_content(entries[0].value("content", Json()));
        user_id = string_at(entries[0], "entryId");
    } else {
        // Unlike an enqueued prompt, a missing message is accepted here and gives a turn with
        // empty content.
        content = message_content(params.is_object() ? params.value("message", Json()) : Json());
        user_id = string_at(params, "clientUserMessageId");
    }
    if (user_id.empty()) user_id = fmt::format("entry-{}", ++entries_);
    const std::string turn_id = fmt::format("turn-{}", ++turns_);
    // In a first turn without a client id, the prompt is entry-1 and the answer entry-2; if the
    // client names its prompt, the answer is entry-1.
    const std::string reply_id = fmt::format("entry-{}", ++entries_);

    // The reply is reserved when the request arrives and not when the turn runs, so prompts get
    // the scripted replies in the order they were sent.
    const std::size_t reply_index = replies_used_++;
    const AgentReply reply = scripted_reply(reply_index);

    Json turn{{"id", turn_id}, {"sessionId", session}, {"status", "in_progress"}};
    std::string queue_item;
    if (enqueue) {
        queue_item = fmt::format("queue-item-{}", ++queue_items_);
        turn["queueItemId"] = queue_item;
        out.result = Json{{"queueItemId", queue_item}};
        out.queue_item = queue_item;
        // The reply index is kept so that a steered prompt still gets the answer reserved for it.
        queued_[queue_item] = Json{{"entryId", user_id}, {"content", content}, {"reply", reply_index}};
    } else {
        out.result = Json{{"turn", turn}};
    }
    out.turn_id = turn_id;

    out.turn.push_back(notify("turn/started", Json{{"sessionId", session}, {"turn", turn}}));
    if (enqueue)
        out.turn.push_back(notify("turn/queueUpdated",
                                  Json{{"sessionId", session},
                                       {"queue", Json{{"paused", false}, {"items", Json::array()}}}}));
    // An injected prompt (a continuation the client starts itself) is not
    // written to the history: the turn's first entry is the assistant's.
    const bool injected = !enqueue && params.is_object() && params.contains("injected") && params["injected"] == true;
    if (!injected)
        out.turn.push_back(notify(
            "history/entryAdded",
            Json{{"sessionId", session},
                 {"entry", Json{{"id", user_id}, {"type", "message"}, {"turnId", turn_id}, {"role", "user"},
                                {"content", content}, {"generationStatus", "completed"}}}}));

    // Called once for the normal end and once for the interrupted one. An interrupted turn reports
    // neither the scripted stop reason nor the scripted error.
    const auto end_turn = [&](std::deque<Json>& steps, const std::string& status) {
        Json done{{"id", turn_id}, {"sessionId", session}, {"status", status}};
        if (status == "interrupted") {
            done["stopReason"] = "interrupted";
        } else {
            done["stopReason"] = reply.stop_reason.value_or("end_turn");
            if (!reply.error.is_null()) done["error"] = reply.error;
        }
        steps.push_back(notify("turn/completed", Json{{"sessionId", session}, {"turn", std::move(done)}}));
    };

    // An interrupt still plays the answer's entry, when there is one, and completes it.
    out.prefix = out.turn.size() + (reply.text.empty() ? 0 : 1);
    // The prefix has to be counted before this call, which appends the whole answer to the turn.
    // For a plain prompt with a text reply it is 3: turn started, user entry, assistant entry.
    // Enqueued turns have 4, because of the queue update, and injected ones 2.
    if (play_reply(reply, session, turn_id, reply_id, out.turn)) complete_entry(session, reply_id, out.on_interrupt);
    end_turn(out.turn, reply.status);
    // Both endings are built now, but only one is meant to be played, so the ids of the other
    // leave a gap.
    end_turn(out.on_interrupt, "interrupted");
    return out;
}

Agent::Outcome Agent::list_history(const Json& params) {
    Outcome out;
    const Json page = params.is_object() ? params.value("page", Json::object()) : Json::object();
    std::size_t end = history_.size();
    std::size_t limit = 200;
    if (page.is_object()) {
        // A limit that is zero, negative or not an integer is ignored, and the default of 200
        // stays.
        if (page.contains("limit") && page["limit"].is_number_unsigned() && page["limit"].get<std::size_t>() > 0)
            limit = page["limit"].get<std::size_t>();
        if (page.contains("cursor") && !page["cursor"].is_null()) {
            const Json& cursor = page["cursor"];
            std::size_t value = 0;
            bool ok = cursor.is_string() && !cursor.get<std::string>().empty();
            if (ok) {
                for (char c : cursor.get<std::string>()) {
                    // Testing `value` before it is multiplied keeps it from overflowing on a long
                    // run of digits. With 30 entries, "999" is refused at its third digit, when
                    // value is 99, while "31" gets through the loop and is caught by the check
                    // after it.
                    if (c < '0' || c > '9' || value > history_.size()) {
                        ok = false;
                        break;
                    }
                    value = value * 10 + static_cast<std::size_t>(c - '0');
                }
            }
            if (!ok || value > history_.size()) {
                out.error = error_object(-32602, "Invalid params");
                return out;
            }
            end = value;
        }
    }
    // Pages run from the newest entries back, and the cursor is the index just past the page. With
    // 450 entries and a limit of 200, the pages are 250 to 449, then 50 to 249 with cursor "250",
    // then 0 to 49 with cursor "50" and no further cursor. The comparison keeps the unsigned
    // subtraction from wrapping.
    const std::size_t begin = end > limit ? end - limit : 0;
    Json items = Json::array();
    for (std::size_t i = begin; i < end; ++i) items.push_back(history_[i]);
    Json result{{"items", std::move(items)}};
    if (begin > 0) result["nextCursor"] = std::to_string(begin);
    out.result = std::move(result);
    return out;
}

void Agent::observe(const std::string& method, const Json& params) {
    if (!params.is_object()) return;
    // A scripted notification may carry a higher id than the agent has reached; taking the maximum
    // makes later ids go on from there and never step back.
    if (params.contains("eventId") && params["eventId"].is_number_unsigned())
        event_id_ = std::max(event_id_, params["eventId"].get<std::uint64_t>());
    if (method == "history/entryAdded") {
        const Json entry = params.value("entry", Json());
        // Entries are looked up by id, so one without a string id could not be updated later and
        // is not stored.
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) return;
        for (auto& stored : history_) {
            if (stored["id"] == entry["id"]) {
                // A repeated id replaces the stored entry where it stands, so its place in the
                // history does not change.
                stored = entry;
                return;
            }
        }
        history_.push_back(entry);
    } else if (method == "history/entryUpdated") {
        const std::string id = string_at(params, "entryId");
        for (auto& stored : history_) {
            if (stored.is_object() && stored.contains("id") && stored["id"] == id) {
                apply_patch(stored, params.value("patch", Json()));
                return;
            }
        }
    }
}

}  // namespace qarv::replay
