/*
 * Runs a scripted JSON-RPC peer on stdin and stdout from a single poll loop. Input is cut into
 * lines, sorted into requests, notifications and responses, and turned into scripts: queues of
 * JSON actions built from the fixture's rules and events. A script sits in scripts_ and runs when
 * its entry in timers_ falls due; an action that must pause returns a wake time, which puts the
 * script back into timers_. Turns of the built-in agent share one lane and play one after another,
 * while other scripts interleave at their pauses. Output gathers in out_ and is flushed before the
 * loop sleeps.
 */
#include "server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"

namespace qarv::replay {
namespace {

// Gives null for an absent key and also when `object` is not an object. The pointer leads into
// `object`, so it holds only while that value lives unchanged.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    return &*it;
}

// A member of another type counts as absent here: the fallback is used and nothing is thrown.
std::string text_of(const Json& action, const char* key, const std::string& fallback) {
    const Json* value = member(action, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

// A fraction such as 2.5 is not an integer and yields the fallback, just like a string would.
std::int64_t count_of(const Json& action, const char* key, std::int64_t fallback) {
    const Json* value = member(action, key);
    return value != nullptr && value->is_number_integer() ? value->get<std::int64_t>() : fallback;
}

// Two digits make one byte, so "0aff" gives 0x0A 0xFF; an odd last digit is dropped. stoi throws
// when a pair does not start with a number, which run_script reports as a failed action.
std::string from_hex(const std::string& hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// True for the empty string as well.
bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Json is an ordered type, so "jsonrpc" stays the first member of each frame built on this.
Json envelope() { return Json{{"jsonrpc", "2.0"}}; }

}  // namespace

// agent_ is built from fixture_.agent, not from the moved-from parameter, so fixture_ has to be
// declared before agent_ in the class. A negative record_fd turns recording off.
Server::Server(Fixture fixture, int record_fd)
    : fixture_(std::move(fixture)), agent_(fixture_.agent), record_fd_(record_fd) {}

// ---- scripts ----

void Server::start_script(Script script, Clock::time_point at) {
    const std::uint64_t id = next_script_++;
    // awaitCallback stores this id, so that an answer can find the parked script again.
    script.id = id;
    const bool lane = script.lane;
    scripts_.emplace(id, std::move(script));
    if (lane) {
        // A queued turn gets no timer, so `at` is dropped; next_on_lane starts it as soon as its
        // predecessor ends.
        if (lane_current_) {
            lane_queue_.push_back(id);
            return;
        }
        lane_current_ = id;
    }
    timers_.emplace(at, id);
}

// Called once the current lane script has been erased. With an empty queue the lane becomes free
// and the next turn starts at once in start_script.
void Server::next_on_lane() {
    lane_current_.reset();
    if (lane_queue_.empty()) return;
    lane_current_ = lane_queue_.front();
    lane_queue_.pop_front();
    timers_.emplace(Clock::now(), *lane_current_);
}

// Moves the script's timer to now, which ends a pause or a park early. A script without a timer is
// left alone. The loop must stop after the erase, because `it` is no longer valid.
void Server::wake(std::uint64_t script) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second == script) {
            timers_.erase(it);
            timers_.emplace(Clock::now(), script);
            return;
        }
    }
}

// The first case whose match holds against the answer replaces all remaining steps of the script.
// When none holds, the script simply goes on with the steps it had.
void Server::follow_answer(Script& script, const Json& cases, const Json& answer) {
    for (const auto& branch : cases) {
        if (!params_match(branch.value("match", Json()), answer)) continue;
        // A built-in agent turn ends with its "turn/completed", which stays.
        std::optional<Json> end;
        // Taken out before assign overwrites the queue. For a turn with steps [a, b, completed]
        // and a case with [x], the result is [x, completed].
        if (script.lane && !script.steps.empty()) end = std::move(script.steps.back());
        script.steps.assign(branch["steps"].begin(), branch["steps"].end());
        if (end) script.steps.push_back(std::move(*end));
        return;
    }
}

// Replaces the fixture's state with the one kept by an earlier run, and makes later setState
// actions write to this file.
void Server::keep_state_in(const std::string& path) {
    state_file_ = path;
    std::ifstream in(path);
    if (!in) return;  // nothing kept yet: the fixture's state it is
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object either, so one check covers both cases. An existing but empty file is an error too.
    Json kept = Json::parse(in, nullptr, false);
    if (!kept.is_object()) throw Error(fmt::format("state file {}: not a JSON object", path));
    fixture_.state = std::move(kept);
}

// Writes a sibling file and renames it over the old one, so a reader finds either the old state or
// the new one. A failure is only noted; the state in memory has changed already.
void Server::save_state() {
    if (state_file_.empty()) return;
    const std::string partial = state_file_ + ".partial";
    {
        // The inner block closes the stream, and so empties its buffer, before the rename below.
        std::ofstream out(partial, std::ios::trunc);
        out << fixture_.state.dump() << '\n';
        if (!out) {
            note(fmt::format("cannot write the state file {}", partial));
            return;
        }
    }
    if (std::rename(partial.c_str(), state_file_.c_str()) != 0)
        note(fmt::format("cannot write the state file {}: {}", state_file_, std::strerror(errno)));
}

// Reads the clock anew each round, so a script that starts another one for "now" sees it run
// within the same call, before the loop waits. An exit action stops the rounds at once.
void Server::run_due() {
    while (!timers_.empty() && !exit_status_) {
        auto first = timers_.begin();
        if (first->first > Clock::now()) return;
        const std::uint64_t id = first->second;
        // The entry goes before the script runs, as the script may add a new one for itself when
        // it pauses.
        timers_.erase(first);
        run_script(id);
    }
}

// Plays steps until the script pauses, ends or exits the server. Whatever is left in `steps` at a
// pause is where the next call resumes.
void Server::run_script(std::uint64_t id) {
    auto found = scripts_.find(id);
    if (found == scripts_.end()) return;
    Script& script = found->second;
    while (!script.steps.empty()) {
        // Moved out and popped first, because the action may itself change the queue: "repeat"
        // pushes steps to the front and a callback answer replaces them.
        Json action = std::move(script.steps.front());
        script.steps.pop_front();
        // run_agent compares this count with the turn's prefix when it interrupts the turn.
        ++script.played;
        std::optional<Clock::time_point> until;
        // A failing action costs just that one step: it is noted and the script goes on with the
        // next.
        try {
            until = run_action(script, action);
        } catch (const std::exception& e) {
            note(fmt::format("action failed: {}", e.what()));
        }
        if (exit_status_) return;
        if (until) {
            timers_.emplace(*until, id);
            return;
        }
    }
    const bool lane = script.lane;
    scripts_.erase(found);
    // Comes after the erase, so that lane_current_ does not keep naming a script that is gone.
    if (lane) next_on_lane();
}

// Carries out one action. A returned time asks run_script to pause until then; nullopt lets the
// next step follow at once. Exceptions, such as those from `at` on an absent member, are left to
// run_script.
std::optional<Server::Clock::time_point> Server::run_action(Script& script, const Json& action) {
    const std::string type = text_of(action, "type", "");
    const Json* params = member(action, "params");
    if (type == "wait") {
        return Clock::now() + std::chrono::milliseconds(count_of(action, "ms", 0));
    } else if (type == "awaitCallback") {
        const std::string callback = text_of(action, "callbackId", "");
        const Json cases = action.value("cases", Json::array());
        // The answer may have arrived before the script got here; on_request kept it, and it
        // serves one await only.
        if (auto answered = answered_callbacks_.find(callback); answered != answered_callbacks_.end()) {
            follow_answer(script, cases, answered->second);
            answered_callbacks_.erase(answered);
            return std::nullopt;
        }
        awaiting_callbacks_[callback] = {script.id, cases};
        // Parks the script: it still has a timer entry, which wake needs to find, but one that
        // never falls due by itself.
        return Clock::time_point::max();
    } else if (type == "send") {
        write_frame(action.at("message"), action);
    } else if (type == "notify") {
        Json message = envelope();
        message["method"] = action.at("method");
        if (params != nullptr) message["params"] = *params;
        copy_from_request(message, action, script);
        write_frame(message, action);
        agent_.observe(action.at("method").get<std::string>(), params != nullptr ? *params : Json());
    } else if (type == "request" || type == "callback") {
        Json message = envelope();
        // The counter moves on only when the action names no id of its own.
        message["id"] = action.contains("id") ? action.at("id") : Json(next_request_id_++);
        message["method"] = type == "callback" ? Json("callback/call") : action.at("method");
        if (params != nullptr) {
            message["params"] = *params;
        } else if (type == "callback") {
            Json callback{{"callbackId", action.at("callbackId")}};
            if (action.contains("sessionId")) callback["sessionId"] = action.at("sessionId");
            // "kind" comes from the action itself and wins over one inside `detail`: kind "a" with
            // detail {"kind": "b", "path": "p"} gives {"kind": "a", "path": "p"}.
            Json detail{{"kind", action.at("kind")}};
            if (const Json* extra = member(action, "detail"); extra != nullptr && extra->is_object())
                for (const auto& [key, value] : extra->items())
                    if (key != "kind") detail[key] = value;
            callback["detail"] = std::move(detail);
            message["params"] = Json{{"callback", std::move(callback)}};
        }
        if (type == "request") copy_from_request(message, action, script);
        write_frame(message, action);
    } else if (type == "reply" || type == "resultAndError") {
        // An "id" in the action wins even when it is null, and is then sent as null. Only a script
        // that has neither its own id nor a request to answer is turned away below.
        const Json id = action.contains("id") ? action.at("id") : script.ctx.id.value_or(Json());
        if (id.is_null() && !action.contains("id")) {
            note(fmt::format("{} action outside a request: nothing to answer", type));
            return std::nullopt;
        }
        const Json* result = member(action, "result");
        const Json* error = member(action, "error");
        // Declared out here because `result` may point at it until the reply is written.
        Json from_state;
        // Looked up when the action runs, not when the request came in, so setState steps played
        // in between are visible. This takes precedence over a "result" in the same action.
        if (const Json* pointer = member(action, "resultFromState")) {
            const Json::json_pointer at(pointer->get<std::string>());
            if (fixture_.state.contains(at)) {
                from_state = fixture_.state.at(at);
            } else {
                note(fmt::format("resultFromState: {} is not in the state; null sent", pointer->get<std::string>()));
            }
            result = &from_state;
        }
        static const Json empty = Json::object();
        static const Json internal = Json{{"code", -32603}, {"message", "Internal error"}};
        if (type == "resultAndError") {
            write_reply(id, result != nullptr ? result : &empty, error != nullptr ? error : &internal, action);
        } else {
            // With neither member given, an empty object is the result. An error alone goes out
            // alone, and both go out together when both are given.
            write_reply(id, error == nullptr ? (result != nullptr ? result : &empty) : result, error, action);
        }
    } else if (type == "setState") {
        // A copy, since values from the request are put into it. With fromRequest {"/0/value":
        // "/n"} and request params {"n": 7}, the first patch operation gets the value 7.
        Json patch = action.at("patch");
        copy_from_request(patch, action, script);
        // The condition is tested against the state as it is before this patch.
        if (const Json* when = member(action, "if"); when != nullptr && !params_match(*when, fixture_.state))
            return std::nullopt;
        try {
            // patch() returns a changed copy, so when one operation fails the whole patch has no
            // effect and nothing is saved.
            fixture_.state = fixture_.state.patch(patch);
            save_state();
        } catch (const Json::exception& e) {
            note(fmt::format("setState: the patch does not apply: {}", e.what()));
        }
    } else if (type == "_agent") {
        run_agent(script);
    } else if (type == "stderr") {
        flush_out();
        const std::string line = text_of(action, "text", "") + "\n";
        [[maybe_unused]] auto written = ::write(2, line.data(), line.size());
    } else if (type == "repeat") {
        // One round at a time, so a long repeat never sits in memory expanded.
        const std::int64_t count = count_of(action, "count", 1);
        const Json* actions = member(action, "actions");
        if (count > 0 && actions != nullptr && actions->is_array() && !actions->empty()) {
            // With count 3 and actions [A, B] the queue becomes A, B, repeat 2, then the older
            // steps. The last round leaves no further repeat behind.
            if (count > 1) {
                Json rest = action;
                rest["count"] = count - 1;
                script.steps.push_front(std::move(rest));
            }
            // Pushed to the front in reverse, so that they play in their written order.
            for (auto it = actions->rbegin(); it != actions->rend(); ++it) script.steps.push_front(*it);
        }
    } else if (type == "raw") {
        // No line end is added, so a frame can be cut in pieces or joined with another. "hex" wins
        // over "text".
        write_out(action.contains("hex") ? from_hex(action.at("hex").get<std::string>())
                                         : action.at("text").get<std::string>());
    } else if (type == "blank" || type == "garbage") {
        write_out(text_of(action, "text", type == "blank" ? "" : "this is not json") +
                  text_of(action, "lineEnd", fixture_.line_end));
    } else if (type == "noIdNoMethod") {
        write_frame(Json{{"jsonrpc", "2.0"}, {"params", Json::object()}}, action);
    } else if (type == "invalidUtf8") {
        // The bytes 0xFF 0xFE can never appear in UTF-8.
        write_out(R"({"jsonrpc":"2.0","method":")" + text_of(action, "method", "replay/invalidUtf8") +
                  R"(","params":{"text":"bad )" + std::string("\xFF\xFE") + R"( bytes"}})" +
                  text_of(action, "lineEnd", fixture_.line_end));
    } else if (type == "oversized") {
        // A notification padded to exactly `bytes` bytes before the line end; too
        // small a size for the envelope gives that many "x" bytes.
        const auto size = static_cast<std::size_t>(count_of(action, "bytes", 0));
        const std::string head =
            R"({"jsonrpc":"2.0","method":")" + text_of(action, "method", "replay/oversized") + R"(","params":{"pad":")";
        const std::string tail = R"("}})";
        std::string frame;
        // With the default method, head and tail take 62 and 3 bytes. A size of 100 thus gets 35
        // bytes of padding, while 64 is too small and gives 64 "x" bytes.
        if (size >= head.size() + tail.size()) {
            frame.reserve(size + 2);
            frame = head;
            frame.append(size - head.size() - tail.size(), 'x');
            frame += tail;
        } else {
            frame.assign(size, 'x');
        }
        const Json* newline = member(action, "newline");
        // Only an explicit false leaves the line end off.
        if (newline == nullptr || !newline->is_boolean() || newline->get<bool>())
            frame += text_of(action, "lineEnd", fixture_.line_end);
        write_out(frame);
    } else if (type == "exit") {
        flush_out();
        // Setting the status does not leave at once: run_script and run_due stop when they see it,
        // and run then returns it.
        exit_status_ = static_cast<int>(count_of(action, "status", 0));
    } else if (type == "closeStdout") {
        flush_out();
        if (stdout_open_) ::close(1);
        // write_out drops everything from here on. That matters because the freed descriptor 1 can
        // be handed to the next file opened, and frames must not land in it.
        stdout_open_ = false;
    } else if (type == "grandchild") {
        spawn_grandchild(action);
    } else {
        note(fmt::format("unknown action type \"{}\"", type));
    }
    return std::nullopt;
}

// Asks the agent for an outcome and applies it in a fixed order: actions before the reply, the
// reply, changes to the running or waiting turns, and last the new turn. The peer therefore sees
// the reply before any frame of the turn it started.
void Server::run_agent(Script& script) {
    auto outcome = agent_.handle(script.ctx.method, script.ctx.params);
    const Json id = script.ctx.id.value_or(Json());
    static const Json none = Json::object();
    if (!outcome) {
        const Json error{{"code", -32601}, {"message", "Method not found"}};
        write_reply(id, nullptr, &error, none);
        return;
    }
    for (const Json& action : outcome->before) run_action(script, action);
    write_reply(id, outcome->error ? nullptr : &*outcome->result, outcome->error ? &*outcome->error : nullptr, none);
    if (!outcome->join.empty() && lane_current_) {
        // A steered prompt's answer ends the turn it joined, before that turn completes.
        Script& running = scripts_.at(*lane_current_);
        if (running.turn_id == outcome->join_turn && !running.interrupted && !running.steps.empty()) {
            // Placed before the last step: [d1, d2, completed] joined with [j] becomes [d1, d2, j,
            // completed]. The interrupt steps get the same treatment, so the answer is also ended
            // if the turn is interrupted later.
            running.steps.insert(running.steps.end() - 1, outcome->join.begin(), outcome->join.end());
            if (!running.on_interrupt.empty())
                running.on_interrupt.insert(running.on_interrupt.end() - 1, outcome->join_on_interrupt.begin(),
                                            outcome->join_on_interrupt.end());
        }
    }
    if (outcome->interrupt && lane_current_) {
        Script& running = scripts_.at(*lane_current_);
        // An empty interrupt id means whichever turn is running. A second interrupt of the same
        // turn changes nothing.
        if (!running.interrupted && (outcome->interrupt->empty() || *outcome->interrupt == running.turn_id)) {
            running.interrupted = true;
            std::deque<Json> steps;
            // The first `prefix` steps are played even in an interrupted turn, but without their
            // waits. With prefix 3 and played 1, the two front steps are looked at: [wait, s]
            // keeps s, and everything behind is replaced by on_interrupt.
            for (std::size_t i = running.played; i < running.prefix && !running.steps.empty(); ++i) {
                if (running.steps.front().value("type", "") != "wait") steps.push_back(running.steps.front());
                running.steps.pop_front();
            }
            steps.insert(steps.end(), running.on_interrupt.begin(), running.on_interrupt.end());
            running.steps = std::move(steps);
            running.on_interrupt.clear();
            // The turn may be sleeping or parked; moving its timer to now makes the closing steps
            // play promptly.
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second == *lane_current_) {
                    timers_.erase(it);
                    timers_.emplace(Clock::now(), *lane_current_);
                    break;
                }
            }
        }
    }
    if (outcome->dequeue) {
        // A removed or steered prompt's turn runs no more while it still waits.
        for (auto it = lane_queue_.begin(); it != lane_queue_.end(); ++it) {
            auto waiting = scripts_.find(*it);
            // Matches the queue item of a turn that has not started; the running turn is never in
            // lane_queue_.
            if (waiting == scripts_.end() || waiting->second.queue_item != *outcome->dequeue) continue;
            scripts_.erase(waiting);
            lane_queue_.erase(it);
            // Only when a waiting turn was really removed. Put in front, these steps play before
            // the rest of this request's own script.
            script.steps.insert(script.steps.begin(), outcome->after.begin(), outcome->after.end());
            break;
        }
    }
    if (!outcome->turn.empty()) {
        Script turn;
        turn.queue_item = outcome->queue_item;
        turn.steps = std::move(outcome->turn);
        turn.on_interrupt = std::move(outcome->on_interrupt);
        turn.turn_id = outcome->turn_id;
        turn.prefix = outcome->prefix;
        turn.lane = true;
        start_script(std::move(turn), Clock::now());
    }
}

// ---- input ----

void Server::on_bytes(const char* data, std::size_t size) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') continue;
        pending_.append(data + start, i + 1 - start);
        start = i + 1;
        on_line(std::move(pending_));
        // A moved-from string has no promised content, so it is emptied explicitly.
        pending_.clear();
    }
    pending_.append(data + start, size - start);
}

// A last line without a newline is still handled. The scripts started here carry at_eof, which
// keeps run going until they are done.
void Server::on_eof() {
    stdin_open_ = false;
    if (!pending_.empty()) {
        on_line(std::move(pending_));
        pending_.clear();
    }
    for (auto& event : fixture_.events) {
        if (event.on != Trigger::Eof || (event.once && event.fired)) continue;
        event.fired = true;
        Script script;
        script.steps.assign(event.actions.begin(), event.actions.end());
        script.at_eof = true;
        start_script(std::move(script), Clock::now());
    }
}

void Server::on_line(std::string line) {
    // Recorded before trimming and parsing, so blank and malformed lines appear in the record byte
    // for byte.
    if (record_fd_ >= 0) {
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(record_fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                note(fmt::format("record write failed: {}", std::strerror(errno)));
                // Recording ends with the first failure, which keeps the note from being repeated
                // for each later line; serving goes on.
                record_fd_ = -1;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_blank(line)) return;

    Json message;
    try {
        message = Json::parse(line);
    } catch (const std::exception& e) {
        note(fmt::format("unparsable line: {}", e.what()));
        return;
    }
    if (!message.is_object()) {
        note("line is not a JSON object");
        return;
    }
    try {
        dispatch(message);
    } catch (const std::exception& e) {
        note(fmt::format("cannot handle line: {}", e.what()));
    }
}

void Server::dispatch(const Json& message) {
    // A null id or method is treated like an absent one, so a frame with "id": null and a method
    // is a notification.
    const Json id = message.value("id", Json());
    const Json method = message.value("method", Json());
    const Json params = message.value("params", Json());
    if (!method.is_null() && !method.is_string()) {
        note("method is not a string");
        return;
    }
    if (!id.is_null() && method.is_string()) {
        on_request(id, method.get<std::string>(), params);
    } else if (method.is_string()) {
        Script script;
        // script.ctx stays without an id here, so a reply action needs an id of its own, and
        // fromRequest has nothing to copy from.
        fire(Trigger::Notification, method.get<std::string>(), params, Json(), script.steps);
        if (!script.steps.empty()) start_script(std::move(script), Clock::now());
    } else if (!id.is_null()) {
        Script script;
        fire(Trigger::Response, "", params, id, script.steps);
        if (!script.steps.empty()) start_script(std::move(script), Clock::now());
    } else {
        note("frame with neither id nor method");
    }
}

// Appends the actions of all matching events to `into`, in fixture order. `before_reply` splits
// request events into those before and after the reply; without it that flag is not looked at.
void Server::fire(Trigger trigger, const std::string& method, const Json& params, const Json& id,
                  std::deque<Json>& into, std::optional<bool> before_reply) {
    for (auto& event : fixture_.events) {
        if (event.on != trigger || (event.once && event.fired)) continue;
        if (trigger == Trigger::Request || trigger == Trigger::Notification) {
            if (event.method != method || !params_match(event.match, params)) continue;
            if (before_reply && event.before_reply != *before_reply) continue;
        }
        // An event without an id takes any response.
        if (trigger == Trigger::Response && !event.id.is_null() && event.id != id) continue;
        event.fired = true;
        into.insert(into.end(), event.actions.begin(), event.actions.end());
    }
}

// Builds one script for the request: early events, the reply with its own actions, late events. A
// callback result first resumes the script that waits for it, and then still gets a reply like
// other requests.
void Server::on_request(const Json& id, const std::string& method, const Json& params) {
    if (method == "callback/result" && params.is_object() && params.contains("result") &&
        params["result"].is_object()) {
        const std::string callback = text_of(params["result"], "callbackId", "");
        if (auto parked = awaiting_callbacks_.find(callback); parked != awaiting_callbacks_.end()) {
            // Copied, since the erase on the next line destroys the stored pair. The steps are
            // switched before wake, so the script resumes with the chosen case.
            const auto [waiting, cases] = parked->second;
            awaiting_callbacks_.erase(parked);
            if (auto found = scripts_.find(waiting); found != scripts_.end()) follow_answer(found->second, cases, params);
            wake(waiting);
        } else if (!callback.empty()) {
            // Nobody waits yet: kept for a later awaitCallback. A second answer under the same id
            // replaces the first.
            answered_callbacks_[callback] = params;
        }
    }
    Script script;
    script.ctx = Context{id, method, params};
    fire(Trigger::Request, method, params, id, script.steps, true);

    ReplyRule* rule = nullptr;
    for (auto& candidate : fixture_.replies) {
        // The first match in fixture order wins, so a rule with a narrow match must stand before a
        // general one for the same method.
        if (candidate.method == method && params_match(candidate.match, params)) {
            rule = &candidate;
            break;
        }
    }
    if (rule != nullptr) {
        // With three entries the calls use 0, 1, 2, 2, 2 and so on. The sequence must not be
        // empty, as its size minus one would wrap around.
        const ReplySpec& spec = rule->sequence[std::min(rule->used, rule->sequence.size() - 1)];
        ++rule->used;
        script.steps.insert(script.steps.end(), spec.before.begin(), spec.before.end());
        if (spec.delay_ms > 0) script.steps.push_back(Json{{"type", "wait"}, {"ms", spec.delay_ms}});
        // Stays null for Kind::None: no reply goes out, but the actions in `before` and `then`
        // still run.
        Json reply;
        switch (spec.kind) {
            case ReplySpec::Kind::Result:
                reply = spec.result_from_state ? Json{{"type", "reply"}, {"resultFromState", *spec.result_from_state}}
                                               : Json{{"type", "reply"}, {"result", spec.result}};
                break;
            case ReplySpec::Kind::Error: reply = Json{{"type", "reply"}, {"error", spec.error}}; break;
            case ReplySpec::Kind::Both:
                reply = Json{{"type", "resultAndError"}, {"result", spec.result}, {"error", spec.error}};
                break;
            case ReplySpec::Kind::Agent: reply = Json{{"type", "_agent"}}; break;
            case ReplySpec::Kind::None: break;
        }
        if (!reply.is_null()) {
            if (spec.id) reply["id"] = *spec.id;
            script.steps.push_back(std::move(reply));
        }
        script.steps.insert(script.steps.end(), spec.then.begin(), spec.then.end());
    } else if (fixture_.builtin_agent) {
        script.steps.push_back(Json{{"type", "_agent"}});
    } else {
        script.steps.push_back(
            Json{{"type", "reply"}, {"error", Json{{"code", -32601}, {"message", "Method not found"}}}});
    }
    fire(Trigger::Request, method, params, id, script.steps, false);
    start_script(std::move(script), Clock::now());
}

// Copies values from the request's params into the message. With {"/turn/text": "/input"} and
// params {"input": "hi"}, the message gets params {"turn": {"text": "hi"}}. It must run before the
// frame is written.
void Server::copy_from_request(Json& message, const Json& action, const Script& script) {
    const Json* map = member(action, "fromRequest");
    if (map == nullptr) return;
    // A setState action copies into its patch, every other one into its params.
    const bool into_patch = text_of(action, "type", "") == "setState";
    for (const auto& [target, source] : map->items()) {
        const std::string from = source.get<std::string>();
        // A malformed source pointer throws here, outside the try blocks, and so ends the whole
        // action; a well-formed one that finds nothing just skips its target.
        const Json::json_pointer at(from);
        bool found = false;
        if (script.ctx.id) {
            try {
                found = script.ctx.params.contains(at);
            } catch (const Json::exception&) {
                // The lookup can throw, for example on a bad array index; that counts as not
                // found.
                found = false;
            }
        }
        if (!found) {
            note(fmt::format("fromRequest: {} is not in the params of {}; {} left as given", from,
                             script.ctx.id ? "the request " + script.ctx.method : std::string("any request"), target));
            continue;
        }
        Json& into = into_patch ? message : message["params"];
        // Params that are absent or of another type become an object, so the pointer below has
        // something to grow in.
        if (!into_patch && !into.is_object()) into = Json::object();
        try {
            into[Json::json_pointer(target)] = script.ctx.params.at(at);
        } catch (const Json::exception& e) {
            note(fmt::format("fromRequest: {} cannot be written: {}", target, e.what()));
        }
    }
}

// ---- output ----

void Server::write_out(const std::string& bytes) {
    if (!stdout_open_) return;
    out_ += bytes;
    // Output is held back up to 64 KiB, so a burst of small frames costs few writes.
    if (out_.size() >= (1u << 16)) flush_out();
}

// Called before the loop waits, before stderr writes and before an exit, so the
// peer sees every frame as soon as the server has nothing else to do.
void Server::flush_out() {
    std::size_t done = 0;
    while (stdout_open_ && done < out_.size()) {
        // A pipe may take part of the buffer, so the rest is offered again from `done`.
        const ssize_t n = ::write(1, out_.data() + done, out_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stdout_open_ = false;  // the reader went away; keep serving stdin
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // One line per flush that wrote something: monotonic time and byte count, such as
    // "12.005000000 300". The nanoseconds are padded to nine digits so that they read as a
    // fraction.
    if (times_fd_ >= 0 && done > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string line = fmt::format("{}.{:09} {}\n", now.tv_sec, now.tv_nsec, done);
        [[maybe_unused]] auto written = ::write(times_fd_, line.data(), line.size());
    }
    // Also drops what could not be written after a failure.
    out_.clear();
}

void Server::write_frame(const Json& message, const Json& action) {
    write_out(message.dump() + text_of(action, "lineEnd", fixture_.line_end));
}

// A null pointer leaves its member out; when both are given, the frame carries both.
void Server::write_reply(const Json& id, const Json* result, const Json* error, const Json& action) {
    Json message = envelope();
    message["id"] = id;
    if (result != nullptr) message["result"] = *result;
    if (error != nullptr) message["error"] = *error;
    write_frame(message, action);
}

void Server::note(const std::string& text) {
    // Frames written so far reach stdout before the note reaches stderr. For this reason flush_out
    // must not call note: the two would call each other without end.
    flush_out();
    const std::string line = "qarv-replay: " + text + "\n";
    [[maybe_unused]] auto written = ::write(2, line.data(), line.size());
}

void Server::spawn_grandchild(const Json& action) {
    std::vector<std::string> args{"sleep", "1000"};
    if (const Json* argv = member(action, "argv"); argv != nullptr && argv->is_array())
        args = argv->get<std::vector<std::string>>();
    const Json* keep = member(action, "keepPipes");
    const bool keep_pipes = keep != nullptr && keep->is_boolean() && keep->get<bool>();
    // Built before the fork and pointing into `args`, which must not change from here on. The
    // child then has no need to allocate memory before exec.
    std::vector<char*> argv_c;
    for (auto& arg : args) argv_c.push_back(arg.data());
    argv_c.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        note(fmt::format("grandchild fork failed: {}", std::strerror(errno)));
        return;
    }
    if (pid == 0) {
        // Stays in our process group on purpose: whoever started us must end it.
        if (!keep_pipes) {
            // Without this the child would hold our pipes open, and a peer waiting for end of file
            // on them would wait until the child ends too.
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, 0);
                ::dup2(null_fd, 1);
                ::dup2(null_fd, 2);
                // If a standard descriptor was free, as after closeStdout, open may return 1
                // itself; closing it would undo the redirection.
                if (null_fd > 2) ::close(null_fd);
            }
        }
        ::execvp(argv_c[0], argv_c.data());
        ::_exit(127);
    }
    const std::string pid_file = text_of(action, "pidFile", "");
    if (!pid_file.empty()) {
        // Written whole, then renamed, so a reader never sees half a number.
        const std::string temp = pid_file + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string text = fmt::format("{}\n", pid);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::close(fd) != 0 || ::rename(temp.c_str(), pid_file.c_str()) != 0)
            note(fmt::format("cannot write pid file {}: {}", pid_file, std::strerror(errno)));
    }
    // After the file, so a test that saw this line can read the file.
    note(fmt::format("grandchild pid {}", pid));
}

// ---- loop ----

int Server::run() {
    const auto started = Clock::now();
    for (auto& event : fixture_.events) {
        if (event.on != Trigger::Start && event.on != Trigger::Delay) continue;
        event.fired = true;
        Script script;
        script.steps.assign(event.actions.begin(), event.actions.end());
        // Delays count from one common start time, so setting up many events does not shift them.
        start_script(std::move(script), started + std::chrono::milliseconds(event.ms));
    }
    std::vector<char> buffer(1 << 16);
    while (true) {
        run_due();
        flush_out();
        if (exit_status_) return *exit_status_;
        // After end of input only at_eof scripts are waited for; other scripts still pausing are
        // dropped.
        if (!stdin_open_ && !fixture_.ignore_eof) {
            bool eof_work = false;
            for (const auto& [id, script] : scripts_) eof_work = eof_work || script.at_eof;
            if (!eof_work) return 0;
        }
        int timeout = -1;
        if (!timers_.empty()) {
            // Rounded up, so 0.4 ms left becomes 1 ms: rounding down would give 0 and spin until
            // the timer is due. The clamp may wake the loop early on long waits, which merely
            // starts another round.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
            // A parked script waits at the end of time: wait without a limit then.
            if (timers_.begin()->first != Clock::time_point::max())
                timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1'000'000));
        }
        pollfd pfd{0, POLLIN, 0};
        // Once stdin is closed, poll gets no descriptors and serves as a plain sleep.
        const int ready = ::poll(stdin_open_ ? &pfd : nullptr, stdin_open_ ? 1 : 0, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            note(fmt::format("poll failed: {}", std::strerror(errno)));
            return 1;
        }
        if (ready > 0 && stdin_open_ && pfd.revents != 0) {
            const ssize_t n = ::read(0, buffer.data(), buffer.size());
            if (n > 0) {
                on_bytes(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                on_eof();
            }
        }
    }
}

}  // namespace qarv::replay
