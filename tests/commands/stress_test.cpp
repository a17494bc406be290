/*
 * Tests the generator that floods the transcript with made-up entries. An argument becomes an
 * entry count, a fixed list of templates is cycled to that length, and a task on the executor
 * emits each copy as a history/entryAdded notification through the client's queue. The toggle both
 * starts and stops: called while a run is active, it only ends that run. The tests advance the
 * io_context in short slices, which decides how far a run gets.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/stress.hpp"
#include "support/fakes.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::stress {
namespace {

using testing::Json;

// The default is 100 and numbers are held between 1 and 100000, so "-5" gives 1 and "250000" gives
// 100000. One sign is accepted, but "++7" is not a number. A value too large to parse falls back
// to 100 and not to the upper limit.
TEST(Stress, EntryCount) {
    struct Case {
        const char* args;
        std::uint64_t count;
    };
    const Case cases[] = {{"", 100},  {"0", 1},       {"-5", 1},     {"abc", 100},   {"250000", 100000},
                          {"+7", 7},  {" 12 ", 12},   {"++7", 100},  {"7x", 100},    {"99999999999999999999", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(entry_count(c.args), c.count);
    }
}

TEST(Stress, TemplatesAndTexts) {
    // The order is fixed, because emitted ids are derived from it: the prompt at 0, forty calls at
    // 1 to 40, then the other kinds at 41 to 58.
    const auto templates = entries();
    ASSERT_EQ(templates.size(), kTemplates);
    EXPECT_EQ(templates[0]["id"], "runyard-prompt");
    EXPECT_EQ(templates[1]["id"], "runyard-call-00");
    EXPECT_EQ(templates[40]["id"], "runyard-call-39");
    EXPECT_EQ(templates[41]["id"], "user-with-image");
    EXPECT_EQ(templates[58]["id"], "reasoning-live-long");
    for (const auto& t : templates) EXPECT_EQ(t["local"], true);
    EXPECT_EQ(templates[1]["historical"], true);
    std::set<std::string> types;
    for (std::size_t i = 41; i < 59; ++i) types.insert(templates[i]["type"].get<std::string>());
    EXPECT_EQ(types, (std::set<std::string>{"message", "reasoning", "effect", "checkpoint"}));

    const std::string a = generated('A');
    const std::string b = generated('B');
    // Exact sizes keep the generated texts identical from run to run.
    EXPECT_EQ(a.size(), 159628u);
    EXPECT_EQ(b.size(), 58891u);
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 1200);
    const std::string c = generated('C');
    EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 10);
    EXPECT_NE(c.find(std::string(1700, 'a') + "\""), std::string::npos);
}

TEST(Stress, RunEmitsThroughTheNotificationQueue) {
    asio::io_context io;
    // Room for 512 notifications, so the 100 entries of the first run fit without anyone reading
    // meanwhile.
    auto [ntx, nrx] = rt::channel<server::process::Notification>(512);
    auto client = std::make_shared<server::process::Client>(std::make_shared<server::process::Connection>(),
                                                            server::process::WriterSender(), ntx);
    app::App a;
    a.executor = io.get_executor();
    toggle(a, *client, "");
    EXPECT_TRUE(running(a));
    // The templates repeat every 59 entries, so the first call of each round falls on 1 and 1 + 59
    // = 60. The next would be 119, beyond the default of 100.
    EXPECT_TRUE(a.view->expanded_ids.contains("tool-group:stress-000001-runyard-call-00"));
    EXPECT_TRUE(a.view->expanded_ids.contains("tool-group:stress-000060-runyard-call-00"));
    io.run_for(std::chrono::seconds(2));
    std::vector<std::string> ids;
    while (auto n = nrx.try_recv()) {
        EXPECT_EQ(n->method, "history/entryAdded");
        EXPECT_FALSE(n->params.contains("sessionId"));
        ids.push_back(n->params["entry"]["id"].get<std::string>());
    }
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids[0], "stress-000000-runyard-prompt");
    EXPECT_EQ(ids[58], "stress-000058-reasoning-live-long");
    EXPECT_EQ(ids[59], "stress-000059-runyard-prompt");
    // 99 - 59 = 40, the template of the last call.
    EXPECT_EQ(ids[99], "stress-000099-runyard-call-39");
    EXPECT_FALSE(running(a));
    EXPECT_FALSE(stop(a)) << "a finished run is not stopped";

    app::App b;
    b.executor = io.get_executor();
    // "0" is raised to one entry. That entry is the prompt, so there is no call group to expand.
    toggle(b, *client, "0");
    EXPECT_TRUE(b.view->expanded_ids.empty());
    toggle(b, *client, "5");
    EXPECT_FALSE(b.stress_task) << "a second /stress only stops the run";
    // An io_context that has run out of work stays stopped, and run_for would return at once
    // without this.
    io.restart();
    io.run_for(std::chrono::milliseconds(200));
    std::size_t emitted = 0;
    while (nrx.try_recv()) ++emitted;
    // Either the single entry got out before the stop or nothing did; the "5" must not have added
    // any.
    EXPECT_LE(emitted, 1u);

    // The largest count, so that the run is still going when the 50 ms slice ends.
    toggle(b, *client, "100000");
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(stop(b)) << "Ctrl+C stops a running run";
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
    while (nrx.try_recv()) ++emitted;
    EXPECT_LT(emitted, 100000u);
}

}  // namespace
}  // namespace qarv::commands::stress
