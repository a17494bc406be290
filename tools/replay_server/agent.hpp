// The built-in agent: a small, believable app-server session used when the
// fixture has no reply for a method, so that a front end can be driven through
// a whole conversation without scripting every frame.
//
//   Agent agent(spec);
//   std::optional<Agent::Outcome> out = agent.handle(method, params);  // nullopt: not served
//   agent.observe(method, params);  // called for every notification written
//
// A turn (`turn/start`, `session/turn/enqueue`) is answered at once; its
// notifications come back as a list of actions that the server plays on its
// agent lane, one turn after the other.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace qarv::replay {

class Agent {
public:
    struct Outcome {
        std::optional<Json> result;
        std::optional<Json> error;
        // Actions of a started turn (notify and wait), played on the agent lane.
        std::deque<Json> turn;
        std::string turn_id;
        // Leading actions of `turn` that an interrupt still plays (the turn's start
        // and its entries), so an interrupted turn is always a whole turn.
        std::size_t prefix = 0;
        // What to play instead of the rest of this turn when it is interrupted.
        std::deque<Json> on_interrupt;
        // Set by `turn/interrupt`: interrupt the running turn with this id ("" = any).
        std::optional<std::string> interrupt;
        // The queue item of an enqueued turn.
        std::string queue_item;
        // Set by steering and removing a queue item: its turn, while it still
        // waits on the agent lane, does not run; `after` is then played right
        // after the reply.
        std::optional<std::string> dequeue;
        std::deque<Json> after;
        // Played before the reply is written (a command's history entry).
        std::deque<Json> before;
        // Set by steering: the steered prompt's answer, played in the running
        // turn `join_turn` before it completes (`join_on_interrupt` when that
        // turn is interrupted).
        std::string join_turn;
        std::deque<Json> join;
        std::deque<Json> join_on_interrupt;
    };

    explicit Agent(AgentSpec spec);

    std::optional<Outcome> handle(const std::string& method, const Json& params);
    void observe(const std::string& method, const Json& params);

    const Json& history() const { return history_; }

private:
    Outcome start_session(const Json& params);
    Outcome start_turn(const Json& params, bool enqueue);
    Outcome list_history(const Json& params);
    // The history up to (not with) the entry `entryId`, and that entry's text.
    Outcome rewind(const Json& params);
    Outcome shell_command(const Json& params);
    std::string shell_output(const std::string& command) const;
    AgentReply scripted_reply(std::size_t index) const;
    // The reply's streamed text (when it has any: true) and its steps, appended to `steps`.
    bool play_reply(const AgentReply& reply, const std::string& session, const std::string& turn_id,
                    const std::string& entry_id, std::deque<Json>& steps);
    void complete_entry(const std::string& session, const std::string& entry_id, std::deque<Json>& steps);
    // A scripted step as played: a notification gets the session and the next event id.
    Json scripted_step(const Json& step, const std::string& session);
    Json state() const;
    std::string session_id() const { return session_id_; }
    Json notify(const std::string& method, Json params);

    AgentSpec spec_;
    std::string session_id_;
    std::string cwd_;
    Json history_ = Json::array();
    std::uint64_t event_id_ = 0;
    std::size_t sessions_ = 0;
    std::size_t turns_ = 0;
    std::size_t entries_ = 0;
    std::size_t queue_items_ = 0;
    std::size_t replies_used_ = 0;
    // Enqueued prompts by queue item: {"entryId","content"}, for steering.
    std::map<std::string, Json> queued_;
};

// The reply text used when the fixture scripts none.
extern const char* const kDemoReply;

}  // namespace qarv::replay
