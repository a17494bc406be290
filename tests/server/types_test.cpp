/*
 * Checks both directions between the protocol types and JSON. Parameter records go through
 * encode() and are compared as compact text, so the order of members and the difference between a
 * null and an absent member count. Content blocks go through record::decode and back through
 * encode(). Last, a small record read with RecordReader shows which fault is reported when the
 * input has several, and how arrays are handled under each Positional mode.
 */
#include <gtest/gtest.h>

#include <limits>

#include "server/types.hpp"

namespace {

using namespace qarv::server::types;
namespace json = qarv::server::json;
namespace record = qarv::server::record;

TEST(EncodeParams, GoldenRecords) {
    // An AgentConfig writes the fields that were set and leaves out the rest, so a default one
    // encodes to {}. This one sets many fields at once to pin down the order in which they are
    // written.
    AgentConfig headless;
    headless.cwd = "/work/app";
    headless.agent = "reviewer";
    headless.auto_approve = true;
    headless.enabled_tools = {"read"};
    headless.disabled_tools = {"ask_user_question", "exit_plan_mode"};
    headless.max_turns = 5;
    headless.max_price = 2.5;
    headless.max_session_tokens = 100000;
    headless.headless = true;
    headless.trust_workspace = true;
    headless.workspace_roots = {"/work/lib"};
    // The worktree setting takes different types, and the type chosen decides the `kind` member:
    // WorktreeCreate writes "create" with branch and name, WorktreeAuto writes "auto".
    headless.worktree = WorktreeCreate{"feature", "wt-1"};

    AgentConfig auto_worktree;
    // Without a prompt the `prompt` member is left out, not written as null.
    auto_worktree.worktree = WorktreeAuto{};
    AgentConfig auto_prompt;
    auto_prompt.worktree = WorktreeAuto{"fix the bug"};
    AgentConfig infinite_price;
    // JSON has no infinity and no NaN. Such a price is written as null, so it stays distinct from
    // an unset price, whose member is absent.
    infinite_price.max_price = std::numeric_limits<double>::infinity();
    AgentConfig nan_price;
    nan_price.max_price = std::numeric_limits<double>::quiet_NaN();
    AgentConfig zero_price;
    // Zero is a set value and is written as 0.0. A test for truth in the encoder, in place of a
    // test for presence, would lose it.
    zero_price.max_price = 0.0;

    // Turn parameters follow another rule than AgentConfig: unset members are written as null, so
    // the bare record still has all eight members.
    TurnStartParams turn_bare;
    turn_bare.session_id = "s1";
    turn_bare.message = {ContentBlock::text("hello")};
    // Starts as a copy, so the session id and the text block stay, and the image added below
    // becomes the second block of the message.
    TurnStartParams turn_full = turn_bare;
    turn_full.idempotency_key = "k1";
    turn_full.injected = true;
    turn_full.client_user_message_id = "u1";
    turn_full.auto_title = "Title";
    turn_full.user_display_content = Json::array({"x"});
    turn_full.mention_stats = Json{{"files", 2}};
    // The image has no alternative text, which shows up as "altText":null in the output.
    turn_full.message.push_back(ContentBlock{ContentBlock::Image{"file:///tmp/a.png", "image/png", std::nullopt}});

    TurnInputEntry entry;
    // The keys are added as b, a, B and come out as B, a, b: the order is that of the byte values,
    // where capitals precede small letters, not the order of insertion.
    entry.annotations["b"] = 1;
    entry.annotations["a"] = Json::object();
    entry.annotations["B"] = nullptr;
    entry.content = {ContentBlock::text("q")};
    entry.entry_id = "e1";
    entry.role = "user";
    // Annotations and content are left empty on purpose: they are written as {} and [], not
    // omitted or null.
    TurnInputEntry bare_entry;
    bare_entry.entry_id = "e2";
    bare_entry.role = "user";

    // An interrupt has no command to name, so `command` is null along with the other unset
    // members.
    SessionShellCommandParams interrupt;
    interrupt.session_id = "s1";
    interrupt.action = ShellCommandAction::interrupt;
    // The values are given by position and must follow the declaration order of the fields. Two
    // neighbouring strings swapped by mistake would still compile.
    SessionShellCommandParams run{"s1", "ls -la", "/tmp", 30.0, "op1", ShellCommandAction::run};
    // An infinite timeout becomes null, the same text as an unset one in the interrupt case, so a
    // reader of the JSON cannot tell the two apart.
    SessionShellCommandParams endless{"s1", "yes", std::nullopt, std::numeric_limits<double>::infinity(),
                                      std::nullopt, ShellCommandAction::run};

    // Empty properties are written as {}. In the second record z is given before m and the output
    // has m first.
    TelemetryRecordParams telemetry{"s1", "ui.open", {}, true};
    TelemetryRecordParams telemetry_props{"s1", "ui.open", {{"z", 1}, {"m", "x"}}, false};

    struct Case {
        // Holds the encoded value and not the record, because the rows have different record
        // types. It also lets a row pick out one member with at().
        Json encoded;
        std::string text;
    };
    // Rules for unset members differ by type. ClientInfo leaves out `entrypoint` and `title`,
    // while NarrationSummarizeParams writes null for `error` and `messageId`. WorktreeRemoveParams
    // leaves out `force` and `inspect` when they are false, but its deleteBranch has three states:
    // unset is absent, false and true are both written. The longer texts are split into adjacent
    // raw literals, which the compiler joins with nothing between them.
    const Case cases[] = {
        {encode(AgentConfig{}), "{}"},
        {encode(auto_worktree), R"({"worktree":{"kind":"auto"}})"},
        {encode(auto_prompt), R"({"worktree":{"kind":"auto","prompt":"fix the bug"}})"},
        {encode(infinite_price), R"({"maxPrice":null})"},
        {encode(nan_price), R"({"maxPrice":null})"},
        {encode(zero_price), R"({"maxPrice":0.0})"},
        {encode(headless),
         R"({"cwd":"/work/app","agent":"reviewer","autoApprove":true,"enabledTools":["read"],)"
         R"("disabledTools":["ask_user_question","exit_plan_mode"],"maxTurns":5,"maxPrice":2.5,)"
         R"("maxSessionTokens":100000,"headless":true,"trustWorkspace":true,"workspaceRoots":["/work/lib"],)"
         R"("worktree":{"kind":"create","branch":"feature","name":"wt-1"}})"},
        {encode(SessionStartParams{headless, 200}).at("historyLimit"), "200"},
        {encode(SessionStartParams{AgentConfig{}, 200}), R"({"agentConfig":{},"historyLimit":200})"},
        {encode(InitializeParams{{"qarv_programmatic", "programmatic", "2.26.0", "Qarv programmatic CLI", "kitty"},
                                 {{"approval", "user_input"}, {}, {}}}),
         R"({"clientInfo":{"name":"qarv_programmatic","entrypoint":"programmatic","version":"2.26.0",)"
         R"("title":"Qarv programmatic CLI","terminalEmulator":"kitty"},"capabilities":{"callbackKinds":)"
         R"(["approval","user_input"],"clientTools":[],"disabledNotifications":[]}})"},
        {encode(ClientInfo{"qarv_rs", std::nullopt, "2.26.0", std::nullopt, "xterm"}),
         R"({"name":"qarv_rs","version":"2.26.0","terminalEmulator":"xterm"})"},
        {encode(RuntimeReadParams{"s1"}), R"({"sessionId":"s1"})"},
        {encode(turn_bare),
         R"({"idempotencyKey":null,"sessionId":"s1","message":[{"type":"text","text":"hello"}],"injected":false,)"
         R"("clientUserMessageId":null,"autoTitle":null,"userDisplayContent":null,"mentionStats":null})"},
        {encode(turn_full),
         R"({"idempotencyKey":"k1","sessionId":"s1","message":[{"type":"text","text":"hello"},)"
         R"({"type":"image","uri":"file:///tmp/a.png","mediaType":"image/png","altText":null}],"injected":true,)"
         R"("clientUserMessageId":"u1","autoTitle":"Title","userDisplayContent":["x"],"mentionStats":{"files":2}})"},
        {encode(TurnEnqueueParams{"k2", "s1", {entry}}),
         R"({"idempotencyKey":"k2","sessionId":"s1","entries":[{"annotations":{"B":null,"a":{},"b":1},)"
         R"("content":[{"type":"text","text":"q"}],"entryId":"e1","role":"user"}]})"},
        {encode(TurnQueueReplaceParams{"k3", "s1", "q1", {bare_entry}}),
         R"({"idempotencyKey":"k3","sessionId":"s1","queueItemId":"q1","entries":[{"annotations":{},)"
         R"("content":[],"entryId":"e2","role":"user"}]})"},
        {encode(TurnQueueRemoveParams{"s1", "q1"}), R"({"sessionId":"s1","queueItemId":"q1"})"},
        {encode(TurnQueueSteerParams{"s1", "q1", "t1"}), R"({"sessionId":"s1","queueItemId":"q1","expectedTurnId":"t1"})"},
        {encode(TurnInterruptParams{"s1", "t1"}), R"({"sessionId":"s1","expectedTurnId":"t1"})"},
        {encode(interrupt),
         R"({"sessionId":"s1","command":null,"cwd":null,"timeoutSeconds":null,"operationId":null,"action":"interrupt"})"},
        {encode(run),
         R"({"sessionId":"s1","command":"ls -la","cwd":"/tmp","timeoutSeconds":30.0,"operationId":"op1","action":"run"})"},
        {encode(endless).at("timeoutSeconds"), "null"},
        {encode(FeedbackShouldShowParams{"s1", 3}), R"({"sessionId":"s1","pendingUserMessages":3})"},
        {encode(FeedbackRecordParams{"s1", FeedbackAction::asked}), R"({"sessionId":"s1","action":"asked"})"},
        {encode(FeedbackRecordParams{"s1", FeedbackAction::given}), R"({"sessionId":"s1","action":"given"})"},
        {encode(FeedbackRecordParams{"s1", FeedbackAction::snoozed}), R"({"sessionId":"s1","action":"snoozed"})"},
        {encode(telemetry), R"({"sessionId":"s1","name":"ui.open","properties":{},"correlateLastRequest":true})"},
        {encode(telemetry_props),
         R"({"sessionId":"s1","name":"ui.open","properties":{"m":"x","z":1},"correlateLastRequest":false})"},
        {encode(NarrationSummarizeParams{"s1", "hi", "hello", std::nullopt, std::nullopt}),
         R"({"sessionId":"s1","userMessage":"hi","assistantText":"hello","error":null,"messageId":null})"},
        {encode(NarrationSummarizeParams{"s1", "hi", "", "timeout", "m1"}),
         R"({"sessionId":"s1","userMessage":"hi","assistantText":"","error":"timeout","messageId":"m1"})"},
        {encode(WorktreeRemoveParams{"/w", false, std::nullopt, false}), R"({"cwd":"/w"})"},
        {encode(WorktreeRemoveParams{"/w", false, false, false}), R"({"cwd":"/w","deleteBranch":false})"},
        {encode(WorktreeRemoveParams{"/w", true, true, true}), R"({"cwd":"/w","force":true,"deleteBranch":true,"inspect":true})"},
    };
    // Text is compared, not JSON values, because two objects with the same members in another
    // order could compare equal as values.
    for (const auto& c : cases) EXPECT_EQ(json::to_compact(c.encoded), c.text);
}

TEST(DecodeContentBlock, FormsAndErrors) {
    using Text = ContentBlock::Text;
    using Image = ContentBlock::Image;
    struct Case {
        std::string input;
        // Without a block the row expects decoding to fail with the text in `error`. With one,
        // `error` is not looked at.
        std::optional<ContentBlock> block;
        std::string error;
    };
    // `type` may stand after the other members and unknown members are ignored. A null counts as
    // absent for the optional mediaType, but is a type error for the required text. A wrong tag is
    // told apart by its kind: "video" is an unknown variant, 5 is not a variant identifier at all,
    // and {"uri":"u"} lacks the tag.
    const Case cases[] = {
        {R"({"type":"text","text":"hi"})", ContentBlock{Text{"hi"}}, ""},
        {R"({"type":"text","text":"hi","extra":1})", ContentBlock{Text{"hi"}}, ""},
        {R"({"text":"hi","type":"text"})", ContentBlock{Text{"hi"}}, ""},
        {R"({"type":"image","uri":"file:///a.png"})", ContentBlock{Image{"file:///a.png", std::nullopt, std::nullopt}}, ""},
        {R"({"uri":"u","type":"image","mediaType":null})", ContentBlock{Image{"u", std::nullopt, std::nullopt}}, ""},
        {R"({"type":"image","uri":"u","mediaType":"image/png","altText":"shot"})",
         ContentBlock{Image{"u", "image/png", "shot"}}, ""},
        {R"({"type":"image"})", std::nullopt, "missing field `uri`"},
        {R"({"type":"text"})", std::nullopt, "missing field `text`"},
        {R"({"type":"text","text":null})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"type":"image","uri":"u","altText":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"({"type":"video","uri":"u"})", std::nullopt, "unknown variant `video`, expected `text` or `image`"},
        {R"({"uri":"u"})", std::nullopt, "missing field `type`"},
        {R"({"type":5})", std::nullopt, "invalid type: integer `5`, expected variant identifier"},
        {R"("text")", std::nullopt, "invalid type: string \"text\", expected internally tagged enum ContentBlock"},
        {R"(null)", std::nullopt, "invalid type: null, expected internally tagged enum ContentBlock"},
    };
    for (const auto& c : cases) {
        auto decoded = record::decode<ContentBlock>(Json::parse(c.input));
        if (c.block) {
            // Stops the test here on a failure, since the next lines read the decoded value.
            ASSERT_TRUE(decoded) << c.input << ": " << decoded.error().message;
            EXPECT_EQ(*decoded, *c.block) << c.input;
            // Encoding must put `type` first wherever the input had it. Position 0 is the opening
            // brace, so the quoted name has to be found at 1.
            EXPECT_EQ(json::to_compact(encode(*decoded)).find("\"type\""), 1u);
        } else {
            ASSERT_FALSE(decoded) << c.input;
            EXPECT_EQ(decoded.error().message, c.error) << c.input;
        }
    }
}

// A record of every field kind, to show the reader's choice among several faults.
struct Probe {
    std::uint64_t count = 0;
    std::string name;
    // May be missing or null, and both leave it without a value.
    std::optional<std::uint32_t> limit;
    // May be missing, which gives an empty list, but an explicit null is refused.
    std::vector<std::string> tags;
    bool flag = false;
    // Lets the test compare a whole decoded record in one expectation.
    bool operator==(const Probe&) const = default;
};

// Reads all the fields and asks for the outcome once, at the end. The reads hand back plain values
// even when the input is faulty, so nothing in `p` may be relied on before finish(), which returns
// either the record or the error.
record::Result<Probe> decode_probe(const Json& v, record::Positional positional) {
    record::RecordReader r(v, "Probe", positional);
    Probe p;
    // The order of these reads is also the meaning of the positions in an array: [1,"n"] sets
    // count and name. Moving a read changes what the array form accepts.
    p.count = r.required<std::uint64_t>("count");
    p.name = r.required<std::string>("name");
    p.limit = r.optional<std::uint32_t>("limit");
    p.tags = r.defaulted<std::vector<std::string>>("tags");
    p.flag = r.defaulted<bool>("flag", false);
    return r.finish(std::move(p));
}

TEST(RecordReaderTest, ReportsTheDecidingFault) {
    using P = record::Positional;
    struct Case {
        std::string input;
        // Matters when the input is an array. `defaults` lets trailing elements with defaults be
        // missing, `exact` wants all five, and `refused` rejects the sequence as a wrong type.
        P positional;
        std::string outcome;  // "ok" or the error text
    };
    // Among bad values the first in the input decides, not the first one read: with flag 1 before
    // count -1 the error is about the flag, and the other way round about the count. A bad value
    // also wins over a missing field, as {"tags":null} shows, where count and name are absent too.
    // In arrays ["x"] fails on the type of its first element before its length is considered,
    // while [1] is too short because name has no default.
    const Case cases[] = {
        {R"({"count":1,"name":"n","unknown":{"x":[]}})", P::defaults, "ok"},
        {R"({})", P::defaults, "missing field `count`"},
        {R"({"count":1})", P::defaults, "missing field `name`"},
        {R"({"flag":1,"count":-1})", P::defaults, "invalid type: integer `1`, expected a boolean"},
        {R"({"count":-1,"flag":1})", P::defaults, "invalid value: integer `-1`, expected u64"},
        {R"({"tags":null})", P::defaults, "invalid type: null, expected a sequence"},
        {R"({"count":1,"name":"n","tags":["a",2]})", P::defaults, "invalid type: integer `2`, expected a string"},
        {R"({"count":1,"name":"n","limit":4294967296})", P::defaults, "invalid value: integer `4294967296`, expected u32"},
        {R"({"count":1,"name":"n","limit":null})", P::defaults, "ok"},
        {R"({"count":7.0,"name":"n"})", P::defaults, "invalid type: floating point `7.0`, expected u64"},
        {R"([1,"n"])", P::defaults, "ok"},
        {R"([1,"n",null,[],true])", P::defaults, "ok"},
        {R"([1])", P::defaults, "invalid length 1, expected struct Probe with 5 elements"},
        {R"([])", P::defaults, "invalid length 0, expected struct Probe with 5 elements"},
        {R"([1,"n",null,[],true,0])", P::defaults, "invalid length 6, expected fewer elements in array"},
        {R"(["x"])", P::defaults, "invalid type: string \"x\", expected u64"},
        {R"([1,"n"])", P::exact, "invalid length 2, expected struct Probe with 5 elements"},
        {R"([1,"n",null,[],true])", P::exact, "ok"},
        {R"([1,"n"])", P::refused, "invalid type: sequence, expected struct Probe"},
        {R"("probe")", P::defaults, "invalid type: string \"probe\", expected struct Probe"},
        {R"(true)", P::defaults, "invalid type: boolean `true`, expected struct Probe"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_probe(Json::parse(c.input), c.positional);
        EXPECT_EQ(decoded ? std::string("ok") : decoded.error().message, c.outcome) << c.input;
    }
    // The members stand in the reverse of the reading order, and count is the largest u64, so this
    // shows lookup by name and no loss of precision.
    auto full = decode_probe(Json::parse(R"({"flag":true,"tags":["t"],"limit":9,"name":"n","count":18446744073709551615})"),
                             P::defaults);
    ASSERT_TRUE(full);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(*full, (Probe{18446744073709551615ull, "n", 9u, {"t"}, true}));
}

}  // namespace
