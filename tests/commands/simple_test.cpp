/*
 * Covers the commands that answer with a text or a single request: status, whoami, log, rename,
 * reload and the general command runner. Each is tested at two levels, first the function that
 * builds the text from given data, then the round trip in which a request is answered or failed
 * and the resulting event is taken from the channel. No handler applies those events, so a test
 * that needs their effect, such as a filled cache or a released guard, produces it by hand.
 * Several commands behave differently without a session, which a fixture built with false shows.
 */
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/provider_auth.hpp"
#include "commands/simple.hpp"
#include "support/fakes.hpp"
#include "ui/markdown.hpp"
#include "event_loop/overlays.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::simple {
namespace {

using testing::Fakes;
using testing::Json;

// What a markdown command result shows, its rows joined by line feeds and
// trimmed of the margins.
std::string shown(std::string_view markdown) {
    std::string out;
    for (const auto& line : ui::markdown::command_result(markdown, 200)) {
        std::string row;
        for (const auto& span : line.spans) row += span.content;
        const auto first = row.find_first_not_of(' ');
        const auto last = row.find_last_not_of(' ');
        // The separator depends on the text so far, so blank rows at the start leave no trace
        // while later ones stay as empty lines.
        if (!out.empty()) out += '\n';
        // A row with no character other than a space gives npos for both searches, so testing the
        // first is enough to guard the substr call.
        if (first != std::string::npos) out += row.substr(first, last - first + 1);
    }
    return out;
}

// Markdown can take "<title>" for an HTML tag and drop it. The texts are therefore passed through
// the real renderer, and the placeholders must still be visible in what comes out.
TEST(OwnTexts, PlaceholdersShowAsWritten) {
    EXPECT_EQ(shown(as_written("Usage: /rename <title>")), "Usage: /rename <title>");
    const std::string help = shown(help_text());
    EXPECT_NE(help.find("subcommands: add <url> [--transport http|streamable-http], status, login <alias>, logout <alias>"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("!<command> Execute bash command directly"), std::string::npos) << "code spans stay as they are";
}

const std::string kZeroStats =
    "## Agent Statistics\n\n- **Steps**: 0\n- **Session Prompt Tokens**: 0\n- **Session Completion Tokens**: 0\n"
    "- **Session Total LLM Tokens**: 0\n- **Last Turn Tokens**: 0\n- **Cost**: $0.0000";

// The cached part appears only when it is not zero. It is already included in the prompt tokens,
// so the total is 5000 + 250 = 5250 and the 1200 are not added again. The cost is cut to four
// decimals: 0.01234 shows as $0.0123.
TEST(StatusText, ZerosAndCachedSuffix) {
    app::App a;
    EXPECT_EQ(status_text(a), kZeroStats);
    a.stats = {3, 5000, 250, 1200, 40, 0, 0.01234};
    EXPECT_EQ(status_text(a),
              "## Agent Statistics\n\n- **Steps**: 3\n- **Session Prompt Tokens**: 5000 _(including 1200 cached)_\n"
              "- **Session Completion Tokens**: 250\n- **Session Total LLM Tokens**: 5250\n- **Last Turn Tokens**: 40\n"
              "- **Cost**: $0.0123");
}

// Values are escaped for markdown, so "m_1" cannot start emphasis and the address is not turned
// into a link.
TEST(ProviderAuth, SectionAndAttach) {
    EXPECT_EQ(provider_auth::render_provider_auth_section(
                  Json{{"modelDisplayName", "m_1"}, {"providerName", "P"}, {"apiBase", "https://x.y"}}),
              "## Model & Provider\n\n- **Model**: m\\_1\n- **Provider**: P\n- **API base**: https\\://x\\.y");
    // A null "auth" and a missing one differ: null still adds the section, with empty names and
    // the invalid-URL text, while a missing key returns the status text unchanged.
    EXPECT_EQ(provider_auth::attach("S", Json{{"auth", nullptr}}),
              "S\n## Model & Provider\n\n- **Model**: \n- **Provider**: \n- **API base**: Invalid API URL");
    EXPECT_EQ(provider_auth::attach("S", Json::object()), "S");
}

// With a session the result waits for the providerAuth/read reply. This reply has no apiBase, so
// the section falls back to the invalid-URL text.
TEST(Status, TaskAddsTheSection) {
    Fakes f;
    dispatch::run_command(f.app, *f.client, f.loaded, "/status", "/status");
    f.reply("providerAuth/read", Json{{"auth", {{"modelDisplayName", "M"}, {"providerName", "P"}}}});
    auto events = f.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::Result>(events[0].payload).text,
              kZeroStats + "\n## Model & Provider\n\n- **Model**: M\n- **Provider**: P\n- **API base**: Invalid API URL");

    // With no session there is nothing to wait for, so echo and result are both in the transcript
    // when the call returns.
    Fakes g(false);
    dispatch::run_command(g.app, *g.client, g.loaded, "/status", "/status");
    EXPECT_EQ(g.roles(), (std::vector<std::string>{"command", "command_result"})) << "without a session, at once";
    EXPECT_EQ(g.text_at(1), kZeroStats);
}

// Sends more replies than the event channel can hold. The first take yields 16, which makes room
// for the other 4 to arrive on the second.
TEST(StatusHeldReplies, TwentyResultsOnceReleased) {
    Fakes f;
    for (int i = 0; i < 20; ++i) dispatch::run_command(f.app, *f.client, f.loaded, "/status", "/status");
    EXPECT_EQ(f.app.in_flight.count(), 20u);
    const auto requests = f.sent();
    ASSERT_EQ(requests.size(), 20u);
    // All twenty requests have the same method, so each is completed by its own id.
    for (const auto& r : requests)
        f.client->connection()->pending.complete(r.id, server::process::Reply(Json::object()));
    auto held = f.take_events();
    EXPECT_EQ(held.size(), 16u) << "the channel is full";
    for (auto& ev : f.take_events()) held.push_back(std::move(ev));
    EXPECT_EQ(held.size(), 20u) << "the rest waited for room; none is dropped";
    // A command counts as in flight until its event's guard is released; taking the event from the
    // channel is not enough.
    for (auto& ev : held) ev.guard.release();
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

// The name line needs a first name: a last name alone is left out, while both are joined with a
// space. Null identity gives a sentence, but an empty object gives the bare heading.
TEST(Whoami, Texts) {
    struct Case {
        const char* name;
        Json identity;
        Json account;
        std::string text;
    };
    const Case cases[] = {
        {"no identity", nullptr, nullptr, "## Who am I\n\nNo identity information is available for the active model."},
        {"first name and email", Json{{"firstName", "Ada"}, {"email", "ada@x.io"}}, nullptr,
         "## Who am I\n\n- **Name**: Ada\n- **Email**: ada@x\\.io"},
        {"last name only", Json{{"lastName", "L"}, {"email", "l@x.io"}}, nullptr, "## Who am I\n\n- **Email**: l@x\\.io"},
        {"link-like name", Json{{"firstName", "[x](http://e)"}}, nullptr, "## Who am I\n\n- **Name**: \\[x\\](http\\://e)"},
        {"everything", Json{{"firstName", "A"}, {"lastName", "B"}, {"email", "a@b"}, {"workspace", {{"name", "W"}}},
                            {"organization", {{"name", "O"}}}},
         Json{{"plan", {{"title", "Pro"}}}},
         "## Who am I\n\n- **Name**: A B\n- **Email**: a@b\n- **Workspace**: W\n- **Organization**: O\n- **Plan**: Pro"},
        {"empty identity", Json::object(), Json::object(), "## Who am I\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whoami_text({c.identity, c.account}), c.text);
    }
}

// The cache is keyed by the full active model string, so "M[off]" and "M[high]" are separate
// entries. Both identity/read and account/read are answered before the one event arrives.
TEST(Whoami, ReadsOnceWhileCached) {
    Fakes f;
    f.app.startup_config->active_model = "M[off]";
    whoami(f.app, *f.client);
    f.reply("identity/read", Json{{"identity", {{"email", "e@x"}}}});
    f.reply("account/read", Json{{"account", nullptr}});
    auto events = f.take_events();
    ASSERT_EQ(events.size(), 1u);
    const auto& reads = std::get<event::Whoami>(events[0].payload).reads;
    ASSERT_TRUE(reads);
    EXPECT_EQ(reads->identity, Json({{"email", "e@x"}}));
    // Stored by the test itself, because no event handler runs here to do it.
    f.app.whoami_cache.store("M[off]", *reads);
    const auto sent = f.sent().size();
    whoami(f.app, *f.client);
    EXPECT_EQ(f.sent().size(), sent) << "a cache hit sends nothing";
    EXPECT_EQ(f.text_at(f.app.view->transcript.size() - 1), "## Who am I\n\n- **Email**: e@x");  // nothing to escape
    f.app.startup_config->active_model = "M[high]";
    whoami(f.app, *f.client);
    EXPECT_GT(f.sent().size(), sent) << "another model reads again";
}

// Only a boolean false counts as disabled: a missing "enabled" or the string "no" goes on to the
// other checks. The same not-persisted sentence comes as an Error when "persisted" is false, but
// as a plain Result when only the path is missing.
TEST(LogResult, Branches) {
    struct Case {
        const char* reply;
        bool error;
        std::string text;
    };
    const Case cases[] = {
        {R"({"log":{"enabled":false,"persisted":true,"path":"/p"}})", true, "Session logging is disabled in configuration."},
        {R"({"log":{"enabled":true,"persisted":false}})", true, "The current session has not been persisted yet."},
        {R"({"log":{"enabled":true,"persisted":true,"path":"/var/log/s"}})", false,
         "## Current Log Directory\n\n`/var/log/s`\n\nYou can send this directory to share your interaction."},
        {R"({"log":{"persisted":true}})", false, "The current session has not been persisted yet."},
        {R"({"log":{"enabled":"no","persisted":true,"path":"/q"}})", false,
         "## Current Log Directory\n\n`/q`\n\nYou can send this directory to share your interaction."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto payload = log_result(Json::parse(c.reply));
        if (c.error) {
            EXPECT_EQ(std::get<event::Error>(payload).text, c.text);
        } else {
            EXPECT_EQ(std::get<event::Result>(payload).text, c.text);
        }
    }
    Fakes f;
    read_log(f.app, *f.client);
    f.fail("session/log/read", -32000, "x");
    auto events = f.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::Error>(events[0].payload).text, "Failed to read session log: session/log/read failed");
}

TEST(Rename, UsageReplyAndFailure) {
    Fakes f;
    // A title of blanks only is treated as missing, so the usage text comes back and no request is
    // sent.
    rename_session(f.app, *f.client, "/rename   ");
    auto usage = f.take_events();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(shown(std::get<event::Result>(usage[0].payload).text), "Usage: /rename <title>");
    EXPECT_TRUE(f.sent().empty());

    rename_session(f.app, *f.client, "/rename two words ");
    EXPECT_EQ(f.last("session/rename")->params.dump(), R"({"sessionId":"s-1","title":"two words"})");
    // The title from the reply is the one reported, even where it differs from the one typed.
    f.reply("session/rename", Json{{"title", "Stored"}});
    EXPECT_EQ(std::get<event::Renamed>(f.take_events().at(0).payload).title, "Stored");
    // A reply without a title is reported as a failure. Like the failed request below, it comes as
    // a Result and not as an Error, unlike the log command.
    EXPECT_EQ(std::get<event::Result>(rename_result(Json::object())).text, "Failed to rename session: invalid response");

    rename_session(f.app, *f.client, "/rename x");
    f.fail("session/rename", -32000, "no");
    EXPECT_EQ(std::get<event::Result>(f.take_events().at(0).payload).text,
              "Failed to rename session: session/rename failed");
}

// Both replies give the same message. The event kind differs so that a runtime in the reply can be
// carried along with it.
TEST(Reload, ResultKinds) {
    auto with = event::reload_result(Json{{"runtime", Json::object()}});
    EXPECT_EQ(std::get<event::Runtime>(with).message, "Configuration reloaded (includes agent instructions and skills).");
    auto without = event::reload_result(Json::object());
    EXPECT_EQ(std::get<event::Result>(without).text, "Configuration reloaded (includes agent instructions and skills).");

    Fakes f;
    reload_config(f.app, *f.client);
    EXPECT_EQ(f.last("config/reload")->params.dump(), R"({"sessionId":"s-1","reloadRuntime":true})");
    f.fail("config/reload", -32000, "x");
    EXPECT_EQ(std::get<event::Result>(f.take_events().at(0).payload).text,
              "Failed to reload config: config/reload failed");

    // The command is still echoed without a session, but no reload is requested.
    Fakes g(false);
    dispatch::run_command(g.app, *g.client, g.loaded, "/reload", "/reload");
    EXPECT_TRUE(g.sent().empty()) << "no task without a session";
    EXPECT_EQ(g.roles(), std::vector<std::string>{"command"});
}

TEST(RunCommand, EchoTelemetryAndNotice) {
    Fakes f;
    // The runner takes the canonical name and the typed line separately. A command without an
    // implementation still gets its echo and its telemetry event, followed by the notice.
    dispatch::run_command(f.app, *f.client, f.loaded, "/debug", "/debug");
    EXPECT_EQ(f.roles(), std::vector<std::string>{"command"});
    EXPECT_EQ(f.app.overlays->notice.text, "Command /debug is not implemented");
    EXPECT_EQ(f.telemetry_names(), std::vector<std::string>{"qarv.slash_command_used"});

    Fakes g;
    // The name is "/resume" although "/continue" was typed; neither spelling leaves an echo.
    dispatch::run_command(g.app, *g.client, g.loaded, "/resume", "/continue");
    EXPECT_TRUE(g.roles().empty()) << "no echo for /resume and /continue";
    // A true return is how the runner reports the exit command to its caller.
    EXPECT_TRUE(dispatch::run_command(g.app, *g.client, g.loaded, "/exit", ":q"));
}

}  // namespace
}  // namespace qarv::commands::simple
