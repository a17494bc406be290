/*
 * Checks how answers about releases and installs are read from the package index, uv and Homebrew.
 * The tests feed literal index JSON, command output, version specifiers and TOML receipts to the
 * parsing functions, where nullopt means that there is no answer. For the index, read_index_answer
 * cuts the body down and parse_response picks the version from what is left, so the two are also
 * checked against a full parse. The last test builds a real directory tree, since matching an
 * executable to its install depends on resolving links.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "server/json.hpp"
#include "support/scratch.hpp"
#include "update_notifier/brew_oracle.hpp"
#include "update_notifier/gateway.hpp"
#include "update_notifier/uv_oracle.hpp"
#include "update_notifier/uv_pin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qarv::update_notifier;
using qarv::server::json::Json;

// Goes through the general JSON parser instead of read_index_answer, so these rows test only the
// choice of version.
std::optional<std::string> answer(const char* index_json) {
    return gateway::parse_response(Json::parse(index_json));
}

TEST(ReleaseSources, IndexAnswer) {
    const struct {
        const char* name;
        const char* json;
        std::optional<std::string> want;
    } cases[] = {
        {"newest with a file", R"({"versions":["1.0","2.0","1.5"],"files":[
            {"filename":"zorvane_qarv-1.5-py3-none-any.whl"},{"filename":"zorvane_qarv-2.0.tar.gz"}]})",
         "2.0"},
        {"newest only yanked, with a reason", R"({"versions":["1.0","2.0"],"files":[
            {"filename":"zorvane_qarv-2.0-py3-none-any.whl","yanked":"broken"},
            {"filename":"zorvane_qarv-1.0-py3-none-any.whl","yanked":""}]})",
         "1.0"},
        {"yanked true; false and other values are not yanked", R"({"versions":["1","2","3"],"files":[
            {"filename":"zorvane_qarv-3.zip","yanked":true},{"filename":"zorvane_qarv-2.zip","yanked":7},
            {"filename":"zorvane_qarv-1.zip","yanked":false}]})",
         "2"},
        {"a newest pre-release with a file", R"({"versions":["1.0","1.1rc1"],"files":[
            {"filename":"zorvane_qarv-1.0.tar.gz"},{"filename":"zorvane_qarv-1.1rc1.tar.gz"}]})",
         "1.1rc1"},
        {"1.0 listed before 1.0.0: the first is reported", R"({"versions":["1.0","1.0.0"],"files":[
            {"filename":"zorvane_qarv-1.0.0.tar.gz"}]})",
         "1.0"},
        {"unreadable entries skipped", R"({"versions":[3,"x","1.0"],"files":["f",{"filename":4},
            {"filename":"zorvane_qarv-1.0.egg"},{"filename":"zorvane_qarv-1.0.tar.gz"}]})",
         "1.0"},
        {"no files", R"({"versions":["1.0"]})", std::nullopt},
        {"not an object", R"(["1.0"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.json), c.want) << c.name;
}

// The reduced reader drops members it does not need but still has to validate them; otherwise a
// malformed body would pass here and fail in the general reader.
TEST(ReleaseSources, IndexAnswerReadKeepsOnlyWhatTheAnswerUses) {
    // The enclosing object adds a level, so these make 127 and 128 levels in total. The loop asks
    // that both readers give the same verdict on each.
    const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
    const std::string deep_refused = std::string(127, '[') + std::string(127, ']');
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"a full answer",
         R"({"meta":{"api-version":"1.1"},"name":"zorvane-qarv","versions":["2.26.0","2.27.0"],)"
         R"("files":[{"filename":"zorvane_qarv-2.27.0.tar.gz","url":"https://f/x","hashes":{"sha256":"ab"},)"
         R"("yanked":"broken"},{"filename":"zorvane_qarv-2.26.0.tar.gz","core-metadata":{"sha256":"cd"}}]})"},
        {"a member named twice", R"({"versions":["1.0"],"files":[],"versions":["2.0"],"files":[{"filename":"p-2.0.zip"}]})"},
        {"a root that is not an object", R"([{"versions":["1.0"]}])"},
        {"126 levels inside a dropped member", R"({"x":)" + deep_ok + "}"},
        {"127 levels inside a dropped member", R"({"x":)" + deep_refused + "}"},
        {"a syntax error inside a dropped member", R"({"x":{"a":1,},"versions":[]})"},
        {"bad UTF-8 inside a dropped member", "{\"x\":\"\xC3\x28\",\"versions\":[]}"},
        {"trailing characters", R"({"versions":[]} x)"},
        {"a byte-order mark", "\xEF\xBB\xBF{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same texts are accepted and refused as by the general reader, with the same answer.
        const auto full = qarv::server::json::parse(c.body);
        const auto kept = gateway::read_index_answer(c.body);
        // Stops the test on a different verdict, because the comparison below reads both values.
        // The error is streamed only when there is one.
        ASSERT_EQ(kept.has_value(), full.has_value()) << (kept ? "" : kept.error());
        if (!kept) continue;
        EXPECT_EQ(gateway::parse_response(*kept), gateway::parse_response(*full));
    }
    // Depends on the full answer staying the first row. The url, hashes, meta, name and
    // core-metadata members are gone, while yanked must survive, because parse_response would
    // otherwise offer a withdrawn file.
    const auto kept = gateway::read_index_answer(cases[0].body);
    ASSERT_TRUE(kept);
    EXPECT_EQ(qarv::server::json::to_compact(*kept),
              R"({"versions":["2.26.0","2.27.0"],"files":[{"filename":"zorvane_qarv-2.27.0.tar.gz","yanked":"broken"},)"
              R"({"filename":"zorvane_qarv-2.26.0.tar.gz"}]})");
}

// The version is found between the project name and a known suffix, and for wheels it ends at the
// next hyphen. Suffixes are case-sensitive, so ".WHL" gives nothing, and the text found must parse
// as a version, which rules out "latest". A name that is only a version and a suffix is accepted.
TEST(ReleaseSources, FileNames) {
    const struct {
        const char* name;
        std::optional<std::string> want;
    } cases[] = {
        {"zorvane_qarv-2.1.0-py3-none-any.whl", "2.1.0"},
        {"zorvane_qarv-2.1.0.whl", "2.1.0"},
        {"zorvane_qarv-2.1.0.tar.gz", "2.1.0"},
        {"zorvane_qarv-2.1.0.zip", "2.1.0"},
        {"2.1.0.tar.gz", "2.1.0"},
        {"zorvane_qarv-2.1.0-py3-none-any.WHL", std::nullopt},
        {"zorvane_qarv-2.1.0.egg", std::nullopt},
        {"zorvane_qarv.whl", std::nullopt},
        {"zorvane_qarv-latest.tar.gz", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = gateway::parse_filename_version(c.name);
        // Compares the printed version, so the expected column holds canonical text.
        EXPECT_EQ(v ? std::optional(v->as_str()) : std::nullopt, c.want) << c.name;
    }
}

TEST(ReleaseSources, RequestUrlAndStatus) {
    EXPECT_EQ(gateway::request_url("https://index.example", "zorvane-qarv"), "https://index.example/simple/zorvane-qarv/");
    // Trailing slashes on the base address are removed before the path is added, so that no double
    // slash gets into the request.
    EXPECT_EQ(gateway::request_url("https://index.example/", "p"), "https://index.example/simple/p/");
    EXPECT_EQ(gateway::request_url("https://index.example//", "p"), "https://index.example/simple/p/");
    const struct {
        long status;
        std::optional<gateway::GatewayCause> cause;
    } cases[] = {{200, std::nullopt}, {301, std::nullopt}, {429, gateway::GatewayCause::RateLimited},
                 {403, gateway::GatewayCause::Forbidden}, {404, gateway::GatewayCause::NotFound},
                 {418, gateway::GatewayCause::UnexpectedResponse}, {500, gateway::GatewayCause::UnexpectedResponse},
                 {600, std::nullopt}};
    // A status without a cause is not an error at this step, and that includes the redirect 301.
    // Unlisted codes such as 418 and 500 share UnexpectedResponse, but 600 has no cause, so the
    // rule is not simply "400 and above".
    for (const auto& c : cases) EXPECT_EQ(gateway::status_cause(c.status), c.cause) << c.status;
    // An error's own message replaces the standard sentence for its cause.
    EXPECT_EQ((gateway::UpdateGatewayError{gateway::GatewayCause::InvalidResponse, std::nullopt}).text(),
              "Received an invalid response while checking for updates.");
    EXPECT_EQ((gateway::UpdateGatewayError{gateway::GatewayCause::Network, "uv took too long"}).text(), "uv took too long");
}

// The tool name must match as a whole word, so the "-extra" tool is passed over. On a matching
// line the first marker counts: "[latest: vv3 [latest: 4]" gives "3", with its leading v's
// removed. An empty marker does not end the search, so the next line can still supply 5.
// Indentation, CRLF line ends and a doubled closing bracket are tolerated.
TEST(ReleaseSources, UvLines) {
    const struct {
        const char* output;
        std::optional<std::string> want;
    } cases[] = {
        {"zorvane-qarv v2.0.0 [latest: v2.1.0]\n", "2.1.0"},
        {"other v1 [latest: 2]\r\nzorvane-qarv v2.0.0 [latest: 2.2.0]]\r\n", "2.2.0"},
        {"zorvane-qarv-extra v1 [latest: 9]\n", std::nullopt},
        {"  zorvane-qarv v1 [latest: vv3 [latest: 4]\n", "3"},
        {"zorvane-qarv v1 [latest: ]\nzorvane-qarv v1 [latest: 5]\n", "5"},
        {"zorvane-qarv v1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(uv_oracle::parse_outdated_tool_list(c.output), c.want) << c.output;
}

TEST(ReleaseSources, HomebrewAnswers) {
    // Puts another formula first, so a parser that took the first entry would answer 9.
    const auto formula = [](const char* version) {
        return std::string(R"({"formulae":[{"name":"other","current_version":"9"},{"name":"zorvane-qarv","current_version":")") +
               version + R"("}]})";
    };
    // Homebrew appends its package revision as "_3", which is not PEP 440 text; it is turned into
    // the local label "+3". A suffix that is not a number, as in "_rc", is left as it is.
    EXPECT_EQ(brew_oracle::parse_outdated_formula(formula("2.1.0_3")), "2.1.0+3");
    EXPECT_EQ(brew_oracle::parse_outdated_formula(formula("2.1.0_rc")), "2.1.0_rc");
    EXPECT_EQ(brew_oracle::parse_outdated_formula(formula(" v2.1.0 ")), "2.1.0");
    EXPECT_EQ(brew_oracle::parse_outdated_formula(formula("")), std::nullopt);
    EXPECT_EQ(brew_oracle::parse_outdated_formula("not json"), std::nullopt);

    // The last argument says whether the command succeeded. A readable answer on its output counts
    // even when the command failed.
    auto failed_with_answer = brew_oracle::outdated_answer(formula("2.1.0"), "warning", false);
    ASSERT_TRUE(failed_with_answer.has_value());
    EXPECT_EQ(*failed_with_answer, "2.1.0");
    // Success with an empty list holds a value that is nullopt: nothing is outdated, which callers
    // must tell apart from an error.
    auto quiet = brew_oracle::outdated_answer(R"({"formulae":[]})", "", true);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(*quiet, std::nullopt);
    // With neither success nor an answer, the trimmed error output becomes part of the message.
    auto failed = brew_oracle::outdated_answer("", "  Error: no such formula \n", false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().cause, gateway::GatewayCause::UnexpectedResponse);
    EXPECT_EQ(failed.error().text(), "brew could not list outdated formulae: Error: no such formula");
}

// A pin blocks an upgrade when an "==" or "===" clause names a version other than the target.
// Versions are compared by value, so "==2.0" does not block 2.0.0. Wildcards and range clauses
// report no pin, nor does a target that cannot be parsed. In "==2.0, == 1.4.2 " the first clause
// is met and the second is returned, trimmed outside but with its inner space kept.
TEST(ReleaseSources, VersionPins) {
    const struct {
        const char* specifier;
        const char* target;
        std::optional<std::string> pin;
    } cases[] = {
        {">=1.0, ==1.5", "2.0", "==1.5"},
        {"==2.0", "2.0.0", std::nullopt},
        {"===1.5", "2.0", "===1.5"},
        {"==1.5.*", "2.0", std::nullopt},
        {">=1.0,<2,!=2.0", "2.0", std::nullopt},
        {"==2.0, == 1.4.2 ", "2.0", "== 1.4.2"},
        {"==1.5", "not a version", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uv_pin::blocking_pin_in_specifier(c.specifier, c.target), c.pin) << c.specifier;

    // The first requirement is also pinned but belongs to another tool, so a reader that ignored
    // the name would report "==0.1".
    const char* receipt = R"([tool]
requirements = [{ name = "other", specifier = "==0.1" }, { name = "zorvane-qarv", specifier = "==1.4.2", git = "https://example.test/q.git" }]
entrypoints = [{ name = "qarv", install-path = "/opt/bin/qarv" }]
)";
    EXPECT_EQ(uv_pin::blocking_pin_from_receipt(receipt, "2.0"), "==1.4.2");
    EXPECT_EQ(uv_oracle::git_source_from_receipt(receipt), "git+https://example.test/q.git");
    // A member of the wrong type and a text that is not TOML both end in "no answer" and not in an
    // exception.
    EXPECT_EQ(uv_pin::blocking_pin_from_receipt("[tool]\nrequirements = 3\n", "2.0"), std::nullopt);
    EXPECT_EQ(uv_oracle::git_source_from_receipt("not = [toml"), std::nullopt);
}

// An executable belongs to the uv install in one of two ways: it lies inside the tool's own
// folder, or the receipt names it as an entry point.
TEST(ReleaseSources, ExecutableBelongsToTheUvInstall) {
    qarv::test::ScratchDir dir;
    const fs::path tools = dir.path() / "tools";
    const fs::path env = tools / "zorvane-qarv" / "bin";
    fs::create_directories(env);
    std::ofstream(env / "qarv") << "";
    fs::create_directories(dir.path() / "bin");
    std::ofstream(dir.path() / "bin" / "qarv") << "";
    // Gives the same tree a second path, so a comparison of unresolved paths would fail.
    fs::create_directory_symlink(tools, dir.path() / "linked-tools");
    // The receipt may list entry points as an inline array or, as in the next line, as an array of
    // tables; both must be read.
    const std::string entry_point = "[tool]\nentrypoints = [{ install-path = \"" + (dir.path() / "bin" / "qarv").string() + "\" }]\n";
    const std::string tables = "[[tool.entrypoints]]\ninstall-path = \"" + (dir.path() / "bin" / "qarv").string() + "\"\n";

    EXPECT_TRUE(uv_oracle::executable_matches_uv_install(env / "qarv", tools, ""));
    EXPECT_TRUE(uv_oracle::executable_matches_uv_install(env / "qarv", dir.path() / "linked-tools", ""));
    EXPECT_TRUE(uv_oracle::executable_matches_uv_install(dir.path() / "bin" / "qarv", tools, entry_point));
    EXPECT_TRUE(uv_oracle::executable_matches_uv_install(dir.path() / "bin" / "qarv", tools, tables));
    // Outside the tools folder the receipt is the only evidence, so one without entry points, or
    // one that does not parse, means no match.
    EXPECT_FALSE(uv_oracle::executable_matches_uv_install(dir.path() / "bin" / "qarv", tools, "[tool]\n"));
    EXPECT_FALSE(uv_oracle::executable_matches_uv_install(dir.path() / "bin" / "qarv", tools, "not toml ["));
    // The folder name merely begins with the tool's name, so comparing paths as plain strings
    // would wrongly match.
    EXPECT_FALSE(uv_oracle::executable_matches_uv_install(tools / "zorvane-qarv-extra" / "qarv", tools, ""));
    EXPECT_TRUE(brew_oracle::executable_in_cellar(env / "qarv", dir.path() / "linked-tools"));
    EXPECT_FALSE(brew_oracle::executable_in_cellar(dir.path() / "bin" / "qarv", tools));
}

}  // namespace
