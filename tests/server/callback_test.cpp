/*
 * Checks how the client answers requests that the server sends to it, and which of them reach the
 * notification stream. Each case has a scripted server send one request followed by an `end`
 * notification, then compares two records: the notifications delivered, joined into one string,
 * and the lines the client wrote back. A closing ping makes sure the answers have been recorded
 * before they are compared.
 */
#include <gtest/gtest.h>

#include "support/replay_client.hpp"

namespace qarv::server::process::testing {
namespace {

struct CallbackCase {
    // Also the suffix of the generated test's name, so it must be unique and made of letters,
    // digits and underscores only.
    const char* name;
    const char* request;  // the server request's method and params, {"method":..,"params":..}
    bool deny;
    // Used in a denial only when the callback brings no session of its own: "s-1" wins over
    // "act-1", while an empty or absent id gives "act-1", or "" when there is no active session
    // either.
    std::optional<std::string> active_session;
    bool denial_rejected;                // callback/result answered with an error
    // Compared line by line in order, so the acceptance must come before any denial.
    std::vector<std::string> wire;       // what we wrote in answer
    const char* delivered;               // notifications, up to the fixture's "end" and after
};

class CallbackTest : public ReplayClientTest, public ::testing::WithParamInterface<CallbackCase> {};

// Leaves out null params, so a bare notification shows as its method alone, such as "end".
std::string show(const Notification& n) {
    return n.params.is_null() ? n.method : n.method + " " + json::to_compact(n.params);
}

// Collects up to and including `end`. It also stops when the channel closes, so a client that
// quits early gives a failed comparison and not an endless wait. The receiver is held by reference
// and must outlive the coroutine.
asio::awaitable<std::vector<Notification>> until_end(rt::Receiver<Notification>& rx) {
    std::vector<Notification> seen;
    for (;;) {
        auto n = co_await rx.recv();
        if (!n) break;
        seen.push_back(std::move(*n));
        // Looks at the stored copy, as `n` has just been moved from.
        if (seen.back().method == "end") break;
    }
    co_return seen;
}

TEST_P(CallbackTest, AnsweredAndDelivered) {
    const CallbackCase& c = GetParam();
    Json req = Json::parse(c.request);
    // The id 7 comes back in each expected answer to this request.
    Json action{{"type", "request"}, {"id", 7}, {"method", req["method"]}, {"params", req["params"]}};
    Json fixture = on_start(Json::array({action, Json{{"type", "notify"}, {"method", "end"}}}));
    fixture["replies"] = Json::array({Json{{"method", "ping"}, {"result", Json::object()}}});
    // Makes the server refuse the denial, which the client then reports as a notification of its
    // own.
    if (c.denial_rejected)
        fixture["replies"].push_back(Json::parse(
            R"({"method":"callback/result","error":{"code":"bad","message":"nope"}})"));
    auto s = start(fixture);
    s.client->set_deny_callbacks(c.deny);
    s.client->set_active_session(c.active_session);

    auto notes = run(until_end(s.notifications));
    // The ping goes out after our answers, so its reply means they have all arrived.
    run(s.client->request("ping", Json::object()));
    while (auto n = s.notifications.try_recv()) notes.push_back(std::move(*n));

    // The part drained after the ping matters for the rejected denial: its failure notice comes
    // after `end`, because the client must first send the denial and get the error back.
    std::string delivered;
    for (const auto& n : notes) delivered += (delivered.empty() ? "" : " | ") + show(n);
    EXPECT_EQ(delivered, c.delivered);
    auto wire = recorded();
    // Has to hold before `pop_back`, which is undefined on an empty vector.
    ASSERT_FALSE(wire.empty());
    wire.pop_back();  // the ping
    EXPECT_EQ(wire, c.wire);
}

// Sent for any well-formed callback, whether it is then forwarded, denied or of a kind that is not
// handled.
const char* kAccept = R"({"jsonrpc":"2.0","id":7,"result":{"callbackId":"cb-1","accepted":true}})";
// A request of the client's own, hence id 1 and not 7: the acceptance answers the server's call,
// and the decision follows separately.
const std::string kApprovalDenial =
    R"({"jsonrpc":"2.0","id":1,"method":"callback/result","params":{"sessionId":"s-1","result":{"callbackId":"cb-1","output":{"type":"approval","decision":{"type":"deny"},"feedback":null}}}})";

// Approvals and user input are forwarded with their params unchanged, or, when denying, answered
// on the spot and not delivered. Another kind, such as "survey", is accepted but neither delivered
// nor answered. A callback id that is not a string, or a missing kind, gets the JSON-RPC error
// -32602 in place of the acceptance, and an unknown method gets -32601; neither is followed by a
// denial, even with `deny` set.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackTest,
    ::testing::Values(
        CallbackCase{"approval_forwarded",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","sessionId":"s-1","detail":{"kind":"approval","tool":"sh"}}}})",
                     false, std::nullopt, false, {kAccept},
                     R"(callback/call {"callback":{"callbackId":"cb-1","sessionId":"s-1","detail":{"kind":"approval","tool":"sh"}}} | end)"},
        CallbackCase{"user_input_forwarded",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","detail":{"kind":"user_input"}},"extra":1}})",
                     false, std::nullopt, false, {kAccept},
                     R"(callback/call {"callback":{"callbackId":"cb-1","detail":{"kind":"user_input"}},"extra":1} | end)"},
        CallbackCase{"approval_denied",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","sessionId":"s-1","detail":{"kind":"approval"}}}})",
                     true, "act-1", false, {kAccept, kApprovalDenial}, "end"},
        CallbackCase{"user_input_denied_in_active_session",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","sessionId":"","detail":{"kind":"user_input"}}}})",
                     true, "act-1", false,
                     {kAccept,
                      R"({"jsonrpc":"2.0","id":1,"method":"callback/result","params":{"sessionId":"act-1","result":{"callbackId":"cb-1","output":{"type":"user_input","result":{"answers":[],"cancelled":true}}}}})"},
                     "end"},
        CallbackCase{"denied_without_any_session",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","detail":{"kind":"approval"}}}})",
                     true, std::nullopt, false,
                     {kAccept,
                      R"({"jsonrpc":"2.0","id":1,"method":"callback/result","params":{"sessionId":"","result":{"callbackId":"cb-1","output":{"type":"approval","decision":{"type":"deny"},"feedback":null}}}})"},
                     "end"},
        CallbackCase{"denial_rejected",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","sessionId":"s-1","detail":{"kind":"approval"}}}})",
                     true, std::nullopt, true, {kAccept, kApprovalDenial},
                     R"(end | __callback_result_failed "[bad] nope")"},
        CallbackCase{"other_kind_not_denied",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","detail":{"kind":"survey"}}}})",
                     false, std::nullopt, false, {kAccept}, "end"},
        CallbackCase{"other_kind_denied",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","detail":{"kind":"survey"}}}})",
                     true, std::nullopt, false, {kAccept}, "end"},
        CallbackCase{"callback_id_not_a_string",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":5,"detail":{"kind":"approval"}}}})",
                     true, std::nullopt, false,
                     {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params"}})"}, "end"},
        CallbackCase{"kind_missing",
                     R"({"method":"callback/call","params":{"callback":{"callbackId":"cb-1","detail":{}}}})", false,
                     std::nullopt, false,
                     {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params"}})"}, "end"},
        CallbackCase{"unsupported_method", R"({"method":"fs/read","params":{}})", true, std::nullopt, false,
                     {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})"}, "end"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qarv::server::process::testing
