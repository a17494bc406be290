/*
 * Checks how an approval request is read from JSON and how the user's decision is written back.
 * The decode tests go through the record decoder directly and cover defaults, nulls and array
 * forms. The repeated-key test starts from a whole JSON-RPC line, because the repeat is noticed
 * while the line is decoded and must be handed on to decode_callback as a flag. The last test
 * fixes the exact bytes of the answer for four decisions.
 */
#include "server/proto_approval.hpp"

#include <gtest/gtest.h>

#include "server/json.hpp"
#include "server/types.hpp"

namespace qarv::server::proto_approval {
namespace {

// Dereferences without a check, so callers must pass valid JSON. Bad records are fine, bad syntax
// is not.
Json parse(std::string_view text) { return *json::parse(text); }

record::Result<ApprovalCallback> decode_text(std::string_view text) {
    return record::decode<ApprovalCallback>(parse(text));
}

TEST(ApprovalRecords, DecodesWithDefaults) {
    // The input leaves out sessionId, display and requiredPermissions. The checks below expect
    // empty values for them rather than a failure.
    auto cb = decode_text(R"({"callbackId":"c1","detail":{"kind":"approval","effect":
        {"toolName":"bash","kind":"shell","input":{"command":"ls"}}}})");
    ASSERT_TRUE(cb) << cb.error().message;
    EXPECT_EQ(cb->callback_id, "c1");
    EXPECT_EQ(cb->session_id, "");
    EXPECT_EQ(cb->detail.effect.tool_name, "bash");
    EXPECT_EQ(cb->detail.effect.kind, "shell");
    EXPECT_EQ(cb->detail.effect.input, parse(R"({"command":"ls"})"));
    EXPECT_EQ(cb->detail.effect.display.status_text, "");
    EXPECT_TRUE(cb->detail.required_permissions.empty());
}

TEST(ApprovalRecords, DecodeTable) {
    struct Case {
        const char* name;
        const char* callback;
        bool ok;
    };
    // A missing key takes its default, but null in a typed field fails the callback. The effect's
    // input is the exception, since it holds arbitrary JSON, null included. Unknown keys are
    // ignored at each level. In the array form missing trailing fields are defaulted, so ["c1"]
    // passes, while one element too many fails, also inside a nested effect.
    const Case cases[] = {
        {"status text null", R"({"detail":{"effect":{"display":{"statusText":null}}}})", false},
        {"status text missing", R"({"detail":{"effect":{"display":{}}}})", true},
        {"permissions null", R"({"detail":{"requiredPermissions":null}})", false},
        {"permissions empty", R"({"detail":{"requiredPermissions":[]}})", true},
        {"permission without label", R"({"detail":{"requiredPermissions":[{}]}})", true},
        {"input null", R"({"detail":{"effect":{"input":null}}})", true},
        {"unknown objects at every level",
         R"({"x":{"a":1},"detail":{"y":{},"effect":{"z":{"b":[]},"display":{"w":{}}},
             "requiredPermissions":[{"v":{}}]}})",
         true},
        {"tool name a number", R"({"detail":{"effect":{"toolName":5}}})", false},
        {"callback id null", R"({"callbackId":null})", false},
        {"detail a string", R"({"detail":"approval"})", false},
        {"effect null", R"({"detail":{"effect":null}})", false},
        {"callback a number", "5", false},
        {"callback null", "null", false},
        {"positional, full", R"(["c1","s1",[["bash","shell",{"command":"ls"},["Running"]],[["Shell"]]]])", true},
        {"positional, short", R"(["c1"])", true},
        {"positional, one too many", R"(["c1","s1",{},"extra"])", false},
        {"positional effect too long", R"({"detail":{"effect":["t","k",null,{},1]}})", false},
    };
    for (const auto& c : cases) {
        auto cb = decode_text(c.callback);
        EXPECT_EQ(cb.has_value(), c.ok) << c.name << (cb ? "" : ": " + cb.error().message);
    }
}

TEST(ApprovalRecords, KeptValues) {
    // Input is kept as the JSON it was, so a bare number passes through. Missing input reads as
    // null, the same as an explicit null.
    auto five = decode_text(R"({"detail":{"effect":{"input":5}}})");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->detail.effect.input, Json(5));
    auto missing = decode_text(R"({"detail":{"effect":{}}})");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->detail.effect.input.is_null());

    // The nesting follows field order: callback id, session id, then a detail made of the effect
    // and the permissions. Array and object forms may be mixed, as the second permission shows by
    // being an empty object.
    auto positional = decode_text(R"(["c1","s1",[["bash","shell",{"command":"ls"},["Running"]],[["Shell"],{}]]])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->session_id, "s1");
    EXPECT_EQ(positional->detail.effect.display.status_text, "Running");
    // Stops the test on a wrong count, because the next two lines index into the vector.
    ASSERT_EQ(positional->detail.required_permissions.size(), 2u);
    EXPECT_EQ(positional->detail.required_permissions[0].label, "Shell");
    EXPECT_EQ(positional->detail.required_permissions[1].label, "");
}

// The parsed value keeps one of two repeated members, so the repeat must travel
// with the frame: a shown command could otherwise differ from the one that runs.
TEST(ApprovalRecords, RepeatedKeyAnywhereFailsTheCallback) {
    // The repeat sits at a different depth in each line: in the callback itself, inside the
    // free-form tool input, and in a permission within an array. A check limited to the typed
    // fields would miss the second.
    const char* lines[] = {
        R"({"jsonrpc":"2.0","id":7,"method":"callback/call","params":{"callback":{"callbackId":"a","callbackId":"b"}}})",
        R"({"jsonrpc":"2.0","id":7,"method":"callback/call","params":{"callback":{"callbackId":"a",
            "detail":{"kind":"approval","effect":{"input":{"command":"ls","command":"rm -rf ~"}}}}}})",
        R"({"jsonrpc":"2.0","id":7,"method":"callback/call","params":{"callback":{"detail":{"requiredPermissions":
            [{"label":"x","label":"y"}]}}}})",
    };
    for (const char* line : lines) {
        auto in = types::decode_incoming(line);
        ASSERT_TRUE(in) << line;
        EXPECT_TRUE(in->params_repeated_key) << line;
        // The same parameters are passed together with the flag. By this point the parsed value
        // looks ordinary, so the flag is what makes the callback fail.
        EXPECT_FALSE(decode_callback((*in->params)["callback"], in->params_repeated_key)) << line;
    }
    // The key callbackId occurs twice here, but in two different objects. That is not a repeat, so
    // the flag must stay false and the callback must decode.
    auto clean = types::decode_incoming(
        R"({"jsonrpc":"2.0","id":7,"method":"callback/call","params":{"callback":{"callbackId":"a"},"x":{"callbackId":"b"}}})");
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->params_repeated_key);
    EXPECT_TRUE(decode_callback((*clean->params)["callback"], clean->params_repeated_key));
}

TEST(ApprovalRecords, AnswerBytes) {
    struct Case {
        ApprovalDecisionType decision;
        const char* type;
    };
    // Pairs each decision with its spelling in the answer, so renaming an enumerator cannot
    // silently change what is sent.
    const Case cases[] = {{ApprovalDecisionType::Approve, "approve"},
                          {ApprovalDecisionType::ApproveForSession, "approve_for_session"},
                          {ApprovalDecisionType::ApprovePermanently, "approve_permanently"},
                          {ApprovalDecisionType::Deny, "deny"}};
    for (const auto& c : cases) {
        // The null "error" and "feedback" members are expected in the output and not left out. The
        // callback id goes inside the result, next to the decision, while the session id stays at
        // the top level.
        EXPECT_EQ(json::to_compact(answer_params("s-1", "cb-1", c.decision)),
                  std::string(R"({"sessionId":"s-1","result":{"callbackId":"cb-1","error":null,"output":{"type":"approval","decision":{"type":")") +
                      c.type + R"("},"feedback":null}}})");
    }
}

}  // namespace
}  // namespace qarv::server::proto_approval
