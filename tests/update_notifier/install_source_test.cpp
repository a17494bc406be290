// The install source and the uv and brew release sources, against stand-in
// `uv` and `brew` scripts in a scratch folder on the search path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/run_task.hpp"
#include "support/scratch.hpp"
#include "update_notifier/check_gateway.hpp"
#include "update_notifier/uv_pin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qarv::update_notifier;
using namespace std::chrono_literals;

class InstallSourceTest : public ::testing::Test {
protected:
    InstallSourceTest() {
        fs::create_directories(bin());
        fs::create_directories(tool_dir() / "zorvane-qarv" / "bin");
        settings.search_path = bin().string();
        settings.executable = scratch.write("elsewhere-qarv", "");
    }
    fs::path bin() const { return scratch.path() / "bin"; }
    fs::path tool_dir() const { return scratch.path() / "tools"; }
    // A stand-in tool: a shell script that first records its argv, working
    // folder, environment and standard input next to itself.
    void tool(const std::string& name, const std::string& body) const {
        const fs::path p = bin() / name;
        const std::string rec = (scratch.path() / (name + ".rec")).string();
        std::ofstream(p) << "#!/bin/sh\n"
                         << "{ echo \"argv=$*\"; echo \"cwd=$(pwd)\"; echo \"stdin=$(readlink /proc/self/fd/0)\"; "
                         << "env | grep -E '^(NO_COLOR|FORCE_COLOR|CLICOLOR_FORCE|HOMEBREW_NO_AUTO_UPDATE)='; } >> '"
                         << rec << "'\n"
                         << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    std::string record(const std::string& name) const { return qarv::test::read_file(scratch.path() / (name + ".rec")); }
    void receipt(const std::string& text) const {
        std::ofstream(tool_dir() / "zorvane-qarv" / "uv-receipt.toml") << text;
    }
    void uv_dir_prints(const fs::path& dir) const { tool("uv", "[ \"$1\" = tool ] && [ \"$2\" = dir ] && echo '" + dir.string() + "'"); }

    template <typename T>
    T run(asio::awaitable<T> task) {
        return qarv::test::run_task(io, std::move(task));
    }
    gateway::UpdateSource source() { return run(gateway::install_source(settings)); }

    qarv::test::ScratchDir scratch;
    tools::Settings settings;
    asio::io_context io;
};

TEST_F(InstallSourceTest, NeitherToolOnThePathIsThePackageIndex) {
    EXPECT_EQ(source(), gateway::UpdateSource::PyPI);
    auto gateway_source = [](tools::Settings s) -> asio::awaitable<gateway::UpdateSource> {
        auto gw = co_await gateway::UpdateCheckGateway::for_project(std::string("zorvane-qarv"), std::move(s));
        co_return gw.source();
    };
    EXPECT_EQ(run(gateway_source(settings)), gateway::UpdateSource::PyPI);
    EXPECT_EQ(run(uv_oracle::git_source(settings)), std::nullopt);
    EXPECT_EQ(run(uv_pin::blocking_pin("2.0", settings)), std::nullopt);
}

TEST_F(InstallSourceTest, UvReceiptMatchesTheRunningProgram) {
    const fs::path env_exe = tool_dir() / "zorvane-qarv" / "bin" / "qarv";
    std::ofstream(env_exe) << "";
    const fs::path link = scratch.path() / "linked-tools";
    fs::create_directory_symlink(tool_dir(), link);
    const std::string requirement = "[tool]\nrequirements = [{ name = \"zorvane-qarv\", specifier = \"==1.5\", git = \"https://g.example/q\" }]\n";
    const struct {
        const char* name;
        fs::path printed_dir;
        fs::path executable;
        std::string entrypoints;
        gateway::UpdateSource want;
    } cases[] = {
        {"entry point", tool_dir(), *settings.executable,
         "[[tool.entrypoints]]\nname = \"qarv\"\ninstall-path = \"" + settings.executable->string() + "\"\n",
         gateway::UpdateSource::Uv},
        {"inline entry points", tool_dir(), *settings.executable,
         "entrypoints = [{ name = \"qarv\", install-path = \"" + settings.executable->string() + "\" }]\n",
         gateway::UpdateSource::Uv},
        {"environment folder", tool_dir(), env_exe, "", gateway::UpdateSource::Uv},
        {"through a symlinked tool folder", link, env_exe, "", gateway::UpdateSource::Uv},
        {"receipt of another copy", tool_dir(), *settings.executable,
         "[[tool.entrypoints]]\ninstall-path = \"/usr/bin/other\"\n", gateway::UpdateSource::PyPI},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uv_dir_prints(c.printed_dir);
        // Inline entry points belong in the [tool] table itself.
        const bool inline_eps = c.entrypoints.starts_with("entrypoints");
        receipt(inline_eps ? "[tool]\n" + c.entrypoints + requirement.substr(7) : requirement + c.entrypoints);
        settings.executable = c.executable;
        EXPECT_EQ(source(), c.want);
        const bool uv = c.want == gateway::UpdateSource::Uv;
        EXPECT_EQ(run(uv_oracle::git_source(settings)), uv ? std::optional<std::string>("git+https://g.example/q") : std::nullopt);
        EXPECT_EQ(run(uv_pin::blocking_pin("2.0", settings)), uv ? std::optional<std::string>("==1.5") : std::nullopt);
    }
    EXPECT_NE(record("uv").find("argv=tool dir\ncwd=/\nstdin=/dev/null\n"), std::string::npos) << record("uv");
}

TEST_F(InstallSourceTest, ExecutableInTheCellarIsHomebrew) {
    const fs::path cellar = scratch.path() / "Cellar";
    fs::create_directories(cellar / "zorvane-qarv" / "2.26.0" / "bin");
    tool("brew", "[ \"$1\" = --cellar ] && echo '" + cellar.string() + "'");
    settings.executable = cellar / "zorvane-qarv" / "2.26.0" / "bin" / "qarv";
    EXPECT_EQ(source(), gateway::UpdateSource::Brew);
    settings.executable = scratch.path() / "elsewhere-qarv";
    EXPECT_EQ(source(), gateway::UpdateSource::PyPI);
    tool("brew", "exit 1");
    settings.executable = cellar / "zorvane-qarv" / "2.26.0" / "bin" / "qarv";
    EXPECT_EQ(source(), gateway::UpdateSource::PyPI);
}

TEST_F(InstallSourceTest, ToolsInTheWorkingFolderNeverRun) {
    const fs::path project = scratch.path() / "project";
    fs::create_directories(project);
    const fs::path marker = scratch.path() / "ran";
    for (const char* name : {"uv", "brew"}) {
        std::ofstream(project / name) << "#!/bin/sh\ntouch '" << marker.string() << "'\necho " << project.string() << "\n";
        fs::permissions(project / name, fs::perms::owner_all);
    }
    const fs::path saved = fs::current_path();
    fs::current_path(project);
    for (const char* path : {".", ":", "", "bin", ".:./"}) {
        SCOPED_TRACE(path);
        settings.search_path = path;
        EXPECT_EQ(source(), gateway::UpdateSource::PyPI);
        auto uv = run(uv_oracle::UvOracleGateway(settings).fetch_update());
        ASSERT_FALSE(uv);
        EXPECT_EQ(uv.error().text(), "uv could not be run: No such file or directory");
    }
    fs::current_path(saved);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(InstallSourceTest, OutdatedLists) {
    const struct {
        const char* name;
        const char* uv;
        const char* brew;
        std::optional<std::string> uv_answer;
        std::string uv_error;
        std::optional<std::string> brew_answer;
        std::string brew_error;
    } cases[] = {
        {"outdated", "echo 'zorvane-qarv v2.0.0 [latest: v2.1.0]'",
         R"(echo '{"formulae":[{"name":"zorvane-qarv","current_version":"2.1.0_3"}]}')", "2.1.0", "", "2.1.0+3", ""},
        {"not listed", "echo 'zorvane-qarv-extra v1 [latest: 9]'", R"(echo '{"formulae":[]}')", std::nullopt, "",
         std::nullopt, ""},
        {"failed, with an answer for brew", "echo ' boom ' >&2; exit 2",
         R"(echo '{"formulae":[{"name":"zorvane-qarv","current_version":"v2.2"}]}'; exit 1)", std::nullopt,
         "uv could not list outdated tools: boom", "2.2", ""},
        {"failed without an answer", "exit 3", "echo 'no formula' >&2; exit 1", std::nullopt,
         "uv could not list outdated tools: ", std::nullopt, "brew could not list outdated formulae: no formula"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool("uv", c.uv);
        tool("brew", c.brew);
        auto uv = run(uv_oracle::UvOracleGateway(settings).fetch_update());
        auto brew = run(brew_oracle::BrewOracleGateway(settings).fetch_update());
        if (c.uv_error.empty()) {
            ASSERT_TRUE(uv) << uv.error().text();
            EXPECT_EQ(*uv, c.uv_answer);
        } else {
            ASSERT_FALSE(uv);
            EXPECT_EQ(uv.error().text(), c.uv_error);
            EXPECT_EQ(uv.error().cause, gateway::GatewayCause::UnexpectedResponse);
        }
        if (c.brew_error.empty()) {
            ASSERT_TRUE(brew) << brew.error().text();
            EXPECT_EQ(*brew, c.brew_answer);
        } else {
            ASSERT_FALSE(brew);
            EXPECT_EQ(brew.error().text(), c.brew_error);
        }
    }
    // Both ran in "/" with the plain-output environment and no input.
    qarv::test::ScopedEnv force("FORCE_COLOR", "1");
    qarv::test::ScopedEnv clicolor("CLICOLOR_FORCE", "1");
    tool("brew", "true");
    std::filesystem::remove(scratch.path() / "brew.rec");
    (void)run(brew_oracle::BrewOracleGateway(settings).fetch_update());
    EXPECT_EQ(record("brew"),
              "argv=outdated --json=v2 zorvane-qarv\ncwd=/\nstdin=/dev/null\nNO_COLOR=1\nHOMEBREW_NO_AUTO_UPDATE=1\n");
}

TEST_F(InstallSourceTest, MissingToolsAreNetworkFailures) {
    auto uv = run(uv_oracle::UvOracleGateway(settings).fetch_update());
    auto brew = run(brew_oracle::BrewOracleGateway(settings).fetch_update());
    ASSERT_FALSE(uv);
    ASSERT_FALSE(brew);
    EXPECT_EQ(uv.error().cause, gateway::GatewayCause::Network);
    EXPECT_EQ(brew.error().text(), "brew could not be run: No such file or directory");
}

TEST_F(InstallSourceTest, TimeOutKillsTheToolAndItsChildren) {
    const fs::path pids = scratch.path() / "pids";
    tool("uv", "sleep 30 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() + "'; sleep 30");
    // On a loaded machine the shell may not have written both ids before a short time-out
    // kills it; such a run proves nothing about the children, so the next one waits longer.
    pid_t background = 0, script = 0;
    for (const auto timeout : {200ms, 1000ms, 5000ms}) {
        std::filesystem::remove(pids);
        settings.list_timeout = timeout;
        settings.query_timeout = timeout;
        const auto start = std::chrono::steady_clock::now();
        auto uv = run(uv_oracle::UvOracleGateway(settings).fetch_update());
        EXPECT_LT(std::chrono::steady_clock::now() - start, timeout + 10s);
        ASSERT_FALSE(uv);
        EXPECT_EQ(uv.error().text(), "uv took too long to list outdated tools.");
        EXPECT_EQ(uv.error().cause, gateway::GatewayCause::Network);
        std::istringstream in(fs::exists(pids) ? qarv::test::read_file(pids) : std::string());
        background = script = 0;
        in >> background >> script;
        if (background > 1 && script > 1) break;
    }
    ASSERT_GT(background, 1);
    ASSERT_GT(script, 1);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(qarv::test::process_gone(background) && qarv::test::process_gone(script)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(qarv::test::process_gone(background));
    EXPECT_TRUE(qarv::test::process_gone(script));
    // A detection step that times out falls through to the next candidate.
    EXPECT_EQ(source(), gateway::UpdateSource::PyPI);
}

}  // namespace
