/*
 * Drives the start-up notices of the app against a temporary home directory and checks the
 * transcript as well as what is left in cache.toml. Most tests build an environment with env_of,
 * hand it with a clock value through start to mount_with, and read the transcript back through
 * entries. What one start leaves in the cache file decides what the next one shows, so the cases
 * seed, remove or isolate that file. The untrusted-folder tests go another way: one feeds JSON
 * answers straight to the warning function, the other looks at the frames a client queues for
 * sending.
 */
#include "startup/banners.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <asio/io_context.hpp>

#include "event_loop/app.hpp"
#include "server/process.hpp"
#include "support/temp_home.hpp"
#include "update_notifier/cache.hpp"
#include "utils/cache_store.hpp"
#include "commands/event/event.hpp"
#include "event_loop/view.hpp"

namespace qarv::startup::banners {
namespace {

using server::json::Json;

// Lies 100 past the start of the promotion, so a test that passes no clock value runs with the
// promotion begun; the invitation table uses kPromoStart - 1 for the other side.
constexpr std::int64_t kAfterStart = kPromoStart + 100;

// The returned lookup owns the map, so callers may pass a temporary. A name that is not in the map
// gives nullopt, which is distinct from a variable set to an empty string.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The texts of the transcript's entries, by role.
std::vector<std::pair<std::string, std::string>> entries(const app::App& app) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : app.view->transcript.entries())
        out.emplace_back(e.raw().value("role", ""), e.raw()["content"][0].value("text", ""));
    return out;
}

// The update cache is read from disk, so a TempHome has to exist before this is called. The
// default runtime is an empty object, which names no tools and so brings up no custom-tools
// notice.
void start(app::App& app, const EnvLookup& env, std::int64_t now = kAfterStart, Json runtime = Json::object()) {
    update_notifier::cache::FileSystemUpdateCacheRepository updates;
    mount_with(app, runtime, nullptr, env, now, updates);
}

TEST(WhatsNew, ShownOnceForTheVersion) {
    test::TempHome home;
    {
        app::App app;
        start(app, env_of({}));
        ASSERT_EQ(entries(app).size(), 1u);
        EXPECT_EQ(entries(app)[0].first, "whats_new");
        // The length is the size minus one, so the entry must hold the built-in text without its
        // last character.
        EXPECT_EQ(entries(app)[0].second, std::string(kBuiltinWhatsNew).substr(0, kBuiltinWhatsNew.size() - 1));
        EXPECT_TRUE(app.whats_new_id);
        EXPECT_FALSE(app.promo_notice);
        // A separate repository object reads the version back, so the check does not lean on the
        // one that start created and destroyed.
        update_notifier::cache::FileSystemUpdateCacheRepository updates;
        ASSERT_TRUE(updates.get());
        EXPECT_EQ(updates.get()->seen_whats_new_version, std::optional<std::string>("2.26.0"));
        // The version was already on record in the check above, before this dismissal, so
        // dismissing is not what marks it as seen.
        dismiss_whats_new(app);
        EXPECT_TRUE(entries(app).empty());
    }
    app::App again;
    start(again, env_of({}));
    EXPECT_TRUE(entries(again).empty()) << "the second start of the same version shows nothing";
}

TEST(WhatsNew, FileVariable) {
    test::TempHome home;
    // Blank space is stripped at both ends while the empty line in the middle stays: the result is
    // "# Fresh", an empty line, "things".
    home.write("news.md", "  \n# Fresh\n\nthings\n\n");
    home.write("blank.md", "  \n");
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"file text trimmed", (home.path() / "news.md").string(), "# Fresh\n\nthings"},
        {"blank file", (home.path() / "blank.md").string(), std::nullopt},
        {"missing file", (home.path() / "none.md").string(), std::nullopt},
    };
    // All three cases share one home. Without removing the cache first, the version stored by the
    // first case would keep the other two silent, and they would pass for the wrong reason.
    for (const auto& c : cases) {
        (void)std::filesystem::remove(home.file("cache.toml"));
        app::App app;
        start(app, env_of({{"QARV_WHATS_NEW_FILE", c.file}}));
        if (c.body) {
            ASSERT_EQ(entries(app).size(), 1u) << c.name;
            EXPECT_EQ(entries(app)[0].second, *c.body) << c.name;
        } else {
            // A file variable that yields no text does not fall back to the built-in text.
            EXPECT_TRUE(entries(app).empty()) << c.name;
        }
        update_notifier::cache::FileSystemUpdateCacheRepository updates;
        ASSERT_TRUE(updates.get()) << c.name << ": the version counts as seen either way";
        EXPECT_EQ(updates.get()->seen_whats_new_version, std::optional<std::string>("2.26.0")) << c.name;
    }
}

TEST(WhatsNew, UnreadableCacheMeansNotDue) {
    test::TempHome home;
    home.write("cache.toml", "this is [not toml\n");
    app::App app;
    start(app, env_of({}));
    // A missing cache file makes the notice due, as ShownOnceForTheVersion shows; one that cannot
    // be parsed must keep it away.
    EXPECT_TRUE(entries(app).empty());
    EXPECT_EQ(home.read("cache.toml"), "this is [not toml\n") << "a malformed cache is never written";
}

// The invitation has two forms: a suffix on the What's new entry when that is due, otherwise a
// notice of its own in promo_notice. Either form counts as one showing.
TEST(Invitation, OnlyInTheEditorTerminalUpToTenTimes) {
    struct Case {
        const char* name;
        std::optional<std::string> term;
        std::int64_t now;
        std::optional<std::int64_t> count;
        // When false, the cache is seeded with 2.26.0 as already seen, which keeps What's new out
        // of the transcript.
        bool whats_new_due;
        bool suffix;
        bool standalone;
        std::optional<std::int64_t> count_after;
    };
    // A stored count of 9 still allows a showing and becomes 10; a stored 10 allows none and stays
    // 10. An absent count acts as 0, so the first showing stores 1. Where nothing is shown, no
    // count is written.
    const Case cases[] = {
        {"ninth showing", "vscode", kAfterStart, 9, false, false, true, 10},
        {"tenth was the last", "vscode", kAfterStart, 10, false, false, false, 10},
        {"any case of the name", "VSCode", kAfterStart, std::nullopt, false, false, true, 1},
        {"suffix of What's new", "vscode", kAfterStart, 3, true, true, false, 4},
        {"before the start time", "vscode", kPromoStart - 1, std::nullopt, false, false, false, std::nullopt},
        {"another editor", "cursor", kAfterStart, std::nullopt, false, false, false, std::nullopt},
        {"no terminal variable", std::nullopt, kAfterStart, std::nullopt, true, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new home for each case keeps one case's count from reaching the next.
        test::TempHome home;
        std::string toml;
        if (!c.whats_new_due) toml += "[update_cache]\nlatest_version = \"2.26.0\"\nstored_at_timestamp = 1\n"
                                      "seen_whats_new_version = \"2.26.0\"\n";
        if (c.count) toml += "[vscode_extension_promo]\nshown_count = " + std::to_string(*c.count) + "\n";
        // With What's new due and no count, the text is empty. The file then exists but holds
        // nothing, and the notice is still expected, unlike with the malformed file above.
        home.write("cache.toml", toml);
        app::App app;
        std::map<std::string, std::string> vars;
        if (c.term) vars["TERM_PROGRAM"] = *c.term;
        start(app, env_of(vars), c.now);
        const auto e = entries(app);
        const bool has_suffix = !e.empty() && e[0].second.find("_Btw, we also have a new [VS Code extension](") !=
                                                  std::string::npos;
        EXPECT_EQ(has_suffix, c.suffix) << c.name;
        EXPECT_EQ(app.promo_notice.has_value(), c.standalone) << c.name;
        if (c.standalone) {
            // rfind with position 0 tests for a prefix, so the notice has to begin with this text.
            EXPECT_EQ(app.promo_notice->rfind("We now have a [VS Code extension](vscode:extension/", 0), 0u) << c.name;
        }
        EXPECT_EQ(e.size(), c.whats_new_due ? 1u : 0u) << c.name << ": never a second notice";
        EXPECT_EQ(utils::cache_store::read_int("vscode_extension_promo", "shown_count"), c.count_after) << c.name;
    }
}

TEST(CustomToolsDeprecation, OnlyForCustomToolsAndRebuiltOnce) {
    test::TempHome home;
    // What's new is marked as seen, so the single entry expected below can be nothing but the
    // deprecation.
    home.write("cache.toml", "[update_cache]\nlatest_version = \"2.26.0\"\nstored_at_timestamp = 1\n"
                             "seen_whats_new_version = \"2.26.0\"\n");
    const Json none = Json::parse(R"({"runtime":{"tools":[{"name":"a","isCustom":false},{"name":"b"}]}})");
    // Just the boolean true marks a custom tool: the string "true" on x does not, and a custom
    // tool without a name is left out. The result keeps the runtime's order, so zed comes before
    // alpha.
    const Json custom = Json::parse(
        R"({"runtime":{"tools":[{"name":"zed","isCustom":true},{"name":"x","isCustom":"true"},{"isCustom":true},
            {"name":"alpha","isCustom":true}]}})");
    EXPECT_TRUE(custom_tool_names(none).empty());
    EXPECT_TRUE(custom_tool_names(Json::parse(R"({"runtime":{"tools":{}}})")).empty());
    EXPECT_TRUE(custom_tool_names(Json::object()).empty());
    EXPECT_EQ(custom_tool_names(custom), (std::vector<std::string>{"zed", "alpha"}));

    app::App app;
    start(app, env_of({}), kAfterStart, custom);
    ASSERT_EQ(entries(app).size(), 1u);
    EXPECT_EQ(entries(app)[0].first, "custom_tools_deprecation");
    show_custom_tools_deprecation(app, custom);
    EXPECT_EQ(entries(app).size(), 1u) << "shown once";
    const auto first = *app.custom_tools_deprecation_id;
    // The rebuilt notice has to take the old one's place: there is still one entry, and an id is
    // still held for it.
    rebuild_custom_tools_deprecation(app);
    EXPECT_EQ(entries(app).size(), 1u);
    EXPECT_TRUE(app.custom_tools_deprecation_id);
}

TEST(UntrustedWarning, ShownForFoldersNotWarnedAbout) {
    test::TempHome home;
    // The folder list is pasted in as raw JSON text, so each call writes its own array.
    const auto answer = [](const char* dirs) {
        return Json::parse(std::string(R"({"dirs":)") + dirs + R"(,"settingsPath":"/h/s.toml"})");
    };
    auto first = untrusted_warning(answer(R"(["/a","/b"])"));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first,
              "⚠ Untrusted local config folders are being ignored:\n\n  • /a\n  • /b\n\nIf you want them loaded, "
              "remove them from \"untrusted\" in /h/s.toml, or ask Qarv to do it.");
    // The same folders in another order are no news; order does not matter when deciding whether
    // to warn.
    EXPECT_FALSE(untrusted_warning(answer(R"(["/b","/a"])")));
    // One new folder, /c, is enough to bring the warning back, and /a is listed again with it. The
    // stored list grows to /a, /b, /c: /b stays although this answer lacks it.
    auto third = untrusted_warning(answer(R"(["/a","/c"])"));
    ASSERT_TRUE(third);
    EXPECT_NE(third->find("  • /a\n  • /c\n"), std::string::npos) << "every folder of the answer is listed";
    EXPECT_EQ(utils::cache_store::read_string_list("untrusted_config_warning", "dirs"),
              (std::vector<std::string>{"/a", "/b", "/c"}));

    EXPECT_FALSE(untrusted_warning(answer("[]")));
    // A "dirs" that is a string instead of an array gives no warning, and neither does a null
    // answer.
    EXPECT_FALSE(untrusted_warning(Json::parse(R"({"dirs":"/z","settingsPath":"/h/s.toml"})")));
    EXPECT_FALSE(untrusted_warning(Json(nullptr)));

    app::App app;
    apply_untrusted_warning(app, std::nullopt);
    EXPECT_TRUE(entries(app).empty());
    apply_untrusted_warning(app, "careful");
    ASSERT_EQ(entries(app).size(), 1u);
    EXPECT_EQ(entries(app)[0], (std::pair<std::string, std::string>{"warning", "careful"}));
}

TEST(UntrustedWarning, AskedForTheSessionsDirectoryElseTheLaunchDirectory) {
    struct Case {
        const char* name;
        std::optional<std::string> session_cwd;
        std::string launch_cwd;
        std::optional<std::string> asked;  // the "cwd" of the request, none for no request
    };
    const Case cases[] = {
        {"no directory known", std::nullopt, "", std::nullopt},
        {"an ordinary session before its state is known", std::nullopt, "/launch", "/launch"},
        {"the session's own directory", "/work/project", "/launch", "/work/project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        asio::io_context io;
        // The client writes its frames into this channel, so the test can read them from wrx
        // without any server process.
        auto [wtx, wrx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        auto client = std::make_shared<server::process::Client>(std::make_shared<server::process::Connection>(), wtx,
                                                                rt::Sender<server::process::Notification>());
        app::App app;
        app.executor = io.get_executor();
        auto [tx, rx] = rt::channel<commands::event::CommandEvent>(4);
        app.commands->sender = tx;
        app.session_cwd = c.session_cwd;
        app.cwd = c.launch_cwd;
        fetch_untrusted_config(app, *client);
        // poll runs what is ready and returns without waiting, which matters here because no
        // answer ever arrives.
        io.poll();
        std::optional<std::string> asked;
        while (auto item = wrx.try_recv()) {
            // An item may carry no frame, and there is nothing to parse in it then.
            if (!*item) continue;
            const Json frame = Json::parse(**item);
            if (frame.value("method", "") == "workspace/trust/untrustedConfig") asked = frame["params"].value("cwd", "");
        }
        EXPECT_EQ(asked, c.asked);
        // The request is never answered, so its task must still be counted; with no directory
        // known, no task may have been started.
        EXPECT_EQ(app.in_flight.count(), c.asked ? 1u : 0u) << "one task waits for the answer";
    }
}

}  // namespace
}  // namespace qarv::startup::banners
