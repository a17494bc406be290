// The "/mcp" subcommands over a recording connection: which text is a
// subcommand, the requests with their exact params, and the messages.
#include "mcp/commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "event_loop/helpers.hpp"
#include "mcp/mcp.hpp"

namespace qarv::mcp::commands {
namespace {

// The inherited constructors let a test pass `false` to start without a session.
struct McpCommands : qarv::commands::testing::Fakes {
    using Fakes::Fakes;
    // Qualified because a plain `run` here would name this member and not the function under test.
    bool run(const std::string& text) { return commands::run(app, *client, text); }
    void apply() {
        for (auto& ev : take_events()) event_loop::helpers::apply_command(app, *client, std::move(ev));
        sent();
    }
    // (role, text) of every transcript entry.
    std::vector<std::string> messages() {
        // Comes first so that entries made by pending events are in the transcript before it is
        // read.
        apply();
        std::vector<std::string> out;
        const auto r = roles();
        for (std::size_t i = 0; i < r.size(); ++i) out.push_back(r[i] + ": " + text_at(i));
        return out;
    }
};

TEST(McpCommandsRun, WordsAndUsageReplies) {
    struct RunCase {
        const char* text;
        bool handled;
        std::vector<std::string> messages;
        const char* method;  // the request sent, if any
    };
    // Command words match by case: `Status` is not handled and gets no reply, while `status x` is
    // a known word used wrongly and is answered with its usage. Rows with a null method must send
    // nothing at all.
    const RunCase cases[] = {
        {"", false, {}, nullptr},
        {"alpha", false, {}, nullptr},
        {"Status", false, {}, nullptr},
        {"status x", true, {"command_error: Usage: /mcp status"}, nullptr},
        {"login", true, {"command_error: Usage: /mcp login <alias>"}, nullptr},
        {"logout", true, {"command_error: Usage: /mcp logout <alias>"}, nullptr},
        {"add --help", true, {"command_result: " + add_args::add_help()}, nullptr},
        {"add", true, {"command_error: " + add_args::parse_add_args("").error()}, nullptr},
        {"status", true, {}, "mcp_catalog/read"},
        {"login my  server", true, {}, "mcp_catalog/login"},
        {"logout x", true, {}, "mcp_catalog/logout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh fixture for each row keeps the requests and messages of one row out of the next
        // row's counts.
        McpCommands f;
        EXPECT_EQ(f.run(c.text), c.handled);
        EXPECT_EQ(f.messages(), c.messages);
        if (c.method) {
            ASSERT_EQ(f.methods().size(), 1u);
            EXPECT_EQ(f.methods()[0], c.method);
        } else {
            EXPECT_TRUE(f.sent().empty());
        }
    }
    McpCommands f;
    f.run("login my  server");
    // Everything after the command word is one alias, so both inner spaces survive. Comparing
    // dumped text also fixes the order of the members, not just their values.
    EXPECT_EQ(f.last("mcp_catalog/login")->params.dump(), R"({"sessionId":"s-1","name":"my  server"})");
    f.fail("mcp_catalog/login", -32000, "denied");
    // The message names the method alone; the error's code and `denied` are left out.
    EXPECT_EQ(f.messages(), std::vector<std::string>{"command_error: mcp_catalog/login failed"});
    // Without a session the subcommand is swallowed.
    McpCommands g(false);
    EXPECT_TRUE(g.run("status"));
    EXPECT_TRUE(g.sent().empty());
    // A zero sum covers both fixtures: the failed login no longer counts as in flight, and the run
    // without a session started no request.
    EXPECT_EQ(f.app.in_flight.count() + g.app.in_flight.count(), 0u);
}

// A source is listed only when its kind is `server`, so a lone connector gives the same text as an
// empty result. Given zeta before alpha, the list comes out alpha first, with the status words
// unchanged.
TEST(McpCommandsRun, StatusTextSortsServersOnly) {
    auto source = [](const char* name, const char* status, const char* kind = "server") {
        return Json{{"name", name}, {"kind", kind}, {"transport", "stdio"}, {"status", status}};
    };
    const std::pair<Json, const char*> cases[] = {
        {Json{{"mcp", {{"sources", {source("c", "enabled", "connector")}}}}}, "No MCP servers configured."},
        {Json::object(), "No MCP servers configured."},
        {Json{{"mcp", {{"sources", {source("zeta", "connected"), source("alpha", "needs_auth")}}}}},
         "### MCP auth status\n\n- `alpha`: `needs_auth`\n- `zeta`: `connected`"},
    };
    for (const auto& [result, text] : cases) EXPECT_EQ(status_text(result), text);

    McpCommands f;
    f.run("status");
    f.fail("mcp_catalog/read", -32000, "x");
    EXPECT_EQ(f.messages(), std::vector<std::string>{"command_error: Failed to read MCP servers: mcp_catalog/read failed"});
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(McpCommandsAdd, ParamsMessagesAndTheSignIn) {
    {
        McpCommands f;
        f.run("add https://mcp.example/x --no-login --scope a --scope b");
        // An omitted `--name` is sent as null, neither left out nor sent as an empty string, and
        // the repeated scopes keep their order.
        EXPECT_EQ(f.last("mcp_catalog/add")->params.dump(),
                  R"({"sessionId":"s-1","url":"https://mcp.example/x","name":null,"scopes":["a","b"],)"
                  R"("transport":"streamable-http","allowInsecureHttp":false})");
        f.reply("mcp_catalog/add", Json{{"name", "x"}, {"created", false}});
        // With `created` false the text says that the server already exists and leaves signing in
        // to the user.
        EXPECT_EQ(f.messages(), std::vector<std::string>{"command_result: OAuth MCP server `x` is already configured.\n"
                                                         "Run `/mcp login x` to authenticate, or `/mcp status` to "
                                                         "inspect it."});
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
    {
        // The sign-in uses the name the app-server returned.
        McpCommands f;
        f.run("add https://mcp.example/x --name typed");
        f.reply("mcp_catalog/add", Json{{"name", "saved"}, {"created", true}});
        // The sign-in is counted from the add reply until the login's own reply arrives, so the
        // count goes from 1 to 0.
        EXPECT_EQ(f.app.mcp->logins.count(), 1u);
        EXPECT_EQ(f.last("mcp_catalog/login")->params.dump(), R"({"sessionId":"s-1","name":"saved"})");
        f.reply("mcp_catalog/login", Json::object());
        EXPECT_EQ(f.app.mcp->logins.count(), 0u);
        EXPECT_EQ(f.messages(), (std::vector<std::string>{
                                    "command_result: Added OAuth MCP server `saved`.\nStarting OAuth login...",
                                    "command_result: MCP server `saved` authenticated."}));
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
    {
        // A result without a name: an error, and no sign-in with an empty name.
        McpCommands f;
        f.run("add https://mcp.example/x");
        f.reply("mcp_catalog/add", Json{{"created", true}});
        EXPECT_EQ(f.messages(), std::vector<std::string>{"command_error: mcp_catalog/add response missing server name"});
        // Null means that no login request was recorded, even though `created` was true and
        // `--no-login` was not given.
        EXPECT_EQ(f.last("mcp_catalog/login"), nullptr);
        EXPECT_EQ(f.app.in_flight.count(), 0u);
    }
}

}  // namespace
}  // namespace qarv::mcp::commands
