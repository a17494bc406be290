/*
 * Covers building a config/write request and judging its answer. set_op makes one edit, write
 * sends a list of them and yields the reply or an error text, and mutation_error tells whether a
 * reply that did arrive is a refusal. The request tests spawn the coroutine on the fake's executor
 * and then answer the recorded request, which lets it finish and store its result.
 */
#include "config/config_write.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "rt/spawn.hpp"

namespace qarv::config_write {
namespace {

using commands::testing::Fakes;

struct MutationErrorCase {
    const char* reply;
    std::optional<std::string> error;
};

// Only a boolean true in rejected counts, and its fixed message then wins over the failures.
// Otherwise the string failures are joined with "; " and other items skipped, so a list holding no
// strings is not an error.
TEST(ConfigWriteMutationError, RepliesAndTheirRefusals) {
    const MutationErrorCase cases[] = {
        {R"([1, 2])", std::nullopt},
        {R"("done")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"({"rejected": true, "failures": ["bad path"]})", "Invalid configuration edit"},
        {R"({"rejected": "true"})", std::nullopt},
        {R"({"rejected": false, "failures": ["first", 3, "second"]})", "first; second"},
        {R"({"failures": []})", std::nullopt},
        {R"({"failures": [1, 2]})", std::nullopt},
        {R"({"failures": "not a list"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mutation_error(Json::parse(c.reply)), c.error) << c.reply;
}

TEST(ConfigWriteSetOp, KeysInOrderWithAnExplicitNullLayer) {
    const Json op = set_op("/theme", "nord");
    EXPECT_EQ(server::json::to_compact(op), R"({"op":"set","path":"/theme","value":"nord","targetLayer":null})");
    // Tells a null targetLayer apart from a missing one; the op must carry the key.
    EXPECT_TRUE(op.contains("targetLayer"));
    EXPECT_EQ(server::json::to_compact(set_op("/voice_mode_enabled", true)),
              R"({"op":"set","path":"/voice_mode_enabled","value":true,"targetLayer":null})");
}

// Stays empty until the coroutine has finished, so a test can tell an unfinished write from a
// failed one.
struct WriteOutcome {
    std::optional<tl::expected<Json, std::string>> result;
};

// client and reason are taken by value so that they live in the coroutine's frame across the wait.
// out is a reference, so the WriteOutcome must outlive the coroutine.
asio::awaitable<void> write_into(std::shared_ptr<server::process::Client> client, WriteOutcome& out, std::string reason) {
    std::vector<Json> ops{set_op("/theme", "nord")};
    out.result = co_await write(std::move(client), "s-1", std::move(ops), std::move(reason));
}

TEST(ConfigWriteRequest, ParamsInOrderAndOutcomes) {
    Fakes f;
    WriteOutcome ok;
    rt::spawn(f.io.get_executor(), write_into(f.client, ok, "app-server config update"));
    const auto* sent = f.last("config/write");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(server::json::to_compact(sent->params),
              R"({"sessionId":"s-1","ops":[{"op":"set","path":"/theme","value":"nord","targetLayer":null}],)"
              R"("reason":"app-server config update","reloadRuntime":false})");
    f.reply("config/write", Json::parse(R"({"runtime": {"config": {"theme": "nord"}}})"));
    ASSERT_TRUE(ok.result && *ok.result);
    // Unwraps the optional and then the expected, which is why the line above checks both.
    EXPECT_EQ((**ok.result)["runtime"]["config"]["theme"], "nord");

    // The app-server's code and message stay out of the text.
    WriteOutcome failed;
    rt::spawn(f.io.get_executor(), write_into(f.client, failed, "r"));
    f.fail("config/write", -32000, "disk full");
    ASSERT_TRUE(failed.result && !*failed.result);
    EXPECT_EQ(failed.result->error(), "config/write failed");

    WriteOutcome refused;
    rt::spawn(f.io.get_executor(), write_into(f.client, refused, "r"));
    // The request itself succeeds here; the refusal is in the reply's body, and write still turns
    // it into an error.
    f.reply("config/write", Json::parse(R"({"rejected": true})"));
    ASSERT_TRUE(refused.result && !*refused.result);
    EXPECT_EQ(refused.result->error(), "Invalid configuration edit");
}

}  // namespace
}  // namespace qarv::config_write
