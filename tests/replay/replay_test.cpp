// qarv-replay driven as a child process over pipes: replies, triggers, the
// misbehaviour cues byte for byte, the record file, the built-in agent.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_pipe.hpp"

namespace {

using qarv::test::ChildPipe;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A directory of its own for each test or case, removed when the object goes out of scope, also
// after a failed ASSERT. Pass it by reference: a copy would remove the directory too. Declare it
// before the child that uses it, so that it is destroyed after the child.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X characters in place, so the pattern must be a
        // writable string and is read back afterwards.
        std::string pattern = (fs::temp_directory_path() / "qarv-replay-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code does not report failures by throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Opened in binary so that CR, NUL and bytes that are not UTF-8 come back unchanged. A file that
// cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text is on disk before a child is started on it.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Starts qarv-replay on `fixture` (a JSON text; empty: no fixture) with the record in dir/record.
ChildPipe start(const TempDir& dir, const std::string& fixture,
                std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv{QARV_REPLAY_BIN};
    if (!fixture.empty()) {
        // The name is the same each time, so a second start with a fixture in the same directory
        // overwrites the first one's file. The path goes in as the only argument.
        put(dir.file("fixture.json"), fixture);
        argv.push_back(dir.file("fixture.json"));
    }
    // The record goes into the temporary directory for every child started here, and extra
    // variables from the caller are kept beside it. QARV_REPLAY_FIXTURE is removed from the
    // child's environment, so a value set in the shell that runs the tests cannot supply a fixture
    // where the caller asked for none.
    env.emplace_back("QARV_REPLAY_RECORD", dir.file("record"));
    return ChildPipe::spawn({.argv = argv, .env_set = env, .env_unset = {"QARV_REPLAY_FIXTURE"}});
}

// Reads `count` stdout lines; a missing line fails the test.
std::vector<std::string> lines(ChildPipe& child, std::size_t count) {
    std::vector<std::string> out;
    // Stops at the first line that does not come, so the caller gets a shorter list and its
    // comparison fails as well, showing how far the output got.
    for (std::size_t i = 0; i < count; ++i) {
        auto line = child.read_line();
        if (!line) {
            ADD_FAILURE() << "stdout line " << i << " never came";
            break;
        }
        out.push_back(*line);
    }
    return out;
}

// After the expected output: closing stdin ends the server with status 0 and nothing more.
void expect_clean_end(ChildPipe& child) {
    child.close_stdin();
    // Compared with an empty string, not tested for truth: read_to_end returns an optional, and an
    // empty optional would fail here.
    EXPECT_EQ(child.read_to_end(), std::string());
    EXPECT_EQ(child.wait_exit(), 0);
}

// One request frame with its line end. Frames are split at line feeds, so params must be JSON text
// without one; neither method nor params is escaped. The result can be joined with others to send
// several requests in one write.
std::string request(int id, const std::string& method, const std::string& params = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
           "}\n";
}

// One conversation with the server. The input is raw bytes and carries its own line ends, while
// each output entry is a frame without one. An empty fixture text means that no fixture is passed
// at all.
struct ExchangeCase {
    const char* name;
    const char* fixture;
    std::string input;
    std::vector<std::string> output;
};

// Each case: the fixture, what the client writes, exactly what comes back, then a clean end.
void run_exchanges(const std::vector<ExchangeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ChildPipe child = start(dir, c.fixture);
        // The whole input goes out in one write before any reply is read, so the order of the
        // replies is the server's own. A failed write returns from this helper only and skips the
        // cases left; the calling test goes on.
        ASSERT_TRUE(child.write(c.input));
        // Reads just as many lines as are expected; a surplus line is caught by expect_clean_end.
        EXPECT_EQ(lines(child, c.output.size()), c.output);
        expect_clean_end(child);
    }
}

TEST(Replay, AnswersRequestsAsTheFixtureSays) {
    // A match key is either a member name or, with a leading slash, a JSON pointer into the
    // params: {"deep":["z"]} meets "/deep/0", while {"k":2} meets neither rule and falls through
    // to the last one. A sequence of three asked four times gives entries 1, 2, 3, 3. The slow
    // reply holds back only itself, so id 2 is answered before id 1. Input that is blank, not JSON
    // or without id and method gets no frame back, not even an error.
    const std::vector<ExchangeCase> cases = {
        {"result by method", R"({"replies":[{"method":"a/b","result":{"x":[1,"two"]}}]})", request(7, "a/b"),
         {R"({"jsonrpc":"2.0","id":7,"result":{"x":[1,"two"]}})"}},
        {"error object", R"({"replies":[{"method":"a","error":{"code":-32602,"message":"bad","data":{"k":1}}}]})",
         request(1, "a"), {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad","data":{"k":1}}})"}},
        {"string id echoed", R"({"replies":[{"method":"a","result":null}]})",
         R"({"jsonrpc":"2.0","id":"s-1","method":"a","params":{}})" "\n",
         {R"({"jsonrpc":"2.0","id":"s-1","result":null})"}},
        {"match on params, first matching rule wins",
         R"({"replies":[{"method":"m","match":{"k":1},"result":"one"},
                        {"method":"m","match":{"/deep/0":"z"},"result":"deep"},
                        {"method":"m","result":"other"}]})",
         request(1, "m", R"({"k":1})") + request(2, "m", R"({"deep":["z"]})") + request(3, "m", R"({"k":2})"),
         {R"({"jsonrpc":"2.0","id":1,"result":"one"})", R"({"jsonrpc":"2.0","id":2,"result":"deep"})",
          R"({"jsonrpc":"2.0","id":3,"result":"other"})"}},
        {"sequence, last one repeats",
         R"({"replies":[{"method":"s","sequence":[{"result":1},{"error":{"code":5,"message":"no"}},{"result":3}]}]})",
         request(1, "s") + request(2, "s") + request(3, "s") + request(4, "s"),
         {R"({"jsonrpc":"2.0","id":1,"result":1})", R"({"jsonrpc":"2.0","id":2,"error":{"code":5,"message":"no"}})",
          R"({"jsonrpc":"2.0","id":3,"result":3})", R"({"jsonrpc":"2.0","id":4,"result":3})"}},
        {"no reply at all", R"({"replies":[{"method":"quiet","noReply":true},{"method":"loud","result":true}]})",
         request(1, "quiet") + request(2, "loud"), {R"({"jsonrpc":"2.0","id":2,"result":true})"}},
        {"delayed reply is overtaken",
         R"({"replies":[{"method":"slow","delayMs":1500,"result":"slow"},{"method":"fast","result":"fast"}]})",
         request(1, "slow") + request(2, "fast"),
         {R"({"jsonrpc":"2.0","id":2,"result":"fast"})", R"({"jsonrpc":"2.0","id":1,"result":"slow"})"}},
        {"reply with both result and error", R"({"replies":[{"method":"b","result":1,"error":{"code":1,"message":"e"}}]})",
         request(1, "b"), {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"e"}})"}},
        {"reply under another id", R"({"replies":[{"method":"o","id":99,"result":{}}]})", request(1, "o"),
         {R"({"jsonrpc":"2.0","id":99,"result":{}})"}},
        {"unknown method without the built-in agent", R"({"builtinAgent":false})", request(3, "initialize"),
         {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})"}},
        {"unknown method with the built-in agent", "", request(4, "no/such"),
         {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})"}},
        {"unknown members and an older version are accepted",
         R"({"version":1,"future":{"x":1},"replies":[{"method":"a","result":2,"later":true}]})", request(1, "a"),
         {R"({"jsonrpc":"2.0","id":1,"result":2})"}},
        {"blank, garbage, CRLF and id-less input", R"({"replies":[{"method":"a","result":1}]})",
         "\n  \r\nnot json\n" R"({"jsonrpc":"2.0","params":{}})" "\n" R"({"jsonrpc":"2.0","id":1,"method":"a"})" "\r\n",
         {R"({"jsonrpc":"2.0","id":1,"result":1})"}},
    };
    run_exchanges(cases);
}

TEST(Replay, PlaysEventsOnTheirTriggers) {
    // An event on a request plays after the reply unless it says beforeReply, whatever the order
    // in the fixture: "before" is listed second yet comes first. A callback action builds the
    // callback/call frame and puts its kind into the detail. Requests from the server count from
    // 1, and one with an id of its own uses up no number, so after "own" comes 2. With "once", the
    // third request matches again but plays nothing.
    const std::vector<ExchangeCase> cases = {
        {"at start", R"({"events":[{"on":"start","actions":[{"type":"notify","method":"hello","params":{"x":1}}]}]})",
         "", {R"({"jsonrpc":"2.0","method":"hello","params":{"x":1}})"}},
        {"after a delay", R"({"events":[{"on":"delay","ms":50,"actions":[{"type":"notify","method":"later"}]}]})", "",
         {R"({"jsonrpc":"2.0","method":"later"})"}},
        {"after the reply, then before it",
         R"({"replies":[{"method":"turn/start","result":{"turn":{"id":"t1"}}}],
             "events":[{"on":"request","method":"turn/start","actions":[
                          {"type":"callback","callbackId":"cb-1","kind":"approval","sessionId":"s1",
                           "detail":{"tool":"shell"}}]},
                       {"on":"request","method":"turn/start","when":"beforeReply","actions":[
                          {"type":"notify","method":"before"}]}]})",
         request(3, "turn/start"),
         {R"({"jsonrpc":"2.0","method":"before"})", R"({"jsonrpc":"2.0","id":3,"result":{"turn":{"id":"t1"}}})",
          R"({"jsonrpc":"2.0","id":1,"method":"callback/call","params":{"callback":{"callbackId":"cb-1","sessionId":"s1","detail":{"kind":"approval","tool":"shell"}}}})"}},
        {"reply's own before and then actions around a delay",
         R"({"replies":[{"method":"x","delayMs":10,"result":0,"before":[{"type":"notify","method":"b"}],
                         "then":[{"type":"notify","method":"t"}]}]})",
         request(1, "x"),
         {R"({"jsonrpc":"2.0","method":"b"})", R"({"jsonrpc":"2.0","id":1,"result":0})",
          R"({"jsonrpc":"2.0","method":"t"})"}},
        {"only for matching params, once",
         R"({"replies":[{"method":"x","result":0}],
             "events":[{"on":"request","method":"x","match":{"go":true},"once":true,
                        "actions":[{"type":"notify","method":"went"}]}]})",
         request(1, "x", R"({"go":false})") + request(2, "x", R"({"go":true})") + request(3, "x", R"({"go":true})"),
         {R"({"jsonrpc":"2.0","id":1,"result":0})", R"({"jsonrpc":"2.0","id":2,"result":0})",
          R"({"jsonrpc":"2.0","method":"went"})", R"({"jsonrpc":"2.0","id":3,"result":0})"}},
        {"on a notification from the client",
         R"({"events":[{"on":"notification","method":"initialized","actions":[{"type":"notify","method":"ready","params":{}}]}]})",
         R"({"jsonrpc":"2.0","method":"initialized","params":{}})" "\n", {R"({"jsonrpc":"2.0","method":"ready","params":{}})"}},
        {"on the client's answer to our request",
         R"({"events":[{"on":"start","actions":[{"type":"request","method":"ask","params":{}}]},
                       {"on":"response","id":1,"actions":[{"type":"notify","method":"answered"}]}]})",
         R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})" "\n",
         {R"({"jsonrpc":"2.0","id":1,"method":"ask","params":{}})", R"({"jsonrpc":"2.0","method":"answered"})"}},
        {"repeat and wait inside a script",
         R"({"events":[{"on":"start","actions":[{"type":"repeat","count":2,"actions":[
              {"type":"notify","method":"tick"},{"type":"wait","ms":5}]},{"type":"notify","method":"done"}]}]})",
         "", {R"({"jsonrpc":"2.0","method":"tick"})", R"({"jsonrpc":"2.0","method":"tick"})",
              R"({"jsonrpc":"2.0","method":"done"})"}},
        {"server requests number themselves from 1",
         R"({"events":[{"on":"start","actions":[{"type":"callback","params":{"callback":{}}},
                                                {"type":"request","method":"r","id":"own"},
                                                {"type":"request","method":"r"}]}]})",
         "",
         {R"({"jsonrpc":"2.0","id":1,"method":"callback/call","params":{"callback":{}}})",
          R"({"jsonrpc":"2.0","id":"own","method":"r"})", R"({"jsonrpc":"2.0","id":2,"method":"r"})"}},
    };
    run_exchanges(cases);
}

TEST(Replay, CopiesMembersFromTheRequestItAnswers) {
    // In fromRequest the key is a pointer into the outgoing params and the value a pointer into
    // the params of the request being handled. "/deep/id":"/ids/1" with ids ["x",{"n":2}] makes
    // {"deep":{"id":{"n":2}}}, although the action had no params. Whole values are copied, not
    // only strings. If the source is not there, or there is no request as at start, the params
    // stay as written.
    const std::vector<ExchangeCase> cases = {
        {"into a notification after the reply",
         R"({"replies":[{"method":"t/start","result":{},"then":[{"type":"notify","method":"t/event",
              "params":{"event":{"operationId":"","kind":"k"}},"fromRequest":{"/event/operationId":"/operationId"}}]}]})",
         request(1, "t/start", R"({"sessionId":"S","operationId":"rs-1f"})"),
         {R"({"jsonrpc":"2.0","id":1,"result":{}})",
          R"({"jsonrpc":"2.0","method":"t/event","params":{"event":{"operationId":"rs-1f","kind":"k"}}})"}},
        {"into a server request of a request event, making the objects on the way",
         R"({"replies":[{"method":"a","result":0}],
             "events":[{"on":"request","method":"a","actions":[{"type":"request","method":"ask",
               "fromRequest":{"/deep/id":"/ids/1"}}]}]})",
         request(4, "a", R"({"ids":["x",{"n":2}]})"),
         {R"({"jsonrpc":"2.0","id":4,"result":0})", R"({"jsonrpc":"2.0","id":1,"method":"ask","params":{"deep":{"id":{"n":2}}}})"}},
        {"a source the request lacks leaves the member as given",
         R"({"replies":[{"method":"a","result":0,"then":[{"type":"notify","method":"n","params":{"id":"old"},
              "fromRequest":{"/id":"/missing","/x":"/k"}}]}]})",
         request(1, "a", R"({"k":true})"),
         {R"({"jsonrpc":"2.0","id":1,"result":0})", R"({"jsonrpc":"2.0","method":"n","params":{"id":"old","x":true}})"}},
        {"outside a request's script nothing is copied",
         R"({"events":[{"on":"start","actions":[{"type":"notify","method":"n","params":{"id":"old"},
              "fromRequest":{"/id":"/id"}}]}]})",
         "", {R"({"jsonrpc":"2.0","method":"n","params":{"id":"old"}})"}},
    };
    run_exchanges(cases);
}

// A write changes the fixture's state; later replies read it where it stands then.
TEST(Replay, RepliesShowWhatEarlierRequestsWrote) {
    // The write rules are told apart by the request's own path member, and the last one takes all
    // other paths. In the first, fromRequest points into the patch, not into params: "/0/value" is
    // the value of operation 0, so the null there is replaced before the patch is applied. The
    // patch of the last rule removes a path that does not exist.
    const char* fixture = R"({"state":{"config":{"theme":"auto","model":"m1"}},"replies":[
        {"method":"read","resultFromState":"/config"},
        {"method":"write","match":{"/path":"/theme"},"result":{},"before":[{"type":"setState",
          "patch":[{"op":"replace","path":"/config/theme","value":null}],"fromRequest":{"/0/value":"/value"}}]},
        {"method":"write","match":{"/path":"/model"},"delayMs":50,"resultFromState":"/config/model","before":[
          {"type":"setState","patch":[{"op":"replace","path":"/config/model","value":"m2"}]}]},
        {"method":"write","result":{},"before":[{"type":"setState","patch":[{"op":"remove","path":"/nothing"}]}]},
        {"method":"missing","resultFromState":"/absent"}]})";
    // Each case has its own server and so starts from the fixture's state again. In the second,
    // the before action sets m2 and the delayed reply then reads m2; a state read when the request
    // came in would have given m1.
    const std::vector<ExchangeCase> cases = {
        {"a value copied from the request, then read back", fixture,
         request(1, "read") + request(2, "write", R"({"path":"/theme","value":"dark"})") + request(3, "read"),
         {R"({"jsonrpc":"2.0","id":1,"result":{"theme":"auto","model":"m1"}})", R"({"jsonrpc":"2.0","id":2,"result":{}})",
          R"({"jsonrpc":"2.0","id":3,"result":{"theme":"dark","model":"m1"}})"}},
        {"the state is read when the reply is written, after its before actions", fixture,
         request(1, "write", R"({"path":"/model"})"), {R"({"jsonrpc":"2.0","id":1,"result":"m2"})"}},
        {"a patch that does not apply changes nothing; a pointer to nothing reads null", fixture,
         request(1, "write", R"({"path":"/other"})") + request(2, "read") + request(3, "missing"),
         {R"({"jsonrpc":"2.0","id":1,"result":{}})", R"({"jsonrpc":"2.0","id":2,"result":{"theme":"auto","model":"m1"}})",
          R"({"jsonrpc":"2.0","id":3,"result":null})"}},
    };
    run_exchanges(cases);
}

TEST(Replay, MisbehavesOnCueWithExactBytes) {
    // The frame around the filler of an oversized notification. `bytes` counts the frame without
    // its line end: head has 62 bytes and tail 3, so 100 asks for 35 filler characters.
    const std::string head = R"({"jsonrpc":"2.0","method":"replay/oversized","params":{"pad":")";
    const std::string tail = R"("}})";
    // `bytes` is the entire stdout of the run, line ends included, so one stray or lost byte fails
    // the case.
    struct Case {
        const char* name;
        std::string fixture;
        std::string bytes;
    };
    // `extra` is put ahead of the events member as it is, so it has to end with a comma.
    const auto at_start = [](const std::string& actions, const std::string& extra = "") {
        return R"({)" + extra + R"("events":[{"on":"start","actions":[)" + actions + "]}]}";
    };
    // A lineEnd on the fixture holds for every frame, one on an action for that frame alone, and
    // raw adds none. With 5 bytes the envelope does not fit, so only filler is sent. The expected
    // raw bytes start with NUL, so the string is built with its length; from the literal alone it
    // would be empty.
    const std::vector<Case> cases = {
        {"CRLF on every frame", at_start(R"({"type":"notify","method":"n"},{"type":"send","message":[1]})",
                                         R"("lineEnd":"\r\n",)"),
         "{\"jsonrpc\":\"2.0\",\"method\":\"n\"}\r\n[1]\r\n"},
        {"CR CR LF on one frame", at_start(R"({"type":"notify","method":"n","lineEnd":"\r\r\n"})"),
         "{\"jsonrpc\":\"2.0\",\"method\":\"n\"}\r\r\n"},
        {"blank lines", at_start(R"({"type":"blank"},{"type":"blank","text":" \t "})"), "\n \t \n"},
        {"garbage", at_start(R"({"type":"garbage"},{"type":"garbage","text":"{oops"})"), "this is not json\n{oops\n"},
        {"neither id nor method", at_start(R"({"type":"noIdNoMethod"})"), "{\"jsonrpc\":\"2.0\",\"params\":{}}\n"},
        {"result and error together", at_start(R"({"type":"resultAndError","id":5})"),
         "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{},\"error\":{\"code\":-32603,\"message\":\"Internal error\"}}\n"},
        {"invalid UTF-8", at_start(R"({"type":"invalidUtf8","method":"warning"})"),
         "{\"jsonrpc\":\"2.0\",\"method\":\"warning\",\"params\":{\"text\":\"bad \xFF\xFE bytes\"}}\n"},
        {"oversized frame of N bytes", at_start(R"({"type":"oversized","bytes":100})"),
         head + std::string(100 - head.size() - tail.size(), 'x') + tail + "\n"},
        {"oversized below the envelope, unterminated", at_start(R"({"type":"oversized","bytes":5,"newline":false})"),
         "xxxxx"},
        {"raw hex bytes", at_start(R"({"type":"raw","hex":"00ff0A"})"), std::string("\x00\xff\n", 3)},
        {"raw text, no line end added", at_start(R"({"type":"raw","text":"{\"partial\":"})"), "{\"partial\":"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ChildPipe child = start(dir, c.fixture);
        // Input ends at once, yet the start script is played to its end before the server exits.
        child.close_stdin();
        // Reads the raw output rather than lines, because line ends are part of what is tested
        // here.
        EXPECT_EQ(child.read_to_end(), c.bytes);
        EXPECT_EQ(child.wait_exit(), 0);
    }

    // A frame of exactly 16 MiB arrives whole.
    TempDir dir;
    // 16 * 1024 * 1024 = 16777216 bytes. The size is checked on the line as read, so the line feed
    // is not part of the count.
    ChildPipe child = start(dir, at_start(R"({"type":"oversized","bytes":16777216})"));
    child.close_stdin();
    auto line = child.read_line();
    // Has to stop the test: the lines below look inside the optional.
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->size(), 16777216u);
    EXPECT_EQ(line->substr(0, head.size()), head);
    EXPECT_EQ(line->substr(line->size() - tail.size()), tail);
}

TEST(Replay, RecordsEveryReceivedLineByteForByte) {
    TempDir dir;
    ChildPipe child = start(dir, R"({"replies":[{"method":"a","result":1}]})");
    const std::string first = request(1, "a");
    ASSERT_TRUE(child.write(first));
    // Waiting for the reply first makes sure that the server has read the line. The check below
    // relies on the line being in the record by the time its reply is out.
    ASSERT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":1,"result":1})");
    // Flushed per line: readable while the server runs.
    EXPECT_EQ(slurp(dir.file("record")), first);

    // Only the first of these lines is answered, although it lacks the jsonrpc member; the blank,
    // broken and binary ones are just recorded. The NUL line needs its length given, or the string
    // would end before it. The last line has no line feed, and the record must not gain one.
    const std::string rest = std::string("{\"id\":2,\"method\":\"a\"}\r\n\n   \ngarbage \xFF\xFE\n") +
                             std::string("\x00\x01\n", 3) + "{\"unterminated\":";
    ASSERT_TRUE(child.write(rest));
    child.close_stdin();
    EXPECT_EQ(child.read_to_end(), "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":1}\n");
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(slurp(dir.file("record")), first + rest);

    // The record is appended to, never truncated, and the fixture may name it.
    ChildPipe again = ChildPipe::spawn({.argv = {QARV_REPLAY_BIN},
                                        .env_set = {{"QARV_REPLAY_RECORD", dir.file("record")}},
                                        .env_unset = {"QARV_REPLAY_FIXTURE"}});
    // The record already holds the first run's lines, so the new one has to land after them.
    ASSERT_TRUE(again.write("x\n"));
    again.close_stdin();
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(slurp(dir.file("record")), first + rest + "x\n");

    // The path goes into the JSON text without escaping, so it must hold no quote or backslash.
    put(dir.file("named.json"), R"({"record":")" + dir.file("named-record") + R"("})");
    // Here the fixture comes through the environment instead of an argument. QARV_REPLAY_RECORD is
    // removed, so the record can only come from the fixture's own member.
    ChildPipe named = ChildPipe::spawn({.argv = {QARV_REPLAY_BIN},
                                        .env_set = {{"QARV_REPLAY_FIXTURE", dir.file("named.json")}},
                                        .env_unset = {"QARV_REPLAY_RECORD"}});
    ASSERT_TRUE(named.write("y\r\n"));
    named.close_stdin();
    EXPECT_EQ(named.wait_exit(), 0);
    EXPECT_EQ(slurp(dir.file("named-record")), "y\r\n");
}

// Gives a null value when no line comes, after marking the test as failed, so a loop that calls
// this needs its own check to stop. A line that is not JSON throws from parse and ends the test.
Json next_json(ChildPipe& child) {
    auto line = child.read_line();
    if (!line) {
        ADD_FAILURE() << "no line";
        return Json();
    }
    return Json::parse(*line);
}

// The same prompt is sent in three ways, and each turn is followed from its request to the settled
// history. The notifications are gathered first and their order compared as a whole; the entry
// contents are checked after that.
TEST(Replay, BuiltInAgentStreamsATurn) {
    struct Case {
        const char* name;
        std::string method;
        std::string params;
        std::string user_id;  // expected id of the user entry ("" = made up)
        bool writes_user;  // an injected prompt is not written to the history
    };
    // The enqueued prompt brings its entry id, rs-1, which the user entry must keep. The first
    // turn/start gives no id, so just the presence of the entry is checked. The injected one names
    // an id too, but no user entry may appear for it.
    const std::vector<Case> cases = {
        {"turn/start", "turn/start",
         R"({"idempotencyKey":null,"sessionId":"replay-session-1","message":[{"type":"text","text":"Hi there"}],)"
         R"("injected":false,"clientUserMessageId":null,"autoTitle":null,"userDisplayContent":null,"mentionStats":null})",
         "", true},
        {"session/turn/enqueue", "session/turn/enqueue",
         R"({"idempotencyKey":"rs-1","sessionId":"replay-session-1","entries":[{"annotations":{},)"
         R"("content":[{"type":"text","text":"Hi there"}],"entryId":"rs-1","role":"user"}]})",
         "rs-1", true},
        {"injected turn/start", "turn/start",
         R"({"idempotencyKey":"rs-2","sessionId":"replay-session-1","message":[{"type":"text","text":"Hi there"}],)"
         R"("injected":true,"clientUserMessageId":"rs-2","autoTitle":null,"userDisplayContent":null,"mentionStats":null})",
         "", false},
    };
    // 18 bytes, since ü and ß take two each. With pieces of 3 bytes, six appends come out when a
    // piece that would end inside a letter takes in the whole letter: "Grü", "ße", ", w", "orl",
    // "d: ", "ok". Cutting back before the letter instead would give seven.
    const std::string reply = "Grüße, world: ok";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ChildPipe child = start(dir, R"({"agent":{"replies":[")" + reply + R"("],"chunkSize":3}})");
        // Three frames in one write but only two replies: initialized is a notification and has no
        // id to answer.
        ASSERT_TRUE(child.write(request(1, "initialize") + R"({"jsonrpc":"2.0","method":"initialized","params":{}})" "\n" +
                                request(2, "session/start", R"({"agentConfig":{"cwd":"/work"},"historyLimit":200})")));
        const Json init = next_json(child);
        EXPECT_EQ(init["id"], 1);
        EXPECT_TRUE(init["result"]["serverInfo"]["name"].is_string());
        const Json started = next_json(child);
        EXPECT_EQ(started["id"], 2);
        const Json& state = started["result"]["state"];
        EXPECT_EQ(state["eventId"], 0);
        EXPECT_EQ(state["session"]["id"], "replay-session-1");
        EXPECT_EQ(state["session"]["cwd"], "/work");
        EXPECT_EQ(state["history"], Json::array());
        EXPECT_EQ(state["childSessions"], Json::array());

        ASSERT_TRUE(child.write(request(3, c.method, c.params)));
        const Json answer = next_json(child);
        EXPECT_EQ(answer["id"], 3);
        // The two methods answer differently: turn/start names the turn at once, while an enqueue
        // names only a queue item, which turn/started later ties to the turn.
        const bool enqueue = c.method == "session/turn/enqueue";
        std::string queue_item;
        if (enqueue) {
            queue_item = answer["result"]["queueItemId"].get<std::string>();
        } else {
            EXPECT_EQ(answer["result"]["turn"]["id"], "turn-1");
        }

        std::vector<std::string> methods;
        std::string streamed;
        Json user, assistant;
        // The session state above reported event id 0, so the first notification must already be
        // higher, and each one higher than the one before.
        std::uint64_t last_event = 0;
        while (methods.empty() || methods.back() != "turn/completed") {
            const Json note = next_json(child);
            // Ends the loop on a reply as well as on the null value that next_json gives when the
            // output stops; without it the loop would never end.
            if (!note.contains("method")) break;
            methods.push_back(note["method"]);
            const Json& params = note["params"];
            EXPECT_EQ(params["sessionId"], "replay-session-1");
            EXPECT_GT(params["eventId"].get<std::uint64_t>(), last_event);
            last_event = params["eventId"];
            if (methods.back() == "turn/started") {
                EXPECT_EQ(params["turn"]["id"], "turn-1");
                if (enqueue) {
                    EXPECT_EQ(params["turn"]["queueItemId"], queue_item);
                }
            } else if (methods.back() == "history/entryAdded") {
                (params["entry"]["role"] == "user" ? user : assistant) = params["entry"];
            } else if (methods.back() == "history/entryUpdated") {
                // Updates name their entry by id, so the assistant entry must have been added
                // before the first of them arrives.
                EXPECT_EQ(params["entryId"], assistant["id"]);
                // Only text appends are gathered. The final update settles the entry; had it
                // appended the text again, the comparison with the reply would fail.
                for (const auto& op : params["patch"])
                    if (op["op"] == "append" && op["path"] == "/content/0/text") streamed += op["value"].get<std::string>();
            } else if (methods.back() == "turn/completed") {
                EXPECT_EQ(params["turn"]["id"], "turn-1");
                EXPECT_EQ(params["turn"]["status"], "completed");
            }
        }
        // The order is fixed: the turn starts, the queue is reported if the prompt was queued, the
        // entries are added, then come the updates and the end.
        std::vector<std::string> expected{"turn/started"};
        if (enqueue) expected.push_back("turn/queueUpdated");
        if (c.writes_user) expected.push_back("history/entryAdded");
        expected.push_back("history/entryAdded");
        // 18 bytes in pieces of 3 that never split a two-byte letter: 6 appends, then the settle.
        expected.insert(expected.end(), 7, "history/entryUpdated");
        expected.push_back("turn/completed");
        EXPECT_EQ(methods, expected);
        EXPECT_EQ(streamed, reply);
        EXPECT_EQ(assistant["role"], "assistant");
        // This is the entry as it was added. It is not patched here, so it still says in_progress;
        // the settled form is read from the history further down.
        EXPECT_EQ(assistant["generationStatus"], "in_progress");
        if (!c.writes_user) {
            // No user entry was announced, so there is nothing to compare or page through. This
            // case does its own stop and clean end before going on to the next.
            EXPECT_TRUE(user.is_null()) << user.dump();
            ASSERT_TRUE(child.write(request(6, "session/stop", R"({"sessionId":"replay-session-1"})")));
            EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":6,"result":{}})");
            expect_clean_end(child);
            continue;
        }
        EXPECT_EQ(user["type"], "message");
        EXPECT_EQ(user["role"], "user");
        EXPECT_EQ(user["turnId"], "turn-1");
        EXPECT_EQ(user["content"], Json::parse(R"([{"type":"text","text":"Hi there"}])"));
        if (!c.user_id.empty()) {
            EXPECT_EQ(user["id"], c.user_id);
        }

        // The history holds what was sent, patched, and pages backward from the newest.
        ASSERT_TRUE(child.write(request(4, "session/history/list",
                                        R"({"sessionId":"replay-session-1","page":{"cursor":null,"limit":1,"direction":"backward"}})")));
        // With two entries and a limit of 1, the first page backward holds the assistant's entry
        // with the patches applied, and its nextCursor is sent back unchanged to get the page
        // before.
        const Json newest = next_json(child)["result"];
        ASSERT_EQ(newest["items"].size(), 1u);
        EXPECT_EQ(newest["items"][0]["id"], assistant["id"]);
        EXPECT_EQ(newest["items"][0]["content"][0]["text"], reply);
        EXPECT_EQ(newest["items"][0]["generationStatus"], "completed");
        EXPECT_EQ(newest["nextCursor"], "1");
        ASSERT_TRUE(child.write(request(5, "session/history/list",
                                        R"({"sessionId":"replay-session-1","page":{"cursor":"1","limit":1,"direction":"backward"}})")));
        const Json oldest = next_json(child)["result"];
        ASSERT_EQ(oldest["items"].size(), 1u);
        EXPECT_EQ(oldest["items"][0]["id"], user["id"]);
        // The absence of nextCursor marks the last page; it is left out, not set to null.
        EXPECT_FALSE(oldest.contains("nextCursor"));

        ASSERT_TRUE(child.write(request(6, "session/stop", R"({"sessionId":"replay-session-1"})")));
        // The stop must be answered by the very next line, so nothing of the turn may still be on
        // its way.
        EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":6,"result":{}})");
        expect_clean_end(child);
    }
}

// Rewinding cuts the history before the named prompt and hands that prompt
// back; clearing empties it; an entry the history lacks is refused.
TEST(Replay, BuiltInAgentRewindsAndClearsItsHistory) {
    TempDir dir;
    ChildPipe child = start(dir, R"({"agent":{"replies":["first answer","second answer"]}})");
    // Builds an enqueue request with a single user entry. The ids and texts are put in without
    // escaping.
    auto prompt = [](int id, const char* entry, const char* text) {
        return request(id, "session/turn/enqueue",
                       std::string(R"({"sessionId":"replay-session-1","entries":[{"entryId":")") + entry +
                           R"(","role":"user","content":[{"type":"text","text":")" + text + R"("}]}]})");
    };
    // Skips frames, replies among them, up to the next end of a turn. The limit of 50 keeps a
    // server that goes on sending something else from holding the test for good.
    auto until_completed = [&] {
        for (int i = 0; i < 50; ++i) {
            const Json note = next_json(child);
            if (note.value("method", "") == "turn/completed") return;
        }
        ADD_FAILURE() << "the turn never completed";
    };
    // Both prompts are queued in the same write and run as two turns, hence two waits. The replies
    // to requests 1 to 3 are passed over in them.
    ASSERT_TRUE(child.write(request(1, "session/start") + prompt(2, "u-1", "one") + prompt(3, "u-2", "two")));
    until_completed();
    until_completed();
    auto entry_ids = [](const Json& history) {
        std::vector<std::string> ids;
        for (const auto& e : history) ids.push_back(e["id"].get<std::string>());
        return ids;
    };
    ASSERT_TRUE(child.write(request(4, "session/rewind", R"({"sessionId":"replay-session-1","entryId":"u-2",)"
                                                         R"("restoreFiles":true,"inplace":true})")));
    const Json rewound = next_json(child);
    EXPECT_EQ(rewound["result"]["message"], "two");
    // Of the four entries u-1, its answer, u-2 and its answer, the cut before u-2 leaves the first
    // two.
    const auto kept = entry_ids(rewound["result"]["state"]["history"]);
    ASSERT_EQ(kept.size(), 2u) << rewound.dump();
    EXPECT_EQ(kept[0], "u-1");

    EXPECT_EQ(rewound["result"]["state"]["session"]["id"], "replay-session-1");

    // The same rewind again: u-2 went with the first one, so it is refused with the JSON-RPC code
    // for invalid params.
    ASSERT_TRUE(child.write(request(5, "session/rewind", R"({"sessionId":"replay-session-1","entryId":"u-2"})")));
    EXPECT_EQ(next_json(child)["error"]["code"], -32602);

    // A fork goes on in a session of its own.
    ASSERT_TRUE(child.write(request(8, "session/rewind", R"({"sessionId":"replay-session-1","entryId":"u-1",)"
                                                         R"("restoreFiles":false,"inplace":false})")));
    // With inplace false the state that comes back belongs to a session with another id. Its
    // history is empty because nothing stood before u-1, the first entry.
    const Json forked = next_json(child);
    EXPECT_EQ(forked["result"]["message"], "one");
    EXPECT_EQ(forked["result"]["state"]["session"]["id"], "f0000002-fork-of-replay-session-1");
    EXPECT_EQ(forked["result"]["state"]["history"], Json::array());

    // Clears and lists the session under its first id, which the fork has not replaced. Both
    // answers must show an empty history: the state returned by the clear and the list asked for
    // after it.
    ASSERT_TRUE(child.write(request(6, "session/history/clear", R"({"sessionId":"replay-session-1"})") +
                            request(7, "session/history/list", R"({"sessionId":"replay-session-1"})")));
    EXPECT_EQ(next_json(child)["result"]["state"]["history"], Json::array());
    EXPECT_EQ(next_json(child)["result"]["items"], Json::array());
    expect_clean_end(child);
}

// Reads notifications up to the end of the turn `turn_id`; each one's params, by method.
std::vector<std::pair<std::string, Json>> until_turn_end(ChildPipe& child, const std::string& turn_id) {
    std::vector<std::pair<std::string, Json>> seen;
    // At most 200 frames are read, so a turn that never ends fails the test instead of holding it.
    for (int i = 0; i < 200; ++i) {
        const Json frame = next_json(child);
        // next_json has already marked the failure; going on would wait once more for each frame
        // still allowed.
        if (frame.is_null()) break;
        // A reply has no method, so it is kept under the name "<reply>" with null params. That way
        // callers can see that one passed by here.
        seen.emplace_back(frame.value("method", "<reply>"), frame.value("params", Json()));
        // The id is compared as well, so the end of another turn does not stop the reading.
        if (seen.back().first == "turn/completed" && seen.back().second["turn"]["id"] == turn_id) return seen;
    }
    ADD_FAILURE() << "the turn never completed";
    return seen;
}

// What the turn went on to say after the callback was answered.
TEST(Replay, BuiltInAgentFollowsTheCallbackAnswer) {
    // awaitCallback holds the turn until cb-1 is answered, then tries its cases against the params
    // of callback/result. If one matches, its steps take the place of everything after the wait;
    // if none does, the steps that follow are played. The "never" case matches neither answer and
    // shows that cases are really compared.
    const char* fixture = R"({"agent":{"replies":[{"text":"","steps":[
        {"type":"callback","callbackId":"cb-1","kind":"approval","sessionId":"replay-session-1"},
        {"type":"awaitCallback","callbackId":"cb-1","cases":[
          {"match":{"/result/output/decision/type":"deny"},"steps":[{"type":"notify","method":"said","params":{"text":"not made"}}]},
          {"match":{"/result/output/decision/type":"never"},"steps":[{"type":"notify","method":"said","params":{"text":"wrong case"}}]}]},
        {"type":"notify","method":"said","params":{"text":"made"}},
        {"type":"notify","method":"said","params":{"text":"tests run"}}]}]}})";
    struct Case {
        const char* decision;
        std::vector<std::string> said;
    };
    // "deny" matches the first case, so "made" and "tests run" are left out; "approve" matches no
    // case, so both are said.
    const Case cases[] = {{"deny", {"not made"}}, {"approve", {"made", "tests run"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decision);
        TempDir dir;
        ChildPipe child = start(dir, fixture);
        ASSERT_TRUE(child.write(request(1, "session/start") +
                                request(2, "turn/start", R"({"sessionId":"replay-session-1","message":[]})")));
        // Passes over the replies and the first notifications of the turn until the call shows up,
        // for at most ten frames.
        Json call;
        for (int i = 0; i < 10 && call.is_null(); ++i)
            if (const Json frame = next_json(child); frame.value("method", "") == "callback/call") call = frame;
        ASSERT_FALSE(call.is_null());
        // The answer is a request from the client with an id of its own, not a response under the
        // id of callback/call; it is matched by callbackId. The server therefore owes a reply to
        // id 9 besides going on with the turn.
        ASSERT_TRUE(child.write(R"({"jsonrpc":"2.0","id":9,"method":"callback/result","params":{"sessionId":"replay-session-1",)"
                                R"("result":{"callbackId":"cb-1","error":null,"output":{"type":"approval","decision":{"type":")" +
                                std::string(c.decision) + R"("},"feedback":null}}}})" "\n"));
        std::vector<std::string> said;
        bool answered = false;  // the reply to callback/result, before or after the turn's end
        for (const auto& [method, params] : until_turn_end(child, "turn-1")) {
            answered = answered || method == "<reply>";
            if (method != "said") continue;
            said.push_back(params["text"]);
            // The fixture gives only the text in params; the session id and the event id are added
            // by the server to what a turn's script sends.
            EXPECT_EQ(params["sessionId"], "replay-session-1");
            EXPECT_TRUE(params["eventId"].is_number_unsigned());
        }
        EXPECT_EQ(said, c.said);
        // If the reply was not among the turn's frames it must be the next line. It has to be read
        // here, or expect_clean_end would take it for surplus output.
        if (!answered) {
            EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
        }
        expect_clean_end(child);
    }
}

// A steered prompt does not run as a turn of its own: its answer ends the
// turn it joined.
TEST(Replay, BuiltInAgentAnswersASteeredPrompt) {
    TempDir dir;
    // The first answer waits three seconds, which keeps turn-1 running while the steer request is
    // handled. The second text must go to the steered prompt; the third must not appear.
    ChildPipe child = start(dir, R"({"agent":{"replies":[{"text":"slow","steps":[{"type":"wait","ms":3000}]},
                                                           "the steered answer","a third"]}})");
    auto prompt = [](int id, const char* entry) {
        return request(id, "session/turn/enqueue",
                       std::string(R"({"sessionId":"replay-session-1","entries":[{"entryId":")") + entry +
                           R"(","role":"user","content":[{"type":"text","text":")" + entry + R"("}]}]})");
    };
    // All four requests go in one write. u-2 is the second prompt enqueued, so it is queue-item-2,
    // and the steer names both that item and the turn it should join.
    ASSERT_TRUE(child.write(request(1, "session/start") + prompt(2, "u-1") + prompt(3, "u-2") +
                            request(4, "session/turn/queue/steer", R"({"sessionId":"replay-session-1",)"
                                                                   R"("queueItemId":"queue-item-2","expectedTurnId":"turn-1"})")));
    // The turn carries two assistant entries, so the streamed pieces are kept apart by entry id;
    // joined in one string they could not be told apart.
    std::map<std::string, std::string> texts;  // streamed text by entry id
    std::map<std::string, Json> entries;
    for (const auto& [method, params] : until_turn_end(child, "turn-1")) {
        if (method == "history/entryAdded") entries[params["entry"]["id"]] = params["entry"];
        if (method == "history/entryUpdated")
            for (const auto& op : params["patch"])
                if (op["op"] == "append") texts[params["entryId"]] += op["value"].get<std::string>();
    }
    // The prompt must appear in the running turn's history, marked as steered; the ASSERT stops
    // the test before the entry is looked into.
    ASSERT_EQ(entries.count("u-2"), 1u);
    EXPECT_EQ(entries["u-2"]["source"], "turn_steer");
    std::vector<std::string> answers;
    for (const auto& [id, entry] : entries) {
        if (entry["role"] != "assistant") continue;
        EXPECT_EQ(entry["turnId"], "turn-1");
        answers.push_back(texts[id]);
    }
    // The map goes through the entries by id, not in order of arrival, so the answers are sorted
    // before they are compared. The test says nothing about which was given first.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"slow", "the steered answer"}));
    // The steered prompt's own turn never starts: the next frame answers the next request.
    ASSERT_TRUE(child.write(request(5, "session/stop", R"({"sessionId":"replay-session-1"})")));
    // Had u-2 also run as a turn, its turn/started would come here in place of this reply.
    EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":5,"result":{}})");
    expect_clean_end(child);
}

// "!" commands are answered without running anything.
TEST(Replay, BuiltInAgentAnswersShellCommands) {
    TempDir dir;
    // A folder inside the temporary directory, because the record file is written to that
    // directory itself and would turn up in the listings.
    const fs::path folder = dir.file("project");
    fs::create_directories(folder / "src");
    // b.txt is made before a.txt, so the expected listing shows sorting by name and not the order
    // of creation.
    put((folder / "b.txt").string(), "");
    put((folder / "a.txt").string(), "");
    put((folder / ".hidden").string(), "");
    put((folder / "src" / "main.c").string(), "");
    struct Case {
        const char* command;
        std::string output;
    };
    // Leading blanks are dropped, and -a adds the hidden file but not the entries for the folder
    // itself and its parent. A folder is listed by its bare name, without a slash. echo joins its
    // words with single blanks. Any path not found is reported in full, with the session folder in
    // front. Commands that are not imitated get a text saying so.
    const Case cases[] = {
        {"ls", "a.txt\nb.txt\nsrc\n"},
        {"  ls -a", ".hidden\na.txt\nb.txt\nsrc\n"},
        {"ls src", "main.c\n"},
        {"ls nowhere", "ls: cannot access '" + folder.string() + "/nowhere': No such file or directory\n"},
        {"pwd", folder.string() + "\n"},
        {"echo hi   there", "hi there\n"},
        {"rm -rf build", "(the replay agent runs no commands: `rm -rf build` was not run)\n"},
    };
    ChildPipe child = start(dir, "");
    // The params are built as JSON and dumped, so the folder path is escaped as needed. This
    // folder becomes the session's working directory, which ls and pwd go by.
    ASSERT_TRUE(child.write(request(1, "session/start", Json{{"agentConfig", Json{{"cwd", folder.string()}}}}.dump())));
    EXPECT_EQ(next_json(child)["id"], 1);
    int id = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string op = "op-" + std::to_string(id);
        // cwd is null in each command, so the folder must come from the session. The operation id
        // is new each time and becomes the id of the history entry.
        const Json params{{"sessionId", "replay-session-1"}, {"command", c.command}, {"cwd", nullptr},
                          {"timeoutSeconds", nullptr}, {"operationId", op}, {"action", "run"}};
        ASSERT_TRUE(child.write(request(id, "session/shellCommand", params.dump())));
        // The entry comes before the reply to the request and is already completed, with all its
        // output; no updates follow it.
        const Json added = next_json(child);
        EXPECT_EQ(added["method"], "history/entryAdded");
        const Json& entry = added["params"]["entry"];
        EXPECT_EQ(entry["id"], op);
        EXPECT_EQ(entry["detail"]["kind"], "shell");
        EXPECT_EQ(entry["detail"]["input"]["command"], c.command);
        EXPECT_EQ(entry["state"]["status"], "completed");
        EXPECT_EQ(entry["state"]["outputText"], c.output);
        EXPECT_EQ(next_json(child), Json::parse(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})"));
        ++id;
    }
    // An interrupt is only answered.
    ASSERT_TRUE(child.write(request(id, "session/shellCommand", R"({"sessionId":"replay-session-1","command":null,)"
                                                                R"("operationId":"op-2","action":"interrupt"})")));
    EXPECT_EQ(next_json(child)["id"], id);
    expect_clean_end(child);
}

// Guarded patches change the state only where their condition holds; with a
// state file, the next run goes on from what the last one wrote.
TEST(Replay, GuardedPatchesAndAStateKeptAcrossRuns) {
    // The delete rule does not know where b stands, so it has one guarded patch per position. With
    // [a, b] the guard on index 0 fails and the one on index 1 removes b. On the second delete
    // neither holds, index 1 being gone, and the list stays [a].
    const char* fixture = R"({"state":{"list":[{"id":"a"},{"id":"b"}]},"replies":[
        {"method":"read","resultFromState":"/list"},
        {"method":"delete","match":{"id":"b"},"result":{},"before":[
          {"type":"setState","if":{"/list/0/id":"b"},"patch":[{"op":"remove","path":"/list/0"}]},
          {"type":"setState","if":{"/list/1/id":"b"},"patch":[{"op":"remove","path":"/list/1"}]}]}]})";
    TempDir dir;
    const std::string state = dir.file("state.json");
    {
        // The inner scope ends this run completely before the next one reads the state file.
        ChildPipe child = start(dir, fixture, {{"QARV_REPLAY_STATE", state}});
        ASSERT_TRUE(child.write(request(1, "delete", R"({"id":"b"})") + request(2, "read") +
                                request(3, "delete", R"({"id":"b"})") + request(4, "read")));
        // The delete is answered with an empty result both times, so only the reads show whether
        // the state has changed.
        EXPECT_EQ(lines(child, 4), (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{}})",
                                                             R"({"jsonrpc":"2.0","id":2,"result":[{"id":"a"}]})",
                                                             R"({"jsonrpc":"2.0","id":3,"result":{}})",
                                                             R"({"jsonrpc":"2.0","id":4,"result":[{"id":"a"}]})"}));
        expect_clean_end(child);
        // A condition that does not hold is no fault: nothing was reported.
        EXPECT_EQ(child.read_to_end(ChildPipe::Stream::Stderr), "");
    }
    {
        ChildPipe child = start(dir, fixture, {{"QARV_REPLAY_STATE", state}});
        // The fixture still lists a and b, so an answer without b can only have come from the
        // state file: it takes precedence over the fixture's state.
        ASSERT_TRUE(child.write(request(1, "read")));
        EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":1,"result":[{"id":"a"}]})");
        expect_clean_end(child);
    }
    // Valid JSON but not an object. The server refuses to start, with the same exit status 2 as
    // for a bad fixture, and says why on stderr.
    put(state, "[1, 2]");
    ChildPipe child = start(dir, fixture, {{"QARV_REPLAY_STATE", state}});
    EXPECT_EQ(child.wait_exit(), 2);
    EXPECT_NE(child.read_to_end(ChildPipe::Stream::Stderr).value_or("").find("not a JSON object"), std::string::npos);
}

TEST(Replay, BuiltInAgentInterruptsARunningTurn) {
    // 27 characters sent one at a time with 200 ms between them take about 5.4 seconds.
    const std::string reply = "one two three four five six";
    const std::string turn = request(1, "turn/start", R"({"sessionId":"replay-session-1","message":[]})");
    const std::string interrupt =
        request(2, "turn/interrupt", R"({"sessionId":"replay-session-1","expectedTurnId":"turn-1"})");
    struct Case {
        const char* name;
        bool before_first_chunk;  // interrupt (twice) in the same write as the start
    };
    // The two cases differ in what the interrupt meets: a turn that is already announced, or one
    // that was only just asked for in the same write.
    for (const Case c : {Case{"mid-stream", false}, Case{"before the turn has started", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Slow enough (over 5 s in all) that the interrupt lands mid-stream.
        ChildPipe child =
            start(dir, R"({"agent":{"replies":[")" + reply + R"("],"chunkSize":1,"chunkDelayMs":200}})");
        if (c.before_first_chunk) {
            ASSERT_TRUE(child.write(turn + interrupt + interrupt));
        } else {
            ASSERT_TRUE(child.write(turn));
            // Reading as far as turn/started proves that the turn is running before the interrupt
            // goes out.
            EXPECT_EQ(next_json(child)["id"], 1);
            EXPECT_EQ(next_json(child)["method"], "turn/started");
            ASSERT_TRUE(child.write(interrupt));
        }
        // turn/started was already read in the mid-stream case, so it is entered here by hand; the
        // order check below then works for both.
        std::vector<std::string> methods = c.before_first_chunk ? std::vector<std::string>{}
                                                                : std::vector<std::string>{"turn/started"};
        std::string streamed;
        Json last;
        while (methods.empty() || methods.back() != "turn/completed") {
            last = next_json(child);
            if (last.is_null()) break;
            // Replies to the start and the interrupts can come between the notifications and are
            // not counted.
            if (!last.contains("method")) continue;  // the replies
            methods.push_back(last["method"]);
            // Notifications without a patch give an empty list here, so entryAdded and the turn
            // frames add no text.
            for (const auto& op : last["params"].value("patch", Json::array()))
                if (op["op"] == "append") streamed += op["value"].get<std::string>();
        }
        EXPECT_EQ(last["params"]["turn"]["status"], "interrupted");
        // How much got through depends on timing, so the text only has to be a beginning of the
        // reply; it may be empty.
        EXPECT_EQ(reply.substr(0, streamed.size()), streamed);
        // The least there can be: the start, two entries, one update and the end. The ASSERT also
        // covers the index arithmetic below it.
        ASSERT_GE(methods.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 3),
                  (std::vector<std::string>{"turn/started", "history/entryAdded", "history/entryAdded"}));
        // The last thing before the end is an update of the entry, so it is not left hanging as in
        // progress when the turn is broken off.
        EXPECT_EQ(methods[methods.size() - 2], "history/entryUpdated");
        if (c.before_first_chunk) {
            // Exactly five, so there is a single update, the closing one: no piece of the reply
            // was streamed.
            EXPECT_EQ(methods.size(), 5u);
        }
        // Nothing of the turn follows its completion, also after a second interrupt.
        expect_clean_end(child);
    }
}

TEST(Replay, StderrLinesAndEarlyExit) {
    struct Case {
        const char* name;
        const char* fixture;
        std::string input;
        std::string stdout_bytes;
        int status;
    };
    // The exit action ends the server at once with the given status; the notification after it in
    // the second script must not appear, while the reply written before it must arrive whole.
    const std::vector<Case> cases = {
        {"exit at start", R"({"events":[{"on":"start","actions":[{"type":"stderr","text":"boom"},{"type":"exit","status":3}]}]})",
         "", "", 3},
        {"exit right after a reply",
         R"({"replies":[{"method":"session/stop","result":{},"then":[{"type":"exit","status":42},{"type":"notify","method":"never"}]}]})",
         request(1, "session/stop"), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ChildPipe child = start(dir, c.fixture);
        ASSERT_TRUE(child.write(c.input));
        // stdin is left open here: the output ends because the server exits by itself, not because
        // its input ended.
        EXPECT_EQ(child.read_to_end(), c.stdout_bytes);
        EXPECT_EQ(child.wait_exit(), c.status);
    }
    TempDir dir;
    ChildPipe child = start(dir, R"({"events":[{"on":"start","actions":[{"type":"stderr","text":"boom"}]}]})");
    // The text reaches stderr as a line of its own. Stdout and stderr are separate pipes, so each
    // has to be asked for by name.
    EXPECT_EQ(child.read_line(ChildPipe::Stream::Stderr), "boom");
}

TEST(Replay, IgnoresEndOfInputWhenToldTo) {
    TempDir dir;
    ChildPipe child = start(dir, R"({"ignoreEof":true,
        "events":[{"on":"eof","actions":[{"type":"wait","ms":20},{"type":"notify","method":"still/here"}]}]})");
    child.close_stdin();
    // The 20 ms wait and the notification both come after the end of input, so this line shows
    // that the script outlived it.
    EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","method":"still/here"})");
    EXPECT_TRUE(child.running());
    // With ignoreEof, closing stdin does not end the server, so the test has to kill it. wait_exit
    // reports a death by signal as 128 plus the signal number, 137 for SIGKILL.
    child.kill_group(SIGKILL);
    EXPECT_EQ(child.wait_exit(), 128 + SIGKILL);

    // Without the switch an end-of-input script still runs to its end before the exit.
    ChildPipe plain = start(dir, R"({"events":[{"on":"eof","actions":[{"type":"wait","ms":20},{"type":"notify","method":"bye"}]}]})");
    // Same script without ignoreEof: "bye" comes 20 ms after the input has ended, so an exit right
    // at the end of input would lose it.
    plain.close_stdin();
    EXPECT_EQ(plain.read_to_end(), "{\"jsonrpc\":\"2.0\",\"method\":\"bye\"}\n");
    EXPECT_EQ(plain.wait_exit(), 0);
}

TEST(Replay, GrandchildStaysInTheProcessGroup) {
    TempDir dir;
    ChildPipe child = start(dir, R"({"events":[{"on":"start","actions":[{"type":"grandchild","pidFile":")" +
                                     dir.file("pid") + R"("}]}]})");
    // The line tells that the grandchild has been started. The pid file is read only after it, so
    // it must be complete by the time this line is written.
    auto line = child.read_line(ChildPipe::Stream::Stderr);
    ASSERT_TRUE(line.has_value());
    const std::string prefix = "qarv-replay: grandchild pid ";
    ASSERT_EQ(line->substr(0, prefix.size()), prefix);
    const pid_t pid = std::stoi(line->substr(prefix.size()));
    EXPECT_EQ(slurp(dir.file("pid")), std::to_string(pid) + "\n");
    // The server's pid is also the id of its process group, and the grandchild must not have left
    // that group.
    EXPECT_EQ(::getpgid(pid), child.pid());
    // The grandchild does not hold our pipes: the server's own exit ends its output.
    child.close_stdin();
    // A pipe reports its end only when every process has closed the writing side. If the
    // grandchild had inherited stdout, this read would go on waiting after the server's exit.
    EXPECT_EQ(child.read_to_end(), std::string());
    EXPECT_EQ(child.wait_exit(), 0);
    // Asked again after the server has gone: the pid still has its group, so a signal to the group
    // would still reach the grandchild. For a process that no longer exists getpgid returns -1.
    EXPECT_EQ(::getpgid(pid), child.pid());
}

TEST(Replay, RejectsBadFixturesClearly) {
    struct Case {
        const char* name;
        const char* fixture;
        const char* message;
    };
    // The messages are compared in part only, but where the fault has a place the path to it is
    // included, such as events[0].actions[0], counting from 0.
    const std::vector<Case> cases = {
        {"not JSON", "{", "is not valid JSON"},
        {"newer version", R"({"version":99})", "version 99 is newer than this qarv-replay"},
        {"unknown action", R"({"events":[{"on":"start","actions":[{"type":"explode"}]}]})",
         "events[0].actions[0]: unknown action type \"explode\""},
        {"reply rule without method", R"({"replies":[{"result":1}]})", "replies[0]: `method` is missing"},
        {"reply without an answer", R"({"replies":[{"method":"a"}]})", "replies[0]: a reply needs"},
        {"unknown trigger", R"({"events":[{"on":"sometime"}]})", "events[0]: unknown trigger \"sometime\""},
        {"line end without line feed", R"({"lineEnd":"\r"})", "`lineEnd` must end with a line feed"},
        {"fromRequest to a non-pointer",
         R"({"events":[{"on":"start","actions":[{"type":"notify","method":"m","fromRequest":{"/a":"b"}}]}]})",
         "`fromRequest` maps JSON pointers to JSON pointers"},
        {"fromRequest replacing the params",
         R"({"events":[{"on":"start","actions":[{"type":"notify","method":"m","fromRequest":{"":"/a"}}]}]})",
         "`fromRequest` cannot replace the whole params"},
        {"setState without a patch", R"({"events":[{"on":"start","actions":[{"type":"setState"}]}]})",
         "`patch` must be a JSON Patch"},
        {"both result and resultFromState", R"({"replies":[{"method":"a","result":1,"resultFromState":"/a"}]})",
         "give one of `result` and `resultFromState`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ChildPipe child = start(dir, c.fixture);
        // stdin stays open, so stderr can end only because the server gives up on its own, before
        // it waits for any request.
        auto err = child.read_to_end(ChildPipe::Stream::Stderr);
        ASSERT_TRUE(err.has_value());
        EXPECT_NE(err->find(c.message), std::string::npos) << *err;
        EXPECT_EQ(child.wait_exit(), 2);
    }
    TempDir dir;
    // Spawned directly, as start would write a fixture file first. A path that does not exist ends
    // with the same status as a fixture with bad content.
    ChildPipe missing = ChildPipe::spawn({.argv = {QARV_REPLAY_BIN, dir.file("absent.json")}});
    EXPECT_EQ(missing.wait_exit(), 2);
}

TEST(Replay, ExampleFixturesLoad) {
    // Each JSON file in the folder is picked up by itself, so a new example is tested without a
    // change here; files with another extension are passed over.
    for (const auto& entry : fs::directory_iterator(fs::path(QARV_FIXTURES_DIR) / "replay")) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().string());
        TempDir dir;
        // The text is copied into the temporary directory and loaded from there, with the record
        // beside the copy, so that start leaves nothing in the examples' folder.
        ChildPipe child = start(dir, slurp(entry.path().string()));
        ASSERT_TRUE(child.write(request(1, "initialize")));
        auto line = child.read_line();
        ASSERT_TRUE(line.has_value());
        // The first line of output must be the answer to initialize, so an example may not send
        // anything ahead of it.
        EXPECT_EQ(Json::parse(*line)["id"], 1);
        // Killed instead of being asked to end, so the loop goes on whatever the example has
        // planned for the end of input.
        child.kill_group(SIGKILL);
    }
}

}  // namespace
