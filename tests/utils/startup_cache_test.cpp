/*
 * Checks the startup snapshot, a StartupConfig kept as a JSON file in the program's home so that
 * the next start can use it. The path runs from a "runtime/read" result through from_runtime_at to
 * update_cache, which writes the file, and back through load, which rejects a file that is too
 * large, malformed, of another schema or release, or too far from the current time. The functions
 * ending in _at take the path or the time as an argument, which lets the tests fix both. The last
 * tests cover the small parsers and the remembered automatic theme.
 */
#include "utils/startup_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/env.hpp"
#include "support/temp_home.hpp"

namespace qarv::utils::startup_cache {
namespace {

using server::proto_agents::AgentSafety;
using server::proto_agents::AgentType;

// A fixed time for the _at functions, so that the age limits can be hit to the second.
constexpr std::int64_t kNow = 1'700'000'000;

// Dereferences the result without a check, so the text must be valid JSON.
Json parsed(const std::string& text) { return *server::json::parse(text); }

// The common starting point: defaults with a theme, a model, two skills and a time stamp. Tests
// change a copy of it.
StartupConfig sample() {
    StartupConfig c = StartupConfig::defaults();
    c.theme = "nord";
    c.active_model = "Model[high]";
    c.skills = {{"lint", "Runs the linter"}, {"fmt", ""}};
    c.cached_at = kNow;
    return c;
}

TEST(StartupCache, DefaultFileFormat) {
    // Compared byte for byte, so key order, two-space indentation and the final newline are part
    // of the format. "autoTheme" is missing because the defaults hold no answer for it.
    const std::string expected = R"({
  "schemaVersion": 9,
  "serverVersion": "2.26.0",
  "theme": "auto",
  "disableWelcomeBannerAnimation": false,
  "autocopyToClipboard": true,
  "activeModel": "",
  "activeModelDisplayName": "",
  "imagesSupported": false,
  "modelsCount": 0,
  "defaultAgent": "accept-edits",
  "agents": [
    {
      "name": "ask",
      "displayName": "Ask",
      "description": "",
      "safety": "neutral",
      "agentType": "agent"
    },
    {
      "name": "plan",
      "displayName": "Plan",
      "description": "",
      "safety": "safe",
      "agentType": "agent"
    },
    {
      "name": "accept-edits",
      "displayName": "Accept Edits",
      "description": "",
      "safety": "destructive",
      "agentType": "agent"
    },
    {
      "name": "auto-approve",
      "displayName": "Auto Approve",
      "description": "",
      "safety": "yolo",
      "agentType": "agent"
    }
  ],
  "skills": [],
  "skillsCount": 0,
  "hooksCount": 0,
  "connectorsConnected": 0,
  "connectorsTotal": 0,
  "mcpServersEnabled": 0,
  "mcpServersTotal": 0,
  "contextWindow": 0,
  "narratorEnabled": false,
  "enableUpdateChecks": true,
  "enableSystemTrustStore": false,
  "cachedAt": 0
}
)";
    EXPECT_EQ(serialize(StartupConfig::defaults()), expected);
    std::string with_skills = serialize(sample());
    // A skill is stored as a pair, [name, description], not as an object with keys.
    EXPECT_NE(with_skills.find("  \"skills\": [\n    [\n      \"lint\",\n      \"Runs the linter\"\n    ],\n"),
              std::string::npos)
        << with_skills;
    EXPECT_EQ(decode_file(with_skills), sample());
}

TEST(StartupCache, DecodeErrors) {
    const std::string good = serialize(sample());
    // Goes through a parsed value, so the result is valid JSON that lacks just this key.
    auto without = [&](const std::string& key) {
        Json v = parsed(good);
        v.erase(key);
        return server::json::to_pretty(v);
    };
    // Works on the text because a parsed object cannot hold the same key twice. It changes the
    // first match, and `from` must occur: replace() throws when find() returns npos.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Known keys may not repeat, at the top level or inside an agent, while unknown keys are
    // ignored even when doubled. The update check and trust store flags may be missing, unlike
    // theme and cachedAt. One bad agent or a skill with three parts fails the whole file.
    struct {
        std::string name;
        std::string text;
        // An "x" asks for a failure with any message; other texts must match exactly.
        std::string error;  // empty: decodes
    } cases[] = {
        {"theme missing", without("theme"), "missing field `theme`"},
        {"cachedAt missing", without("cachedAt"), "missing field `cachedAt`"},
        {"update checks missing", without("enableUpdateChecks"), ""},
        {"trust store missing", without("enableSystemTrustStore"), ""},
        {"theme twice", replaced("\"theme\": \"nord\",", "\"theme\": \"nord\", \"theme\": \"x\","),
         "duplicate field `theme`"},
        {"agent name twice", replaced("\"name\": \"plan\",", "\"name\": \"plan\", \"name\": \"b\","),
         "duplicate field `name`"},
        {"unknown key twice", replaced("\"theme\"", "\"extra\": 1, \"extra\": 2, \"theme\""), ""},
        {"bad agent fails the file", replaced("\"name\": \"plan\"", "\"name\": null"), "x"},
        {"skill of three", replaced("\"fmt\",", "\"fmt\", \"z\","), "x"},
        {"trailing text", good + "x", "x"},
        {"not an object", "[]", "x"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_file(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(decoded) << c.name << ": " << decoded.error();
        } else {
            // Stops the test here if decoding succeeded, since error() may be read only on a
            // failed result.
            ASSERT_FALSE(decoded) << c.name;
            if (c.error != "x") {
                EXPECT_EQ(decoded.error(), c.error) << c.name;
            }
        }
    }
    auto defaults_filled = decode_file(without("enableUpdateChecks"));
    ASSERT_TRUE(defaults_filled);
    // A missing flag takes its default, which is true for this one.
    EXPECT_TRUE(defaults_filled->enable_update_checks);
}

TEST(StartupCache, Acceptance) {
    test::TempHome home;
    const auto path = home.file(std::string(kFileName));
    // Edits the typed struct, for values that a StartupConfig can hold.
    auto with = [](std::function<void(StartupConfig&)> edit) {
        StartupConfig c = sample();
        edit(c);
        return serialize(c);
    };
    // JSON allows spaces after the value, so padding changes the size and nothing else.
    auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return text;
    };
    // Sets a raw JSON value, which allows types the struct cannot express, such as a schema
    // version given as text.
    auto field = [](const std::string& key, Json value) {
        Json v = parsed(serialize(sample()));
        v[key] = std::move(value);
        return server::json::to_pretty(v);
    };
    // Both limits are inclusive. A file of 1,048,576 bytes passes and one byte more fails; a stamp
    // may lie 7 × 86,400 = 604,800 seconds from now in either direction. Only the first two
    // numbers of the server version have to agree, so 2.26.9-rc1 passes and 2.27.0 does not. For
    // the earliest time, kNow minus the stamp does not fit into 64 bits, and the file must still
    // be refused.
    struct {
        std::string name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"as written", serialize(sample()), true},
        {"exactly 1 MiB", padded(serialize(sample()), 1'048'576), true},
        {"1 MiB and a byte", padded(serialize(sample()), 1'048'577), false},
        {"schema 8", field("schemaVersion", 8), false},
        {"schema 10", field("schemaVersion", 10), false},
        {"schema as text", field("schemaVersion", "9"), false},
        {"server 2.26.3", with([](auto& c) { c.server_version = "2.26.3"; }), true},
        {"server 2.26.9-rc1", with([](auto& c) { c.server_version = "2.26.9-rc1"; }), true},
        {"server 2.27.0", with([](auto& c) { c.server_version = "2.27.0"; }), false},
        {"server 3.26.0", with([](auto& c) { c.server_version = "3.26.0"; }), false},
        {"server without a dot", with([](auto& c) { c.server_version = "226"; }), false},
        {"7 days old", with([](auto& c) { c.cached_at = kNow - 604'800; }), true},
        {"7 days and a second old", with([](auto& c) { c.cached_at = kNow - 604'801; }), false},
        {"7 days ahead", with([](auto& c) { c.cached_at = kNow + 604'800; }), true},
        {"7 days and a second ahead", with([](auto& c) { c.cached_at = kNow + 604'801; }), false},
        {"dated at the earliest time", with([](auto& c) { c.cached_at = std::numeric_limits<std::int64_t>::min(); }),
         false},
        {"malformed", "{", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        // Each case overwrites the file of the one before.
        home.write(std::string(kFileName), c.text);
        EXPECT_EQ(StartupConfig::load_from_at(path, kNow).has_value(), c.accepted) << c.name;
    }
    // With no file there is simply no value, the same answer as for a rejected one.
    std::filesystem::remove(path);
    EXPECT_FALSE(StartupConfig::load_from_at(path, kNow));
}

TEST(StartupCache, LoadAndUpdateThroughTheHome) {
    test::TempHome home;
    // Neither directory exists yet; the first update has to create both.
    const auto nested = home.path() / "nested" / "home";
    auto env = test::fake_env({{"QARV_HOME", nested.string()}});
    EXPECT_FALSE(StartupConfig::load(env));

    StartupConfig c = sample();
    // load() uses the real clock, for which kNow is more than a week old and would be refused.
    c.cached_at = unix_now();
    // The result tells three outcomes apart: true for written, false for nothing written, and an
    // error. Comparing with true checks the value, where EXPECT_TRUE would ask only whether there
    // is one.
    ASSERT_EQ(StartupConfig::update_cache(c, env), true);
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    // The mask removes the file type bits. The new directory must be open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(StartupConfig::load(env), c);

    // Differing only in the time stamp: not written, the stored stamp stays.
    StartupConfig later = c;
    later.cached_at += 100;
    EXPECT_EQ(StartupConfig::update_cache(later, env), false);
    EXPECT_EQ(StartupConfig::load(env)->cached_at, c.cached_at);

    // Copied from `later`, so the newer stamp is stored along with the changed theme.
    StartupConfig changed = later;
    changed.theme = "dark";
    EXPECT_EQ(StartupConfig::update_cache(changed, env), true);
    EXPECT_EQ(StartupConfig::load(env), changed);

    // A rejected file counts as absent and is replaced.
    home.write("nested/home/" + std::string(kFileName), "{");
    EXPECT_EQ(StartupConfig::update_cache(changed, env), true);
    EXPECT_EQ(StartupConfig::load(env), changed);

    auto homeless = test::fake_env({});
    // Without a home there is no place to write to, which counts as nothing written and not as an
    // error.
    EXPECT_EQ(StartupConfig::update_cache(c, homeless), false);
    EXPECT_FALSE(StartupConfig::load(homeless));
}

TEST(StartupCache, UpdateReportsWriteErrors) {
    test::TempHome home;
    home.write("file", "x");
    // The parent is a regular file, so the write must fail and be reported.
    auto written = StartupConfig::update_at(home.file("file") / std::string(kFileName), sample());
    EXPECT_FALSE(written);
}

// The reading a "runtime/read" result gives, with `edit` applied.
Json reading(std::function<void(Json& runtime)> edit = {}) {
    // The smallest useful reading: theme, model name and thinking level, and a few counts. Agents,
    // skills and flags are left out, so that the checks on the unedited reading show the defaults.
    Json r = parsed(R"({"runtime": {
        "config": {"theme": "nord", "activeModel": {"displayName": "Model", "thinking": "high"}},
        "hooksCount": 2, "connectors": {"connected": 1, "total": 3}, "contextWindow": 200000}})");
    // An empty std::function tests as false and leaves the reading as it is. The edit gets the
    // inner "runtime" object, not the whole result.
    if (edit) edit(r["runtime"]);
    return r;
}

TEST(StartupCache, FromRuntime) {
    auto base = StartupConfig::from_runtime_at("2.26.1", reading(), kNow);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->schema_version, 9u);
    // The version and the time come from the arguments, not from the reading.
    EXPECT_EQ(base->server_version, "2.26.1");
    EXPECT_EQ(base->cached_at, kNow);
    EXPECT_EQ(base->theme, "nord");
    // Put together from the display name and the thinking level, here "Model" and "high".
    EXPECT_EQ(base->active_model, "Model[high]");
    EXPECT_EQ(base->active_model_display_name, "Model");
    // The reading has no agent list, so the built-in one is used. An empty list, tested below, is
    // taken at its word.
    EXPECT_EQ(base->agents, builtin_agents());
    EXPECT_EQ(base->default_agent, "accept-edits");
    EXPECT_TRUE(base->autocopy_to_clipboard);
    EXPECT_TRUE(base->enable_update_checks);
    EXPECT_FALSE(base->enable_system_trust_store);
    EXPECT_EQ(base->hooks_count, 2u);
    EXPECT_EQ(base->connectors_connected, 1u);
    EXPECT_EQ(base->connectors_total, 3u);
    EXPECT_EQ(base->context_window, 200'000u);

    // The theme and the model's thinking level are required, and without them no snapshot is
    // built. Other members that are missing or have the wrong type fall back to a default.
    struct {
        std::string name;
        std::function<void(Json&)> edit;
        std::function<bool(const StartupConfig&)> check;  // null: builds nothing
    } cases[] = {
        {"no thinking", [](Json& r) { r["config"]["activeModel"].erase("thinking"); }, nullptr},
        {"thinking not text", [](Json& r) { r["config"]["activeModel"]["thinking"] = 1; }, nullptr},
        {"no theme", [](Json& r) { r["config"].erase("theme"); }, nullptr},
        {"config not an object", [](Json& r) { r["config"] = "x"; }, nullptr},
        {"empty agents", [](Json& r) { r["agents"] = Json::array(); },
         [](const StartupConfig& c) { return c.agents.empty(); }},
        {"agents with a bad element",
         [](Json& r) { r["agents"] = parsed(R"([{"name":"a"}, 5, {"name":"b","safety":"yolo"}])"); },
         [](const StartupConfig& c) {
             // The 5 is skipped and its neighbours are kept. An agent without a type becomes an
             // ordinary agent.
             return c.agents.size() == 2 && c.agents[0].name == "a" && c.agents[1].name == "b" &&
                    c.agents[1].safety == AgentSafety::Yolo && c.agents[1].agent_type == AgentType::Agent;
         }},
        {"agents not a list", [](Json& r) { r["agents"] = Json::object(); },
         [](const StartupConfig& c) { return c.agents == builtin_agents(); }},
        {"images: explicit text wins over the model",
         [](Json& r) {
             // The member is present, so the model's flag is not consulted, and text does not
             // count as true.
             r["config"]["imagesSupported"] = "yes";
             r["config"]["activeModel"]["supportsImages"] = true;
         },
         [](const StartupConfig& c) { return !c.images_supported; }},
        {"images: from the model", [](Json& r) { r["config"]["activeModel"]["supportsImages"] = true; },
         [](const StartupConfig& c) { return c.images_supported; }},
        {"images: explicit", [](Json& r) { r["config"]["imagesSupported"] = true; },
         [](const StartupConfig& c) { return c.images_supported; }},
        {"plug-in servers",
         [](Json& r) {
             // Three elements are objects of kind "server", which gives the total. The one without
             // a status counts as enabled, since only "disabled" takes a server out: 3 - 1 = 2.
             r["mcp"]["sources"] = parsed(R"([{"kind":"server","status":"ready"}, {"kind":"server","status":"disabled"},
                                              {"kind":"connector"}, "server", {"kind":"server"}])");
         },
         [](const StartupConfig& c) { return c.mcp_servers_enabled == 2 && c.mcp_servers_total == 3; }},
        {"counts that are not non-negative integers",
         [](Json& r) {
             // 5.0 is a whole number but stored as floating point, so it counts as 0, like the
             // negative, text and null values below.
             r["hooksCount"] = 5.0;
             r["connectors"]["connected"] = -1;
             r["connectors"]["total"] = "3";
             r["contextWindow"] = nullptr;
         },
         [](const StartupConfig& c) {
             return c.hooks_count == 0 && c.connectors_connected == 0 && c.connectors_total == 0 && c.context_window == 0;
         }},
        {"config flags",
         [](Json& r) {
             auto& cfg = r["config"];
             cfg["disableWelcomeBannerAnimation"] = true;
             cfg["autocopyToClipboard"] = false;
             cfg["narratorEnabled"] = true;
             cfg["enableUpdateChecks"] = false;
             // Text is not a boolean, so the flag keeps its default, false.
             cfg["enableSystemTrustStore"] = "yes";
             cfg["defaultAgent"] = "plan";
             // Just the length of the list is used, here 3.
             cfg["models"] = Json::array({1, 2, 3});
         },
         [](const StartupConfig& c) {
             return c.disable_welcome_banner_animation && !c.autocopy_to_clipboard && c.narrator_enabled &&
                    !c.enable_update_checks && !c.enable_system_trust_store && c.default_agent == "plan" &&
                    c.models_count == 3;
         }},
    };
    for (const auto& c : cases) {
        auto built = StartupConfig::from_runtime_at("2.26.0", reading(c.edit), kNow);
        // A case without a check expects that no snapshot is built at all.
        if (!c.check) {
            EXPECT_FALSE(built) << c.name;
        } else {
            ASSERT_TRUE(built) << c.name;
            EXPECT_TRUE(c.check(*built)) << c.name;
        }
    }
    // The result and its "runtime" member must both be objects.
    EXPECT_FALSE(StartupConfig::from_runtime_at("2.26.0", parsed("[]"), kNow));
    EXPECT_FALSE(StartupConfig::from_runtime_at("2.26.0", parsed(R"({"runtime": 1})"), kNow));
}

TEST(StartupCache, Skills) {
    Json r = reading([](Json& runtime) {
        Json skills = Json::array();
        // More skills than the snapshot keeps. The first ten are marked built-in, and the first
        // two test the description: present, and of the wrong type.
        for (int i = 0; i < 300; ++i) {
            Json s = {{"name", "s" + std::to_string(i)}};
            if (i == 0) s["description"] = "first";
            if (i == 1) s["description"] = 7;
            if (i < 10) s["source"] = "builtin";
            skills.push_back(std::move(s));
        }
        // These two have no usable name and cannot be listed, but they still count.
        skills.push_back(Json{{"description", "no name"}});
        skills.push_back(5);
        runtime["skills"] = std::move(skills);
    });
    auto c = StartupConfig::from_runtime_at("2.26.0", r, kNow);
    ASSERT_TRUE(c);
    // The list is cut to the first 256 named skills, built-in ones included, so it ends with s255.
    ASSERT_EQ(c->skills.size(), 256u);
    EXPECT_EQ(c->skills[0], (Skill{"s0", "first"}));
    EXPECT_EQ(c->skills[1], (Skill{"s1", ""}));
    EXPECT_EQ(c->skills[255].first, "s255");
    // Every element but the built-in ones counts, nameless and non-objects too.
    EXPECT_EQ(c->skills_count, 292u);
}

TEST(StartupCache, ReleasePrefix) {
    using P = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    // The text up to the second dot is read, so "2.26.9-rc1" passes while "2.26x" does not. Each
    // number may have one leading plus sign but no minus. 18446744073709551616 is 2^64, one more
    // than 64 bits can hold, and must not wrap to 0.
    const std::pair<std::string, P> cases[] = {
        {"2.26.0", P({2, 26})}, {"2.26", P({2, 26})},  {"2.26.9-rc1", P({2, 26})}, {"+2.+26", P({2, 26})},
        {"2", std::nullopt},    {"2.", std::nullopt},   {".26", std::nullopt},      {"-2.26", std::nullopt},
        {"2.26x", std::nullopt}, {"++2.26", std::nullopt}, {"18446744073709551616.1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(release_prefix(text), expected) << text;
}

TEST(StartupCache, UsizeAt) {
    Json v = parsed(R"({"a": {"b": 7, "neg": -1, "f": 5.0, "s": "3"}, "big": 18446744073709551615})");
    // A path that leads nowhere or to anything but a non-negative integer gives 0. "/a/b/c" tries
    // to go below the number 7, and "/big" is the largest 64-bit value, which must come through
    // whole.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"/a/b", 7}, {"/a/neg", 0}, {"/a/f", 0}, {"/a/s", 0}, {"/a/missing", 0}, {"/a", 0},
        {"/big", 18'446'744'073'709'551'615u}, {"/a/b/c", 0},
    };
    for (const auto& [pointer, expected] : cases) EXPECT_EQ(usize_at(v, pointer), expected) << pointer;
}


TEST(StartupCache, AutoThemeSurvivesSnapshotsFromTheAppServer) {
    test::TempHome home;
    auto env = test::fake_env({{"QARV_HOME", home.path().string()}});
    const auto path = home.path() / std::string(kFileName);

    // No snapshot yet: nothing to write the answer into.
    EXPECT_EQ(StartupConfig::remember_auto_theme("ansi-light", env), false);
    // The refused answer must not have created a file.
    EXPECT_FALSE(StartupConfig::load(env));

    StartupConfig c = sample();
    c.cached_at = unix_now();
    ASSERT_EQ(StartupConfig::update_cache(c, env), true);
    EXPECT_EQ(StartupConfig::load(env)->auto_theme, std::nullopt);

    EXPECT_EQ(StartupConfig::remember_auto_theme("ansi-light", env), true);
    // The same answer again changes nothing, so nothing is written.
    EXPECT_EQ(StartupConfig::remember_auto_theme("ansi-light", env), false);
    auto stored = StartupConfig::load(env);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->auto_theme, "ansi-light");
    // Remembering the theme keeps the old stamp, so it does not make the snapshot look fresher.
    EXPECT_EQ(stored->cached_at, c.cached_at);
    // The member comes last in the file, directly before the closing brace.
    EXPECT_NE(serialize(*stored).find("\"autoTheme\": \"ansi-light\"\n}"), std::string::npos);

    // A fresh snapshot without an answer keeps the stored one, and equal
    // content is still not rewritten.
    EXPECT_EQ(StartupConfig::update_cache(c, env), false);
    StartupConfig changed = c;
    changed.theme = "dark";
    EXPECT_EQ(StartupConfig::update_cache(changed, env), true);
    // The theme change rewrote the file, and the remembered answer was written along with it.
    EXPECT_EQ(StartupConfig::load(env)->auto_theme, "ansi-light");

    // A file without the member (an older one) still loads.
    EXPECT_EQ(decode_file(serialize(sample()))->auto_theme, std::nullopt);
    EXPECT_TRUE(StartupConfig::load_from_at(path, unix_now()));
}

}  // namespace
}  // namespace qarv::utils::startup_cache
