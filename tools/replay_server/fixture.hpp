// The fixture that scripts qarv-replay: replies by method, events on triggers,
// the built-in agent's settings and the global misbehaviour switches.
//
//   Fixture load_fixture(const std::string& path);   // throws qarv::Error
//   Fixture parse_fixture(const Json& document);     // throws qarv::Error
//   bool params_match(const Json& match, const Json& params);
//
// Unknown members are ignored everywhere so that old fixtures keep working when
// the format grows; an unknown action type or a member of the wrong type is an
// error, so that a typo fails loudly instead of silently doing nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qarv::replay {

using Json = nlohmann::ordered_json;

// Highest fixture format version this build understands.
inline constexpr int kFixtureVersion = 1;

// One answer to one request.
struct ReplySpec {
    enum class Kind { Result, Error, Both, None, Agent };
    Kind kind = Kind::Agent;
    Json result;                  // Result, Both
    Json error;                   // Error, Both
    // Result: taken from the fixture's state at this JSON pointer when the reply
    // is written, in place of `result`.
    std::optional<std::string> result_from_state;
    std::optional<Json> id;       // answer under this id instead of the request's
    std::int64_t delay_ms = 0;    // wait before the reply (the "before" actions run first)
    std::vector<Json> before;     // actions run when the request arrives
    std::vector<Json> then;       // actions run right after the reply
};

// Replies for one method, optionally only for requests whose params match.
struct ReplyRule {
    std::string method;
    Json match;                      // null: any params
    std::vector<ReplySpec> sequence; // one per call; the last one repeats
    std::size_t used = 0;
};

enum class Trigger { Start, Request, Notification, Response, Delay, Eof };

struct EventRule {
    Trigger on = Trigger::Start;
    std::string method;         // Request, Notification
    Json match;                 // Request, Notification: params members
    bool before_reply = false;  // Request
    Json id;                    // Response: the id of our request it answers (null: any)
    std::int64_t ms = 0;        // Delay: from start
    bool once = false;
    bool fired = false;
    std::vector<Json> actions;
};

// One scripted answer of the built-in agent.
struct AgentReply {
    std::string text;
    std::string status = "completed";      // "completed", "failed", ...
    std::optional<std::string> stop_reason; // "end_turn" unless given
    Json error;                             // turn error object for a failed turn
    // Actions played after the streamed text, before the turn completes: tool-call
    // entries, callbacks and `awaitCallback` pauses ("notify" ones get the turn's
    // session id and the next event id).
    std::vector<Json> steps;
    // This reply's pause between chunks, in place of the agent's.
    std::optional<std::int64_t> chunk_delay_ms;
};

struct AgentSpec {
    std::optional<std::string> session_id;  // default "replay-session-{n}"
    std::optional<std::string> title;
    std::vector<AgentReply> replies;        // in order, the last one repeats; empty: demo text
    std::size_t chunk_size = 16;            // bytes per streamed chunk (cut at UTF-8 boundaries)
    std::int64_t chunk_delay_ms = 0;        // pause between chunks
};

struct Fixture {
    int version = kFixtureVersion;
    std::optional<std::string> record;  // record file, when the environment names none
    bool builtin_agent = true;          // answer unmatched methods with the built-in agent
    bool ignore_eof = false;            // keep running after stdin closes
    std::string line_end = "\n";        // line end of every frame written
    std::vector<ReplyRule> replies;
    std::vector<EventRule> events;
    AgentSpec agent;
    // A document that `setState` actions change and `resultFromState` replies
    // read, so that a reply can show what an earlier request wrote.
    Json state = Json::object();
};

Fixture load_fixture(const std::string& path);
Fixture parse_fixture(const Json& document);

// Checks one action object; `where` names it in the error.
void validate_action(const Json& action, const std::string& where);

// True when every member of `match` equals the same member of `params`. A key
// that starts with "/" is a JSON pointer into params. A null match always holds.
bool params_match(const Json& match, const Json& params);

}  // namespace qarv::replay
