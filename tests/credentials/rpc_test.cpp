// The setup calls: their records, and what goes over the wire to qarv-replay.
#include "credentials/auth/rpc.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include "rt/time.hpp"
#include "support/replay_client.hpp"

namespace qarv::credentials::auth::rpc {
namespace {

using server::json::to_compact;
using server::process::testing::ReplayClientTest;

// The base reply for the decoding and wire tests. It leaves out apiKeyEnvVar, the browser sign-in
// fields and enableSystemTrustStore, so decoding it also shows their defaults.
const char* kStatus = R"({"provider":{"name":"zorvane","apiBase":"https://api.example/v1"},"consoleBaseUrl":"https://c",)"
                      R"("qarvBaseUrl":"https://q","theme":"dark","supportsBrowserSignIn":true,"hasApiKey":false})";

// Compares compact text, so field order and presence count too. Absent optionals are left out of
// StatusParams and SubmitChoices, whereas ProviderView writes an absent browserAuthBaseUrl as
// null.
TEST(SetupRecords, Encode) {
    ProviderView p{"zorvane", "https://api.example/v1", "", std::nullopt, "https://c/api", false};
    const std::pair<Json, const char*> cases[] = {
        {encode(StatusParams{}), "{}"},
        {encode(StatusParams{"zorvane"}), R"({"provider":"zorvane"})"},
        {encode(p), R"({"name":"zorvane","apiBase":"https://api.example/v1","apiKeyEnvVar":"",)"
                     R"("browserAuthBaseUrl":null,"browserAuthApiBaseUrl":"https://c/api",)"
                     R"("browserAuthAllowOriginRewrite":false})"},
        {encode(StoreCredential{"zorvane", "sk", true}), R"({"provider":"zorvane","apiKey":"sk","customDomain":true})"},
        {encode(SubmitChoices{}), "{}"},
        {encode(SubmitChoices{std::nullopt, "https://c", "https://q", std::nullopt}),
         R"({"consoleBaseUrl":"https://c","qarvBaseUrl":"https://q"})"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(to_compact(value), text);
    // Decoding what was encoded gives the same provider.
    EXPECT_EQ(server::record::decode<ProviderView>(encode(p)), p);
}

TEST(SetupRecords, Decode) {
    // Decodes the base reply with a JSON merge patch applied. In such a patch null removes a field
    // instead of setting it to null, and nested objects are merged, so a patch to one provider
    // field keeps the others.
    auto status = [](const std::string& patch) {
        Json v = Json::parse(kStatus);
        v.merge_patch(Json::parse(patch));
        return server::record::decode<SetupStatus>(v);
    };
    auto ok = status("{}");
    // Fatal, because the result is dereferenced from here on.
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_FALSE(ok->enable_system_trust_store);
    EXPECT_EQ(ok->provider.api_key_env_var, "");
    EXPECT_EQ(ok->provider.browser_auth_base_url, std::nullopt);
    EXPECT_TRUE(status(R"({"enableSystemTrustStore":true})")->enable_system_trust_store);
    EXPECT_EQ(status(R"({"provider":{"browserAuthBaseUrl":"https://b"}})")->provider.browser_auth_base_url, "https://b");
    // Three of these patches remove a required field and two give a field the wrong type. The last
    // one shows that an optional field of the wrong type is an error and is not treated as absent.
    for (const char* broken : {R"({"hasApiKey":null})", R"({"theme":1})", R"({"provider":{"name":null}})",
                               R"({"provider":{"apiBase":null}})", R"({"provider":{"browserAuthBaseUrl":1}})"}) {
        EXPECT_FALSE(status(broken)) << broken;
    }
    // The patch removed the field, hence "missing". The message uses the name on the wire, not the
    // C++ member name.
    EXPECT_EQ(status(R"({"hasApiKey":null})").error().message, "missing field `hasApiKey`");

    struct OutcomeCase {
        const char* json;
        // None means that decoding has to fail.
        std::optional<StoreOutcome> store;
    };
    // A completed outcome ignores detail even when it is a number, and an error outcome without
    // detail gets an empty text. An unknown outcome, a missing one and a value that is not an
    // object are all refused.
    const OutcomeCase stores[] = {
        {R"({"outcome":"completed","detail":5})", StoreOutcome{}},
        {R"({"outcome":"save_error"})", StoreOutcome{StoreOutcome::Kind::SaveError, ""}},
        {R"({"outcome":"env_var_error","detail":"no"})", StoreOutcome{StoreOutcome::Kind::EnvVarError, "no"}},
        {R"({"outcome":"other"})", std::nullopt},
        {R"({"detail":"x"})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : stores) {
        auto got = server::record::decode<StoreOutcome>(Json::parse(c.json));
        // Turns a failed decode into none, so that success and failure fit one comparison; the
        // error text is not compared.
        EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.store) << c.json;
    }
    // Leaving out failures gives an empty list, while the last check of this test shows that a
    // plain string in its place is an error.
    EXPECT_EQ(server::record::decode<SubmitOutcome>(Json::parse(R"({"outcome":"provider_config_error"})")),
              (SubmitOutcome{SubmitOutcome::Kind::ProviderConfigError, {}}));
    EXPECT_EQ(server::record::decode<SubmitOutcome>(
                  Json::parse(R"({"outcome":"provider_config_error","failures":["a","b"]})")),
              (SubmitOutcome{SubmitOutcome::Kind::ProviderConfigError, {"a", "b"}}));
    EXPECT_FALSE(server::record::decode<SubmitOutcome>(Json::parse(R"({"outcome":"provider_config_error","failures":"a"})")));
}

class SetupCallsTest : public ReplayClientTest {};

TEST_F(SetupCallsTest, WireAndErrors) {
    // The status reply is pasted in as text between two raw strings. The store-credential replies
    // are told apart by provider, so each letter stands for one reply.
    Json fixture = Json::parse(R"({"version":1,"replies":[
        {"method":"setup/status","result":)" + std::string(kStatus) + R"(},
        {"method":"setup/store-credential","match":{"provider":"a"},"error":{"code":-32601,"message":"nope"}},
        {"method":"setup/store-credential","match":{"provider":"b"},"error":{"code":"method_not_found","message":"nope"}},
        {"method":"setup/store-credential","match":{"provider":"c"},"error":{"code":"-32601","message":"nope"}},
        {"method":"setup/store-credential","match":{"provider":"d"},"error":{"code":32601,"message":"nope"}},
        {"method":"setup/store-credential","match":{"provider":"e"},"error":{"code":-32602,"message":"bad params"}},
        {"method":"setup/store-credential","match":{"provider":"f"},"result":{"outcome":"save_error","detail":"disk"}},
        {"method":"setup/store-credential","match":{"provider":"g"},"result":{"outcome":"maybe"}},
        {"method":"setup/submit-choices","result":{"outcome":"completed"}}
    ]})");
    auto spawned = start(fixture);
    auto& client = *spawned.client;
    auto status_reply = run(status(client, std::nullopt));
    ASSERT_TRUE(status_reply) << status_reply.error().message;
    EXPECT_EQ(status_reply->theme, "dark");

    using K = SetupCallError::Kind;
    // Both the number -32601 and the text "method_not_found" mean that the method is missing, and
    // their message is dropped. The text "-32601" and the positive number 32601 are ordinary
    // failures, shown as the code in brackets before the message. For "g" the call itself succeeds
    // and its result cannot be decoded, so there is no code in front.
    const std::pair<const char*, CallResult<StoreOutcome>> stores[] = {
        {"a", tl::unexpected(SetupCallError{K::MethodNotFound, ""})},
        {"b", tl::unexpected(SetupCallError{K::MethodNotFound, ""})},
        {"c", tl::unexpected(SetupCallError{K::CallFailed, "[-32601] nope"})},
        {"d", tl::unexpected(SetupCallError{K::CallFailed, "[32601] nope"})},
        {"e", tl::unexpected(SetupCallError{K::CallFailed, "[-32602] bad params"})},
        {"f", StoreOutcome{StoreOutcome::Kind::SaveError, "disk"}},
        {"g", tl::unexpected(SetupCallError{
                  K::CallFailed, "unknown variant `maybe`, expected one of `completed`, `env_var_error`, `save_error`"})},
    };
    // The custom-domain flag is true for "a" alone, which is the request whose recorded text is
    // compared below.
    for (const auto& [provider, expected] : stores)
        EXPECT_EQ(run(store_credential(client, provider, "sk-1", provider[0] == 'a')), expected) << provider;
    auto submitted = run(submit_choices(client, SubmitChoices{std::nullopt, "https://c", std::nullopt, "dark"}));
    EXPECT_EQ(submitted, SubmitOutcome{});

    const auto lines = recorded();
    // One status call, seven store calls and one submit make nine requests. Their ids count up
    // from 1 in sending order, so lines[8] carries id 9.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"method":"setup/status","params":{}})");
    EXPECT_EQ(lines[1],
              R"({"jsonrpc":"2.0","id":2,"method":"setup/store-credential","params":{"provider":"a","apiKey":"sk-1","customDomain":true}})");
    EXPECT_EQ(lines[8],
              R"({"jsonrpc":"2.0","id":9,"method":"setup/submit-choices","params":{"consoleBaseUrl":"https://c","theme":"dark"}})");
}

// Covers three ways to lose the connection. Each block starts its own process, so a broken client
// is not reused by the next one.
TEST_F(SetupCallsTest, ConnectionFailures) {
    using K = SetupCallError::Kind;
    // The reply slot goes away while the request waits.
    {
        // The 60-second delay keeps the real reply away, so that removing the pending slot is what
        // ends the call.
        auto spawned = start(Json::parse(R"({"version":1,"replies":[{"method":"setup/status","delayMs":60000,"result":{}}]})"));
        auto client = spawned.client;
        // A coroutine made from a lambda reads its captures through the closure, so the closure
        // has to outlive it. It is a named local here and lives until run returns.
        auto dropped = [client]() -> asio::awaitable<CallResult<SetupStatus>> {
            auto ex = co_await asio::this_coro::executor;
            // Started before the call, because the co_await below does not return until the call
            // is over. The lambda itself is passed, not its result, so co_spawn keeps the closure
            // and its captured client alive.
            asio::co_spawn(ex, [client]() -> asio::awaitable<void> {
                while (!client->connection()->pending.contains(1)) co_await rt::sleep_for(std::chrono::milliseconds(5));
                // Id 1 is the first request on this new connection. The loop above waits until it
                // is registered; removing it earlier would do nothing and leave the call waiting.
                client->connection()->pending.remove(1);
            }, asio::detached);
            co_return co_await status(*client, std::nullopt);
        };
        EXPECT_EQ(run(dropped()), tl::unexpected(SetupCallError{K::CallFailed, "[transport] response channel dropped"}));
    }
    // The app-server ends before it answers.
    {
        // The process exits with status 3 on receiving the request, and the call must still end,
        // with an error, although no reply ever comes.
        auto spawned = start(Json::parse(R"({"version":1,"events":[{"on":"request","method":"setup/status",
            "when":"beforeReply","actions":[{"type":"exit","status":3}]}]})"));
        EXPECT_EQ(run(status(*spawned.client, std::nullopt)),
                  tl::unexpected(SetupCallError{K::CallFailed, "[transport] app-server closed"}));
    }
    // Nothing can be written any more.
    {
        auto spawned = start(Json::parse(R"({"version":1})"));
        spawned.client->close_stdin();
        // Waits until the client has noticed the end of the connection, so the next request is
        // certain to meet a closed one instead of racing the shutdown.
        run(until_disconnected(spawned.notifications));
        auto failed = run(status(*spawned.client, std::nullopt));
        ASSERT_FALSE(failed);
        // A result of 0 from rfind with start position 0 means that the text begins with the
        // prefix; what follows it is left open.
        EXPECT_EQ(failed.error().message.rfind("[send] ", 0), 0u) << failed.error().message;
    }
}

}  // namespace
}  // namespace qarv::credentials::auth::rpc
