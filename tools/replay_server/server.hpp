// The replay server's loop: reads JSON-RPC lines from stdin (recording each one
// byte for byte), answers them from the fixture or the built-in agent, and plays
// scripted actions on triggers.
//
//   Server server(std::move(fixture), record_fd);  // record_fd < 0: no record
//   int status = server.run();                     // the process exit status
//
// Single-threaded: poll(2) on stdin with the nearest script deadline as timeout.
// Every trigger starts a script (a list of actions); a "wait" action parks the
// script until its deadline while the server keeps reading and answering.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "agent.hpp"
#include "fixture.hpp"

namespace qarv::replay {

class Server {
public:
    Server(Fixture fixture, int record_fd);
    // Each write of output to stdout then appends "<CLOCK_MONOTONIC seconds> <bytes>"
    // as a line to `fd`: when a reply was complete on the pipe, for benchmarks.
    void set_times_fd(int fd) { times_fd_ = fd; }
    // The state is read from `path` when it holds one (in place of the
    // fixture's) and written back there, whole, after every change; throws
    // qarv::Error when the file is there but unreadable or not a JSON object.
    void keep_state_in(const std::string& path);
    int run();

private:
    using Clock = std::chrono::steady_clock;

    // What a script runs for: the request it answers, when there is one.
    struct Context {
        std::optional<Json> id;
        std::string method;
        Json params;
    };

    struct Script {
        std::deque<Json> steps;
        Context ctx;
        bool lane = false;     // a built-in agent turn
        bool at_eof = false;   // started by the end of input
        std::string turn_id;
        std::size_t played = 0;  // steps run so far
        std::size_t prefix = 0;  // leading steps an interrupt still plays
        bool interrupted = false;
        std::deque<Json> on_interrupt;
        std::uint64_t id = 0;
        std::string queue_item;  // an enqueued turn's queue item
    };

    void start_script(Script script, Clock::time_point at);
    void run_due();
    void run_script(std::uint64_t id);
    // Runs one action; returns the time to park the script until, if it waits.
    std::optional<Clock::time_point> run_action(Script& script, const Json& action);
    void next_on_lane();
    // Writes members of the params of the request this script answers into the
    // message's params (a setState action's patch), as its "fromRequest" map says.
    void copy_from_request(Json& message, const Json& action, const Script& script);
    // Moves a parked script's timer to now.
    void wake(std::uint64_t script);
    // The first of `cases` whose `match` holds for the callback's answer plays
    // its steps in place of the rest of the script (a turn still completes).
    void follow_answer(Script& script, const Json& cases, const Json& answer);
    void save_state();

    void on_bytes(const char* data, std::size_t size);
    void on_eof();
    void on_line(std::string line);
    void dispatch(const Json& message);
    void on_request(const Json& id, const std::string& method, const Json& params);
    void fire(Trigger trigger, const std::string& method, const Json& params, const Json& id,
              std::deque<Json>& into, std::optional<bool> before_reply = std::nullopt);
    void run_agent(Script& script);

    void write_out(const std::string& bytes);  // buffered
    void flush_out();
    void write_frame(const Json& message, const Json& action);
    void write_reply(const Json& id, const Json* result, const Json* error, const Json& action);
    void note(const std::string& text);  // a diagnostic line on stderr
    void spawn_grandchild(const Json& action);

    Fixture fixture_;
    Agent agent_;
    int record_fd_;
    int times_fd_ = -1;
    bool stdin_open_ = true;
    bool stdout_open_ = true;
    std::optional<int> exit_status_;
    std::string pending_;  // bytes of an unfinished line
    std::string out_;      // frames not yet written to stdout
    std::uint64_t next_script_ = 1;
    std::uint64_t next_request_id_ = 1;
    std::map<std::uint64_t, Script> scripts_;
    std::set<std::pair<Clock::time_point, std::uint64_t>> timers_;
    std::deque<std::uint64_t> lane_queue_;
    std::optional<std::uint64_t> lane_current_;
    // Scripts parked by `awaitCallback`, by callback id, with the action's
    // `cases`; the params of answers that came first.
    std::map<std::string, std::pair<std::uint64_t, Json>> awaiting_callbacks_;
    std::map<std::string, Json> answered_callbacks_;
    // Where the state is kept between runs (QARV_REPLAY_STATE); empty: nowhere.
    std::string state_file_;
};

}  // namespace qarv::replay
