/*
 * Reads a fixture script from JSON and checks it as a whole, so that a mistake is reported at load
 * time with the place it was found instead of in the middle of a session. load_fixture() parses
 * the file and parse_fixture() walks the document, handing rules, events and the agent section to
 * their own parsers, which pass their action lists to validate_action(). Actions are checked but
 * kept as plain JSON. A `where` string such as replies[0].sequence[1] grows on the way down, and
 * each check that fails throws an Error starting with it. params_match() later applies the
 * patterns that check_match() accepted.
 */
#include "fixture.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "common/error.hpp"
#include "server/json.hpp"

namespace qarv::replay {
namespace {

// Marked noreturn because callers go on to use the checked value straight after the call, for
// example by dereferencing an optional that is known to be set by then.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw Error(fmt::format("{}: {}", where, what));
}

// An explicit null counts as absent. Where null is a meaningful value, as for `result` or `id`,
// the callers use contains() instead. The pointer leads into `object` and is valid only as long as
// that stays alive and unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> opt_string(const Json& object, const char* key, const std::string& where) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    // Only an absent or null key gives nullopt; a value of the wrong type is an error and does not
    // fall back to a default.
    if (!value->is_string()) fail(where, fmt::format("`{}` must be a string", key));
    return value->get<std::string>();
}

// Asks only for the key to be present as a string; an empty string passes.
std::string req_string(const Json& object, const char* key, const std::string& where) {
    auto value = opt_string(object, key, where);
    if (!value) fail(where, fmt::format("`{}` is missing", key));
    return *value;
}

bool opt_bool(const Json& object, const char* key, bool fallback, const std::string& where) {
    const Json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) fail(where, fmt::format("`{}` must be true or false", key));
    return value->get<bool>();
}

std::int64_t opt_count(const Json& object, const char* key, std::int64_t fallback, const std::string& where) {
    const Json* value = member(object, key);
    if (value == nullptr) return fallback;
    // Fractions such as 1.5 are refused along with negative numbers. An unsigned value from 2^63
    // up turns negative in the conversion, so it is refused as well.
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0)
        fail(where, fmt::format("`{}` must be a non-negative integer", key));
    return value->get<std::int64_t>();
}

const Json* opt_object(const Json& object, const char* key, const std::string& where) {
    const Json* value = member(object, key);
    if (value != nullptr && !value->is_object()) fail(where, fmt::format("`{}` must be an object", key));
    return value;
}

// Building the pointer is the whole test: "/a/b" passes, "a/b" fails for want of a leading slash,
// and "" passes because it points at the whole document.
void check_pointer(const std::string& text, const std::string& where, const std::string& what) {
    try {
        (void)Json::json_pointer(text);
    } catch (const Json::exception&) {
        fail(where, what);
    }
}

void check_match(const Json& match, const std::string& where) {
    if (match.is_null()) return;
    if (!match.is_object()) fail(where, "`match` must be an object");
    for (const auto& [key, value] : match.items()) {
        // Keys with a leading slash are JSON pointers and have to parse; others are plain member
        // names, and any name will do. params_match() tells the two apart by the same test, so the
        // rules have to change together.
        if (!key.empty() && key.front() == '/') {
            try {
                Json::json_pointer pointer(key);
            } catch (const std::exception& e) {
                fail(where, fmt::format("`match` key {} is not a JSON pointer: {}", key, e.what()));
            }
        }
    }
}

// An absent list is an empty one. validate_action() calls back into this function for nested lists
// and uses it for its checks alone, dropping the returned copies.
std::vector<Json> parse_actions(const Json& object, const char* key, const std::string& where) {
    std::vector<Json> out;
    const Json* list = member(object, key);
    if (list == nullptr) return out;
    if (!list->is_array()) fail(where, fmt::format("`{}` must be an array of actions", key));
    for (std::size_t i = 0; i < list->size(); ++i) {
        validate_action((*list)[i], fmt::format("{}.{}[{}]", where, key, i));
        out.push_back((*list)[i]);
    }
    return out;
}

void check_line_end(const std::string& line_end, const std::string& where) {
    // "\n" and "\r\n" pass, "\r" does not. The empty test goes first because back() on an empty
    // string is undefined.
    if (line_end.empty() || line_end.back() != '\n')
        fail(where, "`lineEnd` must end with a line feed");
}

ReplySpec parse_reply(const Json& object, const std::string& where) {
    if (!object.is_object()) fail(where, "a reply must be an object");
    ReplySpec spec;
    const auto from_state = opt_string(object, "resultFromState", where);
    if (from_state) check_pointer(*from_state, where, "`resultFromState` must be a JSON pointer");
    // contains() counts a null `result` as given, since null is a legitimate result, whereas a
    // null `error` is treated as absent below.
    if (from_state && object.contains("result")) fail(where, "give one of `result` and `resultFromState`");
    const bool has_result = object.contains("result") || from_state.has_value();
    const Json* error = member(object, "error");
    if (error != nullptr && !error->is_object()) fail(where, "`error` must be an object");
    const bool none = opt_bool(object, "noReply", false, where);
    const bool agent = opt_bool(object, "agent", false, where);
    // `result` and `error` count as one choice here because giving both is allowed and becomes
    // Kind::Both. `result` with `noReply` adds up to 2 and is refused.
    if (static_cast<int>(has_result || error != nullptr) + static_cast<int>(none) + static_cast<int>(agent) > 1)
        fail(where, "give one of `result`/`error`, `noReply` and `agent`");
    if (has_result && error != nullptr) {
        spec.kind = ReplySpec::Kind::Both;  // a deliberately broken reply
    } else if (has_result) {
        spec.kind = ReplySpec::Kind::Result;
    } else if (error != nullptr) {
        spec.kind = ReplySpec::Kind::Error;
    } else if (none) {
        spec.kind = ReplySpec::Kind::None;
    } else if (agent) {
        spec.kind = ReplySpec::Kind::Agent;
    } else {
        // Since fail() does not return, a kind has been set on each path that goes on from here.
        fail(where, "a reply needs `result`, `error`, `noReply` or `agent`");
    }
    if (object.contains("result")) spec.result = object.at("result");
    spec.result_from_state = from_state;
    if (error != nullptr) spec.error = *error;
    // Copied whenever the key is there, even when it is null or of an odd type, so a script can
    // answer with an id that does not fit the request.
    if (object.contains("id")) spec.id = object.at("id");
    spec.delay_ms = opt_count(object, "delayMs", 0, where);
    spec.before = parse_actions(object, "before", where);
    spec.then = parse_actions(object, "then", where);
    return spec;
}

ReplyRule parse_rule(const Json& object, const std::string& where) {
    if (!object.is_object()) fail(where, "a reply rule must be an object");
    ReplyRule rule;
    rule.method = req_string(object, "method", where);
    // An absent or null match leaves rule.match at its default.
    if (const Json* match = member(object, "match")) {
        check_match(*match, where);
        rule.match = *match;
    }
    // When `sequence` is given, reply keys beside it on the rule are not read.
    if (const Json* sequence = member(object, "sequence")) {
        if (!sequence->is_array() || sequence->empty()) fail(where, "`sequence` must be a non-empty array");
        for (std::size_t i = 0; i < sequence->size(); ++i)
            rule.sequence.push_back(parse_reply((*sequence)[i], fmt::format("{}.sequence[{}]", where, i)));
    } else {
        // A rule without a sequence is itself the reply and becomes a sequence of one, so a parsed
        // rule has at least one reply.
        rule.sequence.push_back(parse_reply(object, where));
    }
    return rule;
}

EventRule parse_event(const Json& object, const std::string& where) {
    if (!object.is_object()) fail(where, "an event must be an object");
    EventRule event;
    const std::string on = req_string(object, "on", where);
    if (on == "start") {
        event.on = Trigger::Start;
    } else if (on == "request" || on == "notification") {
        // Both triggers share the method, match and timing keys; the other triggers do not read
        // them.
        event.on = on == "request" ? Trigger::Request : Trigger::Notification;
        event.method = req_string(object, "method", where);
        if (const Json* match = member(object, "match")) {
            check_match(*match, where);
            event.match = *match;
        }
        const std::string when = opt_string(object, "when", where).value_or("afterReply");
        if (when != "afterReply" && when != "beforeReply")
            fail(where, "`when` must be \"beforeReply\" or \"afterReply\"");
        event.before_reply = when == "beforeReply";
    } else if (on == "response") {
        // The id is optional here, and an explicit null is copied too. The trigger itself is set
        // after the chain.
        if (object.contains("id")) event.id = object.at("id");
    } else if (on == "delay") {
        event.on = Trigger::Delay;
        event.ms = opt_count(object, "ms", 0, where);
    } else if (on == "eof") {
        event.on = Trigger::Eof;
    } else {
        fail(where, fmt::format("unknown trigger \"{}\"", on));
    }
    if (on == "response") event.on = Trigger::Response;
    event.once = opt_bool(object, "once", false, where);
    event.actions = parse_actions(object, "actions", where);
    return event;
}

AgentReply parse_agent_reply(const Json& value, const std::string& where) {
    AgentReply reply;
    if (value.is_string()) {
        // A bare string is shorthand for a reply with just that text; the other fields keep the
        // defaults of AgentReply.
        reply.text = value.get<std::string>();
        return reply;
    }
    if (!value.is_object()) fail(where, "an agent reply must be a string or an object");
    // Without text, the agent opens no assistant entry and plays the steps alone.
    reply.text = opt_string(value, "text", where).value_or("");
    reply.status = opt_string(value, "status", where).value_or("completed");
    reply.stop_reason = opt_string(value, "stopReason", where);
    if (const Json* error = opt_object(value, "error", where)) reply.error = *error;
    reply.steps = parse_actions(value, "steps", where);
    // Set only when the script names a delay, so that an explicit 0 can switch off the agent-wide
    // delay while an absent one inherits it.
    if (member(value, "chunkDelayMs") != nullptr) reply.chunk_delay_ms = opt_count(value, "chunkDelayMs", 0, where);
    return reply;
}

AgentSpec parse_agent(const Json& object, const std::string& where) {
    AgentSpec agent;
    agent.session_id = opt_string(object, "sessionId", where);
    agent.title = opt_string(object, "title", where);
    if (const Json* replies = member(object, "replies")) {
        if (!replies->is_array()) fail(where, "`replies` must be an array");
        for (std::size_t i = 0; i < replies->size(); ++i)
            agent.replies.push_back(parse_agent_reply((*replies)[i], fmt::format("{}.replies[{}]", where, i)));
    }
    agent.chunk_size = static_cast<std::size_t>(opt_count(object, "chunkSize", 16, where));
    // The agent's text splitter moves forward by this many bytes at a time and would never finish
    // with 0.
    if (agent.chunk_size == 0) fail(where, "`chunkSize` must be at least 1");
    agent.chunk_delay_ms = opt_count(object, "chunkDelayMs", 0, where);
    return agent;
}

const std::set<std::string>& action_types() {
    // Built once, on first use. A new action type has to be listed here or validate_action()
    // refuses it; a listed type without checks of its own gets just the common ones.
    static const std::set<std::string> types = {
        "send", "notify", "request", "callback", "reply", "stderr", "wait", "repeat", "raw", "blank",
        "garbage", "noIdNoMethod", "resultAndError", "invalidUtf8", "oversized", "exit", "closeStdout",
        "grandchild", "awaitCallback", "setState"};
    return types;
}

}  // namespace

// Checks without changing or returning anything, so calls such as opt_count() are made here for
// the error they may throw and their values are dropped. Keys that an action does not know are let
// through.
void validate_action(const Json& action, const std::string& where) {
    if (!action.is_object()) fail(where, "an action must be an object");
    const std::string type = req_string(action, "type", where);
    if (action_types().count(type) == 0) fail(where, fmt::format("unknown action type \"{}\"", type));
    if (auto line_end = opt_string(action, "lineEnd", where)) check_line_end(*line_end, where);
    // contains() lets a script send null as its message.
    if (type == "send" && !action.contains("message")) fail(where, "`message` is missing");
    if (type == "setState") {
        const Json* patch = member(action, "patch");
        // Only the outer shape is checked; the operations inside the patch are not looked at here.
        if (patch == nullptr || !patch->is_array()) fail(where, "`patch` must be a JSON Patch (an array)");
        if (const Json* when = opt_object(action, "if", where)) {
            for (const auto& [pointer, value] : when->items())
                check_pointer(pointer, where, "`if` maps JSON pointers into the state to values");
        }
    }
    // `fromRequest` copies values into an action's params or patch. Each key is a pointer to the
    // place to fill and each value a pointer to the source, so both sides have to parse.
    if (type == "notify" || type == "request" || type == "setState") {
        if (type != "setState") req_string(action, "method", where);
        if (const Json* map = opt_object(action, "fromRequest", where)) {
            for (const auto& [target, source] : map->items()) {
                constexpr const char* kPointers = "`fromRequest` maps JSON pointers to JSON pointers";
                if (!source.is_string()) fail(where, kPointers);
                check_pointer(target, where, kPointers);
                check_pointer(source.get<std::string>(), where, kPointers);
                // "" is a valid pointer and gets past check_pointer(), so it needs a test of its
                // own. As a source it is allowed.
                if (target.empty()) fail(where, "`fromRequest` cannot replace the whole params or patch");
            }
        }
    }
    // With `params` given, the separate keys are neither needed nor checked.
    if (type == "callback" && member(action, "params") == nullptr) {
        req_string(action, "callbackId", where);
        req_string(action, "kind", where);
        opt_string(action, "sessionId", where);
        opt_object(action, "detail", where);
    }
    if (type == "reply" || type == "resultAndError") opt_object(action, "error", where);
    if (type == "stderr" || type == "raw" || type == "blank" || type == "garbage") opt_string(action, "text", where);
    if (type == "raw") {
        auto hex = opt_string(action, "hex", where);
        if (hex) {
            if (hex->size() % 2 != 0 || hex->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                fail(where, "`hex` must be pairs of hexadecimal digits");
        }
        // The two sides are equal when both keys are given or neither is, so exactly one has to be
        // there.
        if (hex.has_value() == (member(action, "text") != nullptr)) fail(where, "give one of `text` and `hex`");
    }
    if (type == "wait") opt_count(action, "ms", 0, where);
    if (type == "awaitCallback") {
        req_string(action, "callbackId", where);
        if (const Json* cases = member(action, "cases")) {
            if (!cases->is_array()) fail(where, "`cases` must be an array");
            for (std::size_t i = 0; i < cases->size(); ++i) {
                const std::string at = fmt::format("{}.cases[{}]", where, i);
                if (!(*cases)[i].is_object()) fail(at, "a case must be an object");
                opt_object((*cases)[i], "match", at);
                // Steps may hold further awaitCallback or repeat actions; the recursion checks
                // them at any depth and gives them a path such as
                // events[0].actions[1].cases[0].steps[2].
                parse_actions((*cases)[i], "steps", at);
            }
        }
    }
    if (type == "repeat") {
        opt_count(action, "count", 1, where);
        parse_actions(action, "actions", where);
    }
    if (type == "invalidUtf8" || type == "oversized") opt_string(action, "method", where);
    if (type == "oversized") {
        // Presence is tested first because opt_count() would quietly take its fallback for a
        // missing key.
        if (member(action, "bytes") == nullptr) fail(where, "`bytes` is missing");
        opt_count(action, "bytes", 0, where);
        opt_bool(action, "newline", true, where);
    }
    if (type == "exit") opt_count(action, "status", 0, where);
    if (type == "grandchild") {
        if (const Json* argv = member(action, "argv")) {
            if (!argv->is_array() || argv->empty()) fail(where, "`argv` must be a non-empty array of strings");
            for (const auto& arg : *argv)
                if (!arg.is_string()) fail(where, "`argv` must be a non-empty array of strings");
        }
        opt_string(action, "pidFile", where);
        opt_bool(action, "keepPipes", false, where);
    }
}

bool params_match(const Json& match, const Json& params) {
    // No pattern matches anything, and so does an empty object, because the loop below then has
    // nothing to refuse.
    if (match.is_null()) return true;
    for (const auto& [key, expected] : match.items()) {
        try {
            if (!key.empty() && key.front() == '/') {
                Json::json_pointer pointer(key);
                // Each named value has to be equal as a whole, while params the pattern does not
                // name are ignored. For params {"a":{"b":1,"c":2}}, the key "/a/b" with 1 matches,
                // but the key "a" with {"b":1} does not.
                if (!params.contains(pointer) || params.at(pointer) != expected) return false;
            } else {
                if (!params.is_object() || !params.contains(key) || params.at(key) != expected) return false;
            }
        } catch (const std::exception&) {
            // A pointer that cannot be applied to these params counts as a mismatch instead of
            // stopping the run.
            return false;
        }
    }
    return true;
}

Fixture parse_fixture(const Json& document) {
    const std::string where = "fixture";
    if (!document.is_object()) fail(where, "the document must be a JSON object");
    Fixture fixture;
    // A fixture without a version is read as the current one. The version is checked ahead of the
    // rest, so a newer file is refused for its version and not for some key this program does not
    // know.
    fixture.version = static_cast<int>(opt_count(document, "version", kFixtureVersion, where));
    if (fixture.version > kFixtureVersion)
        fail(where, fmt::format("version {} is newer than this qarv-replay ({})", fixture.version, kFixtureVersion));
    fixture.record = opt_string(document, "record", where);
    fixture.builtin_agent = opt_bool(document, "builtinAgent", true, where);
    fixture.ignore_eof = opt_bool(document, "ignoreEof", false, where);
    fixture.line_end = opt_string(document, "lineEnd", where).value_or("\n");
    check_line_end(fixture.line_end, where);
    if (const Json* replies = member(document, "replies")) {
        if (!replies->is_array()) fail(where, "`replies` must be an array");
        for (std::size_t i = 0; i < replies->size(); ++i)
            fixture.replies.push_back(parse_rule((*replies)[i], fmt::format("replies[{}]", i)));
    }
    if (const Json* events = member(document, "events")) {
        if (!events->is_array()) fail(where, "`events` must be an array");
        for (std::size_t i = 0; i < events->size(); ++i)
            fixture.events.push_back(parse_event((*events)[i], fmt::format("events[{}]", i)));
    }
    if (const Json* agent = opt_object(document, "agent", where)) fixture.agent = parse_agent(*agent, "agent");
    // A null state is the same as none and leaves the default in place.
    if (const Json* state = member(document, "state")) fixture.state = *state;
    return fixture;
}

Fixture load_fixture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(fmt::format("cannot read fixture {}", path));
    std::stringstream text;
    // The parser reads from a view into this stream's buffer, so `text` has to stay alive and
    // unchanged until parsing is done.
    text << in.rdbuf();
    // The protocol's own reader: a long fixture is read without copying what it built.
    auto parsed = qarv::server::json::parse(text.view());
    if (!parsed) throw Error(fmt::format("fixture {} is not valid JSON", path), parsed.error());
    Json document = std::move(*parsed);
    try {
        return parse_fixture(document);
    } catch (Error& e) {
        // Caught by reference and rethrown with a bare throw, so the file name added here stays on
        // the same error object and its first message is kept.
        e.context(fmt::format("fixture {}", path));
        throw;
    }
}

}  // namespace qarv::replay
