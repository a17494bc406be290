// The real `qarv mcp` against qarv-replay: exit status, standard output and
// standard error byte for byte, and every line the replay server received.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using qarv::test::ChildPipe;
using namespace std::chrono_literals;

// Each non-empty line is parsed as a JSON document of its own. A file that can't be opened gives
// an empty list, because the first getline fails, while a malformed line throws and so fails the
// test. Json keeps members in the order received, which lets the tests compare dump() output byte
// for byte.
std::vector<Json> read_lines(const std::filesystem::path& path) {
    std::vector<Json> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(Json::parse(line));
    return lines;
}

struct McpOutcome {
    // An empty status compares unequal to any number, so a run without an exit status fails the
    // EXPECT_EQ on it.
    std::optional<int> status;
    std::string out;
    std::string err;
    std::vector<Json> record;   // every line qarv sent to the app-server
    std::vector<Json> opened;   // every URL handed to the opener

    // A line without "method" is an answer qarv gave to the server and is listed as "<reply>".
    // Comparing the whole list therefore also catches stray answers, repeated requests and a
    // changed order.
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& line : record) names.push_back(line.value("method", "<reply>"));
        return names;
    }
};

// One `qarv mcp ...` run; "@DIR@" in the fixture stands for the scratch folder.
class McpRun {
public:
    // The scratch folder serves as workspace, as the target of "@DIR@" and as the home of
    // actions.jsonl, the log from which finish() takes the opened URLs.
    McpRun(std::string fixture, std::vector<std::string> args)
        : session_({.fixture = with_dir(std::move(fixture)),
                    .env = {{"QARV_E2E_ACTION_LOG", (scratch_.path() / "actions.jsonl").native()}},
                    .args = mcp_args(std::move(args)),
                    .workspace = scratch_.path(),
                    .replay_program = true,
                    .pipes = true}) {}

    ChildPipe& child() { return session_.child(); }
    std::filesystem::path file(const std::string& name) const { return scratch_.path() / name; }

    // Reads the whole file afresh every 20 ms for up to 10 s. A file that doesn't exist yet reads
    // as empty text, so waiting may begin before its writer has started. The needle can match in a
    // line still being written; pass one that ends with what must be complete.
    bool wait_for_file(const std::string& name, const std::string& needle) const {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            std::ifstream in(file(name));
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Call once, after any signal or wait the test needs. The two streams are read to their end
    // first, then the exit is awaited, and the record and opener log are read last, when qarv has
    // normally stopped adding to them. A stream that doesn't end within 20 s yields a marker text,
    // so the comparison fails with a readable reason instead of hanging.
    McpOutcome finish() {
        McpOutcome o;
        o.out = child().read_to_end(ChildPipe::Stream::Stdout, 20s).value_or("<stdout did not end>");
        o.err = child().read_to_end(ChildPipe::Stream::Stderr, 20s).value_or("<stderr did not end>");
        o.status = session_.wait_exit(20s);
        o.record = read_lines(session_.record());
        o.opened = read_lines(file("actions.jsonl"));
        return o;
    }

private:
    // Replaces every "@DIR@", 5 characters long, searching from the start again after each
    // replacement. The scratch path must not contain the token itself, or the loop would not end.
    std::string with_dir(std::string text) const {
        for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, scratch_.path().native());
        return text;
    }
    // Puts the subcommand first: {"remove", "x"} becomes {"mcp", "remove", "x"}.
    static std::vector<std::string> mcp_args(std::vector<std::string> args) {
        args.insert(args.begin(), "mcp");
        return args;
    }

    // Must stay declared before session_: members are initialised in declaration order, and the
    // initialiser of session_ already uses this path, directly and through with_dir(). Destruction
    // runs the other way, so the session goes before the folder object.
    qarv::test::ScratchDir scratch_;
    qarv::test::QarvSession session_;
};

// For tests that need only the outcome. The McpRun is gone on return, so a test that signals the
// child or looks into the scratch folder keeps its own.
McpOutcome run_mcp(const std::string& fixture, std::vector<std::string> args) {
    McpRun run(fixture, std::move(args));
    return run.finish();
}

// Whether the pid written to `path` names no process any more (waits up to 3 s).
bool process_gone(const std::filesystem::path& path) { return qarv::test::pid_file_process_gone(path, 3s); }

TEST(McpCommandE2E, AddWithoutLogin) {
    // The eof event leaves a mark: the replay saw its input end.
    McpRun run(R"({
      "replies": [{"method": "mcp_catalog/add", "result": {"name": "My Srv", "created": true}}],
      "events": [{"on": "eof", "actions": [{"type": "grandchild", "argv": ["true"], "pidFile": "@DIR@/eof.pid"}]}]
    })", {"add", "https://srv.test/mcp", "--name", "My Srv", "--scope", "a", "--scope", "b", "--no-login"});
    McpOutcome o = run.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Added MCP server `My Srv`.\nRun `/mcp login My Srv` to authenticate.\n");
    EXPECT_EQ(o.err, "");
    // The exact list also shows that --no-login kept "mcp_catalog/login" from being sent.
    ASSERT_EQ(o.methods(), (std::vector<std::string>{"initialize", "initialized", "mcp_catalog/add"}));
    Json init = o.record[0]["params"];
    // The test doesn't fix this value, so it checks only the type and then erases the member from
    // a copy; the rest can be compared byte for byte.
    ASSERT_TRUE(init["clientInfo"]["terminalEmulator"].is_string());
    init["clientInfo"].erase("terminalEmulator");
    EXPECT_EQ(init.dump(),
              R"({"clientInfo":{"name":"qarv_mcp","entrypoint":"cli","version":"2.26.0"},)"
              R"("capabilities":{"callbackKinds":[],"clientTools":[],"disabledNotifications":[]}})");
    // The erased copy can't show where the member stood, so its place as the last one is checked
    // on the untouched record.
    EXPECT_EQ(std::prev(o.record[0]["params"]["clientInfo"].end()).key(), "terminalEmulator");
    EXPECT_EQ(o.record[1].dump(), R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    EXPECT_EQ(o.record[2]["params"].dump(),
              R"({"url":"https://srv.test/mcp","name":"My Srv","scopes":["a","b"],)"
              R"("transport":"streamable-http","allowInsecureHttp":false})");
    EXPECT_TRUE(std::filesystem::exists(run.file("eof.pid")));
}

// Seven notifications precede the login reply, and one more comes before "initialize" is answered.
// The early one, the one without "url", the one with a number as "url" and the one under another
// method leave no trace in the output. The fixture's "match" on srv.test ties the login to the
// name that the add reply returned.
TEST(McpCommandE2E, LoginShowsAndOpensOnlyTheUrlsAnnouncedWhileItIsPending) {
    McpRun run(R"({
      "replies": [
        {"method": "initialize", "before": [
           {"type": "notify", "method": "mcp_catalog/authUrl", "params": {"url": "https://early.test/"}}],
         "result": {"serverInfo": {"name": "qarv-replay"}, "capabilities": {}}},
        {"method": "mcp_catalog/add", "match": {"name": null},
         "result": {"name": "srv.test", "created": false}},
        {"method": "mcp_catalog/login", "match": {"name": "srv.test"}, "delayMs": 1500, "before": [
           {"type": "notify", "method": "mcp_catalog/authUrl", "params": {"uri": "https://nourl.test/"}},
           {"type": "notify", "method": "mcp_catalog/authUrl", "params": {"url": 5}},
           {"type": "notify", "method": "mcp_catalog/other", "params": {"url": "https://other.test/"}},
           {"type": "notify", "method": "mcp_catalog/authUrl", "params": {"url": "https://auth.test/a?x=1"}},
           {"type": "notify", "method": "mcp_catalog/authUrl", "params": {"url": "HTTPS://auth.test/b"}},
           {"type": "notify", "method": "mcp_catalog/authUrl", "params": {"url": "file:///etc/passwd"}},
           {"type": "notify", "method": "mcp_catalog/authUrl", "params": {"url": "https://auth.test/\u001b[2J"}}],
         "result": {}}
      ]
    })", {"add", "https://srv.test/mcp", "--transport", "http", "--allow-insecure-http"});
    McpOutcome o = run.finish();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "MCP server `srv.test` is already configured.\n"
              "Open this URL in your browser:\n\n  https://auth.test/a?x=1\n"
              "Open this URL in your browser:\n\n  HTTPS://auth.test/b\n"
              "Open this URL in your browser:\n\n  file:///etc/passwd\n"
              "Open this URL in your browser:\n\n  https://auth.test/\\u{1b}[2J\n"
              "OAuth login completed.\n");
    EXPECT_EQ(o.err, "");
    // Only the http(s) URLs without control characters reach the opener. The upper-case scheme is
    // accepted and passed on unchanged.
    ASSERT_EQ(o.opened.size(), 2u);
    EXPECT_EQ(o.opened[0].dump(), R"({"kind":"open_url","url":"https://auth.test/a?x=1"})");
    EXPECT_EQ(o.opened[1].dump(), R"({"kind":"open_url","url":"HTTPS://auth.test/b"})");
    ASSERT_EQ(o.methods(),
              (std::vector<std::string>{"initialize", "initialized", "mcp_catalog/add", "mcp_catalog/login"}));
    // Without --name and --scope the request still carries both members, as null and an empty
    // array.
    EXPECT_EQ(o.record[2]["params"].dump(),
              R"({"url":"https://srv.test/mcp","name":null,"scopes":[],"transport":"http","allowInsecureHttp":true})");
    EXPECT_EQ(o.record[3]["params"].dump(), R"({"name":"srv.test"})");
}

// Only the JSON value true counts as removed. The text "true" or a result that isn't an object
// reads as "not configured" and still exits with 0; an error reply or a server that exits gives
// status 1 and leaves standard output empty.
TEST(McpCommandE2E, RemoveOutcomes) {
    struct {
        const char* what;
        std::string reply;  // the reply rule's members
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"removed", R"("result": {"removed": true})", 0, "Removed MCP server `x`.\n", ""},
        {"not removed", R"("result": {"removed": false})", 0,
         "MCP server `x` is not configured in the user config.\n", ""},
        {"removed as text", R"("result": {"removed": "true"})", 0,
         "MCP server `x` is not configured in the user config.\n", ""},
        {"not an object", R"("result": [true])", 0, "MCP server `x` is not configured in the user config.\n", ""},
        {"error reply", R"("error": {"code": -32000, "message": "boom"})", 1, "",
         "qarv mcp: mcp_catalog/remove failed: [-32000] boom\n"},
        {"server exits", R"("noReply": true, "before": [{"type": "exit", "status": 3}])", 1, "",
         "qarv mcp: mcp_catalog/remove failed: app-server closed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // c.reply is spliced in after the "match" member, so it holds bare members without outer
        // braces; the closing text then ends the rule, the array and the fixture.
        McpOutcome o = run_mcp(R"({"replies": [{"method": "mcp_catalog/remove", "match": {"name": "x"}, )" + c.reply +
                                "}]}",
                            {"remove", "x"});
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        // Holds for the failing cases too: the request went out once and was not repeated.
        EXPECT_EQ(o.methods(), (std::vector<std::string>{"initialize", "initialized", "mcp_catalog/remove"}));
    }
}

TEST(McpCommandE2E, AddFailuresAndAppServerText) {
    struct {
        const char* what;
        std::string result;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"no saved name", "{}", 1, "", "qarv mcp: mcp_catalog/add response missing server name\n"},
        {"name not a string", R"({"name": 7, "created": true})", 1, "",
         "qarv mcp: mcp_catalog/add response missing server name\n"},
        {"controls made visible", R"({"name": "a\u001bb\u009bc\u007f", "created": true})", 0,
         "Added MCP server `a\\u{1b}b\\u{9b}c\\u{7f}`.\nRun `/mcp login a\\u{1b}b\\u{9b}c\\u{7f}` to authenticate.\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        McpOutcome o = run_mcp(R"({"replies": [{"method": "mcp_catalog/add", "result": )" + c.result + "}]}",
                            {"add", "https://srv.test/mcp", "--no-login"});
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// The callback arrives while the add request is still pending. qarv answers it in two steps, a
// reply under the callback's id 77 that accepts it and then a "callback/result" request carrying
// the denial, and the add still completes normally.
TEST(McpCommandE2E, CallbacksAreDeniedByTheClient) {
    McpOutcome o = run_mcp(R"({
      "replies": [{"method": "mcp_catalog/add", "delayMs": 1000, "before": [
         {"type": "callback", "id": 77, "callbackId": "cb-1", "kind": "approval", "sessionId": "s-1",
          "detail": {"toolName": "shell"}}],
        "result": {"name": "srv", "created": true}}]
    })", {"add", "https://srv.test/mcp", "--no-login"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Added MCP server `srv`.\nRun `/mcp login srv` to authenticate.\n");
    const Json* denial = nullptr;
    bool accepted = false;
    for (const auto& line : o.record) {
        // The null default covers lines without an id. Asking for "result" as well keeps out a
        // request of qarv's own that happened to have the number 77.
        if (line.value("id", Json()) == 77 && line.contains("result"))
            accepted = line["result"] == Json::parse(R"({"callbackId":"cb-1","accepted":true})");
        if (line.value("method", "") == "callback/result") denial = &line;
    }
    EXPECT_TRUE(accepted);
    // Has to stop the test here, since the next check dereferences the pointer.
    ASSERT_NE(denial, nullptr);
    EXPECT_EQ((*denial)["params"].dump(),
              R"({"sessionId":"s-1","result":{"callbackId":"cb-1","output":{"type":"approval",)"
              R"("decision":{"type":"deny"},"feedback":null}}})");
}

TEST(McpCommandE2E, InterruptDuringLoginStopsTheAppServer) {
    // The app-server ignores the end of its input and leaves a process in its group.
    McpRun run(R"({
      "ignoreEof": true,
      "events": [{"on": "start", "actions": [{"type": "grandchild", "pidFile": "@DIR@/grandchild.pid"}]}],
      "replies": [
        {"method": "mcp_catalog/add", "result": {"name": "srv", "created": true}},
        {"method": "mcp_catalog/login", "noReply": true}]
    })", {"add", "https://srv.test/mcp"});
    // The signal must land while the login is pending, which "noReply" keeps open without end.
    // Sent earlier, it could come before the "Added" line expected below.
    ASSERT_TRUE(run.wait_for_file("record.jsonl", "\"mcp_catalog/login\""));
    // The newline shows that the pid has been written in full, so the last check doesn't read half
    // a number.
    ASSERT_TRUE(run.wait_for_file("grandchild.pid", "\n"));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(run.child().pid(), SIGINT), 0);
    McpOutcome o = run.finish();
    // The time covers the signal, both streams ending and the exit. As the app-server ignores the
    // end of its input, closing that input alone would not stop it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Added MCP server `srv`.\n");
    EXPECT_EQ(o.err, "qarv mcp: interrupted\n");
    // The process left in the app-server's group has to go as well, not just the app-server
    // itself.
    EXPECT_TRUE(process_gone(run.file("grandchild.pid")));
}

}  // namespace
