// The small pure pieces of headless mode: piped prompts, history paging, the
// trust warning, the agent settings and the turn's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "entry/headless/headless.hpp"
#include "entry/headless/headless_history.hpp"
#include "entry/headless/headless_prompt.hpp"
#include "entry/headless/headless_trust.hpp"

namespace {

using namespace qarv;
using server::json::Json;

TEST(HeadlessPrompt, Classification) {
    namespace hp = headless_prompt;
    struct Case {
        std::string bytes;
        hp::PipedPrompt expected;
    };
    // The size limit is inclusive: exactly MAX_PIPED_PROMPT_BYTES pass and one byte more is
    // refused. "caf\xc3" ends in a lead byte without its continuation byte. Trimming removes white
    // space at both ends only, so the line feed inside "hello\nworld" stays.
    const std::vector<Case> cases = {
        {std::string(hp::MAX_PIPED_PROMPT_BYTES, 'a'), hp::Text{std::string(hp::MAX_PIPED_PROMPT_BYTES, 'a')}},
        {std::string(hp::MAX_PIPED_PROMPT_BYTES + 1, 'a'), hp::TooLarge{}},
        {"caf\xc3", hp::InvalidUtf8{}},
        {" \n\t\n", hp::Empty{}},
        {"", hp::Empty{}},
        {"\n\n  hello\nworld \n\n", hp::Text{"hello\nworld"}},
        {"\xe3\x80\x80x\xe3\x80\x80", hp::Text{"x"}},  // ideographic space is white space
    };
    // Only the first 20 bytes go into a failure message, as two of the inputs are about a megabyte
    // long.
    for (const auto& c : cases) EXPECT_EQ(hp::parse_piped_prompt(c.bytes), c.expected) << c.bytes.substr(0, 20);
    EXPECT_EQ(hp::refusal_message(hp::TooLarge{}), "Error: piped prompt exceeds 1048576 bytes\n");
    EXPECT_EQ(hp::refusal_message(hp::InvalidUtf8{}), "Error: piped prompt is not valid UTF-8\n");
    // An empty prompt is not refused with a message of its own; the caller gets nullopt and has to
    // handle that case itself.
    EXPECT_EQ(hp::refusal_message(hp::Empty{}), std::nullopt);
}

// Runs the pager over scripted page results; the outcome is the entries read
// or the error text.
std::string page_through(const std::vector<Json>& results, std::vector<Json>* sent = nullptr) {
    headless_history::HistoryPager pager("s1");
    std::size_t next = 0;
    try {
        // Each request is answered through accept before the next one is asked for, because the
        // next cursor comes from the accepted page. next_params returns nothing once the history
        // is complete, and only then is take called.
        while (auto params = pager.next_params()) {
            if (sent) sent->push_back(*params);
            // The pager asked for more pages than the case scripted. Returning a text makes the
            // comparison fail with a readable outcome instead of reading past the end of results.
            if (next == results.size()) return "ran out of pages";
            // A page that breaks the rules makes the pager throw; the handler below turns that
            // into the outcome text.
            pager.accept(results[next++]);
        }
        return pager.take().dump();
    } catch (const Error& e) {
        return "error: " + e.message();
    }
}

TEST(HeadlessHistory, Paging) {
    // Without a cursor the nextCursor member is left out rather than set to null, and that marks
    // the last page.
    auto page = [](Json items, Json cursor = nullptr) {
        Json r = {{"items", std::move(items)}};
        if (!cursor.is_null()) r["nextCursor"] = std::move(cursor);
        return r;
    };
    // Two pages of 5000 reach the limit of 10000 exactly, so a third page with a single item goes
    // over it.
    Json many_items = Json::array();
    for (int i = 0; i < 5000; ++i) many_items.push_back(i);
    struct Case {
        const char* name;
        std::vector<Json> results;
        std::string outcome;
    };
    // Pages are read from the newest backwards, so each later page goes in front of the earlier
    // ones: ["c","d"] followed by ["a","b"] gives a, b, c, d. An empty page with a cursor and a
    // repeated cursor are errors, since either could keep the read going without end.
    const std::vector<Case> cases = {
        {"one page", {page({"a", "b"})}, R"(["a","b"])"},
        {"two pages, oldest first", {page({"c", "d"}, "k1"), page({"a", "b"})}, R"(["a","b","c","d"])"},
        {"a cursor that is not text ends the read", {page({"a"}, 5)}, R"(["a"])"},
        {"missing items", {Json{{"nextCursor", "k"}}}, "error: session/history/list response missing items"},
        {"result not an object", {Json("x")}, "error: session/history/list response missing items"},
        {"empty page with a cursor", {page(Json::array(), "k")},
         "error: session/history/list returned an empty page with a cursor"},
        {"repeated cursor", {page({"b"}, "k"), page({"a"}, "k")}, "error: session/history/list returned a repeated cursor"},
        {"10000 entries accepted", {page(many_items, "k"), page(many_items)}, ""},
        {"10001 entries refused", {page(many_items, "k"), page(many_items, "k2"), page({"x"})},
         "error: session history exceeds 10000 entries"},
    };
    for (const auto& c : cases) {
        std::string outcome = page_through(c.results);
        // The full text of 10000 entries is not spelled out in the table. An outcome starting with
        // "[" is enough to tell the dumped array from an "error: " text.
        if (std::string(c.name) == "10000 entries accepted") {
            EXPECT_EQ(outcome.rfind("[", 0), 0u) << c.name;
        } else {
            EXPECT_EQ(outcome, c.outcome) << c.name;
        }
    }
    std::vector<Json> sent;
    page_through({page({"b"}, "k1"), page({"a"})}, &sent);
    // Stops here if the number of requests is wrong, since the next lines index into sent.
    ASSERT_EQ(sent.size(), 2u);
    // The first request sends its cursor as an explicit null, and the second repeats the cursor
    // "k1" from the first page. The limit of 500 is only a request: the 5000-item pages above are
    // accepted.
    EXPECT_EQ(sent[0].dump(), R"({"sessionId":"s1","page":{"cursor":null,"limit":500,"direction":"backward"}})");
    EXPECT_EQ(sent[1].dump(), R"({"sessionId":"s1","page":{"cursor":"k1","limit":500,"direction":"backward"}})");
}

TEST(HeadlessTrust, Warning) {
    struct Case {
        Json response;
        std::optional<std::string> warning;
    };
    // In the first case the number 3 is skipped because it is not text, and b.md, present in both
    // lists, is named once, which leaves a.toml, b.md, c. The other cases each lack one thing the
    // warning needs: a detected file, the untrusted status, a cwd that is text, the details, or
    // the whole response.
    const std::vector<Case> cases = {
        {{{"status", "untrusted"},
          {"details", {{"cwd", "/p"}, {"detectedFiles", {"a.toml", 3, "b.md"}}, {"repoDetectedFiles", {"b.md", "c"}}}}},
         "Warning: /p is not trusted; project configuration (a.toml, b.md, c) will be ignored. Re-run with --trust to "
         "trust this folder temporarily."},
        {{{"status", "untrusted"}, {"details", {{"cwd", "/p"}, {"detectedFiles", Json::array()}}}}, std::nullopt},
        {{{"status", "trusted"}, {"details", {{"cwd", "/p"}, {"detectedFiles", {"a"}}}}}, std::nullopt},
        {{{"status", "untrusted"}, {"details", {{"cwd", 1}, {"detectedFiles", {"a"}}}}}, std::nullopt},
        {{{"status", "untrusted"}}, std::nullopt},
        {Json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(headless_trust::warning_from(c.response), c.warning) << c.response.dump();
}

TEST(HeadlessAgent, DisabledToolsAndConfig) {
    using V = std::vector<std::string>;
    // The two tools are always disabled in headless mode. They are added after the user's own
    // list, which keeps its order, and a tool already in that list is not added twice.
    EXPECT_EQ(headless::build_disabled_tools({}), (V{"ask_user_question", "exit_plan_mode"}));
    EXPECT_EQ(headless::build_disabled_tools({"shell", "ask_user_question"}),
              (V{"shell", "ask_user_question", "exit_plan_mode"}));
    EXPECT_EQ(headless::build_disabled_tools({"exit_plan_mode", "ask_user_question"}),
              (V{"exit_plan_mode", "ask_user_question"}));

    // max_price is left unset on purpose so that the check below can show that no price limit
    // appears in the config by itself.
    headless_options::HeadlessOptions options;
    options.prompt = "p";
    options.max_turns = 3;
    options.trust = true;
    options.agent = "coder";
    auto config = headless::agent_config(options, "/w");
    EXPECT_EQ(config.cwd, "/w");
    EXPECT_EQ(config.agent, "coder");
    EXPECT_EQ(config.max_turns, 3u);
    EXPECT_FALSE(config.max_price);
    EXPECT_TRUE(config.headless);
    EXPECT_TRUE(config.trust_workspace);
    EXPECT_EQ(config.disabled_tools, (V{"ask_user_question", "exit_plan_mode"}));
}

TEST(HeadlessTurn, MatchingAndCompletion) {
    EXPECT_TRUE(headless::matches_turn({{"turn", {{"id", "t1"}}}}, "t1"));
    EXPECT_FALSE(headless::matches_turn({{"turn", {{"id", "t2"}}}}, "t1"));
    // A numeric id does not match, even when its digits equal the wanted text.
    EXPECT_FALSE(headless::matches_turn({{"turn", {{"id", 1}}}}, "1"));
    EXPECT_FALSE(headless::matches_turn(Json(nullptr), "t1"));

    struct Case {
        Json params;
        std::string outcome;  // "ok", "limit: ...", or "error: ..."
    };
    // A failed status wins over the stop reason: failed with "limit" is a plain error, and without
    // an error message the text falls back to "Turn failed". Only a turn that did not fail and
    // stopped at the limit raises LimitError. An interrupted turn, or params without a turn, end
    // normally.
    const std::vector<Case> cases = {
        {{{"turn", {{"status", "completed"}, {"stopReason", "end_turn"}}}}, "ok"},
        {{{"turn", {{"status", "interrupted"}}}}, "ok"},
        {Json::object(), "ok"},
        {{{"turn", {{"status", "failed"}, {"error", {{"message", "slow down"}}}}}}, "error: slow down"},
        {{{"turn", {{"status", "failed"}, {"stopReason", "limit"}}}}, "error: Turn failed"},
        {{{"turn", {{"status", "completed"}, {"stopReason", "limit"}}}},
         "limit: The configured conversation limit was reached"},
    };
    for (const auto& c : cases) {
        std::string outcome = "ok";
        // LimitError is caught ahead of Error so that the two outcomes stay distinct even if a
        // LimitError is also an Error.
        try {
            headless::handle_turn_completion(c.params);
        } catch (const headless::LimitError& e) {
            outcome = "limit: " + e.message();
        } catch (const Error& e) {
            outcome = "error: " + e.message();
        }
        EXPECT_EQ(outcome, c.outcome) << c.params.dump();
    }
    EXPECT_EQ(headless::turn_id_from({{"turn", {{"id", "t9"}}}}), "t9");
    // A missing turn id is an error here, whereas matches_turn just answers false for params it
    // cannot read.
    EXPECT_THROW(headless::turn_id_from(Json::object()), Error);
}

TEST(HeadlessRequests, InitializeAndTurnParams) {
    Json init = headless::initialize_params();
    // Set to a fixed value so that the exact comparison does not depend on what initialize_params
    // put there.
    init["clientInfo"]["terminalEmulator"] = "T";
    EXPECT_EQ(init.dump(),
              R"({"clientInfo":{"name":"qarv_programmatic","entrypoint":"programmatic","version":"2.26.0",)"
              R"("title":"Qarv programmatic CLI","terminalEmulator":"T"},"capabilities":{"callbackKinds":)"
              R"(["approval","user_input"],"clientTools":[],"disabledNotifications":[]}})");
    // Members without a value are sent as explicit nulls. The dump is compared as text, so leaving
    // one out or changing their order fails the test.
    EXPECT_EQ(headless::turn_start_params("s", "hi").dump(),
              R"({"idempotencyKey":null,"sessionId":"s","message":[{"type":"text","text":"hi"}],"injected":false,)"
              R"("clientUserMessageId":null,"autoTitle":null,"userDisplayContent":null,"mentionStats":null})");
}

}  // namespace
