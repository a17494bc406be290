/*
 * Checks what the parsed command line is turned into: the session to resume, the headless options,
 * the agent configuration, and the home folder and paths behind them. Most tests pass words
 * through parsed(), which uses an empty environment, and then call the method under test on the
 * resulting Cli. Several run a table of cases in which an absent flag, a flag without a value and
 * a flag with an empty value are kept apart, since the three can give different results.
 * Environment variables come from fake_env; only the --add-dir test makes real folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "entry/cli.hpp"
#include "common/error.hpp"
#include "support/env.hpp"

namespace qarv::cli {
namespace {

using server::types::WorktreeAuto;
using server::types::WorktreeCreate;
using server::types::WorktreeInput;
using Opt = std::optional<std::string>;

// The program name is put in front, so callers list just the arguments. If parsing ends in an
// Exit, its text is reported as a failure and std::get then throws, which stops the test instead
// of going on without a Cli.
Cli parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "qarv");
    auto outcome = parse(words, test::fake_env({}));
    if (auto* exit = std::get_if<Exit>(&outcome)) ADD_FAILURE() << exit->text;
    return std::get<Cli>(outcome);
}

TEST(CliDerived, StartupResumeAndTarget) {
    // "--resume" alone opens the picker, while "--resume=" resumes the empty id, so its target is
    // "" and not nothing. Only Continue takes the id offered to target(); Resume keeps its own,
    // and New and Picker have none.
    struct Case {
        std::vector<std::string> words;
        StartupResume expected;
        Opt target;
    } cases[] = {
        {{}, {StartupResume::New{}}, std::nullopt},
        {{"--resume"}, {StartupResume::Picker{}}, std::nullopt},
        {{"--resume", "abc"}, {StartupResume::Resume{"abc"}}, "abc"},
        {{"--resume="}, {StartupResume::Resume{""}}, ""},
        {{"-c"}, {StartupResume::Continue{}}, "offered"},
    };
    for (const auto& tc : cases) {
        auto resume = parsed(tc.words).startup_resume();
        EXPECT_EQ(resume, tc.expected);
        EXPECT_EQ(resume.target("offered"), tc.target);
    }
}

TEST(CliDerived, HeadlessPromptAndBundle) {
    // The pipe is used only if -p is there with a missing or empty value: "-p=" with "piped" gives
    // "piped", "-p given" keeps "given", and without -p the pipe is ignored. A word after "--"
    // never becomes the headless prompt.
    struct Case {
        const char* name;
        std::vector<std::string> words;
        Opt piped;
        Opt prompt;  // nothing: no headless options
    } cases[] = {
        {"absent drops the pipe", {}, "piped", std::nullopt},
        {"no value, nothing piped", {"-p"}, std::nullopt, std::nullopt},
        {"empty value, nothing piped", {"-p="}, std::nullopt, std::nullopt},
        {"positional is not consulted", {"-p", "--", "positional"}, std::nullopt, std::nullopt},
        {"no value takes the pipe", {"-p"}, "piped", "piped"},
        {"empty value takes the pipe", {"--prompt="}, "piped", "piped"},
        {"a value wins over the pipe", {"-p", "given"}, "piped", "given"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Cli cli = parsed(tc.words);
        auto options = cli.headless_options(tc.piped);
        // This has to be fatal: the dereference of tc.prompt below relies on both sides being
        // present together.
        ASSERT_EQ(options.has_value(), tc.prompt.has_value());
        if (options) {
            EXPECT_EQ(options->prompt, *tc.prompt);
        }
    }
    // An empty -p still makes the run headless, although with nothing piped the same words give no
    // options above.
    EXPECT_TRUE(parsed({"-p="}).is_headless());
    EXPECT_FALSE(parsed({"hello"}).is_headless());

    Cli cli = parsed({"-p", "go", "--max-turns", "3", "--max-price", "1.5", "--max-tokens", "9", "--output", "json",
                      "--smart-approve", "--yolo", "--enabled-tools", "a", "--disabled-tools", "b", "--add-dir", "~/x"});
    headless_options::HeadlessOptions expected;
    expected.prompt = "go";
    expected.max_turns = 3;
    expected.max_price = 1.5;
    expected.max_tokens = 9;
    expected.output = headless_options::OutputFormat::Json;
    // There is no --agent here, so --smart-approve supplies the agent's name; --yolo sets the
    // separate auto_approve.
    expected.agent = "smart-approve";
    expected.auto_approve = true;
    expected.enabled_tools = {"a"};
    expected.disabled_tools = {"b"};
    // The tilde is kept as typed in the headless options; interactive_agent_config() is where such
    // a path is resolved.
    expected.add_dir = {"~/x"};
    // The whole struct is compared, so a field not set above must still have its default.
    EXPECT_EQ(cli.headless_options(std::nullopt), expected);
}

// Each case goes through both the headless options and the interactive configuration, which must
// agree on agent, worktree and trust.
TEST(CliDerived, AgentAndWorktreeRules) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        Opt agent;
        std::optional<WorktreeInput> worktree;
        bool trust;
    } cases[] = {
        {"agent wins over smart-approve", {"-p", "go", "--agent", "plan", "--smart-approve"}, "plan", {}, false},
        {"empty agent is sent", {"-p", "go", "--agent="}, "", {}, false},
        {"worktree without value is named after the prompt", {"-p", "go", "--worktree"}, {}, WorktreeAuto{"go"},
         false},
        {"empty worktree requests none", {"-p", "go", "--worktree="}, {}, {}, false},
        {"named worktree does not grant trust", {"-p", "go", "--worktree", "feat"}, {},
         WorktreeCreate{"feat", "feat"}, false},
        {"trust only from --trust", {"-p", "go", "--worktree", "feat", "--trust"}, {},
         WorktreeCreate{"feat", "feat"}, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Cli cli = parsed(tc.words);
        auto headless = cli.headless_options(std::nullopt);
        ASSERT_TRUE(headless);
        EXPECT_EQ(headless->agent, tc.agent);
        EXPECT_EQ(headless->worktree, tc.worktree);
        EXPECT_EQ(headless->trust, tc.trust);
        // The prompt "go" is handed over here to match the -p value, so a worktree without a name
        // becomes WorktreeAuto{"go"} on this route too.
        auto config = cli.interactive_agent_config("/w", cli.worktree_request("go"), test::fake_env({}));
        EXPECT_EQ(config.agent, tc.agent);
        EXPECT_EQ(config.worktree, tc.worktree);
        EXPECT_EQ(config.trust_workspace, tc.trust);
        // This holds even though every case passes -p: the configuration built by this method is
        // the interactive one.
        EXPECT_FALSE(config.headless);
        EXPECT_FALSE(config.max_turns);
    }
}

TEST(CliDerived, InteractivePromptAndWorktree) {
    EXPECT_EQ(parsed({"hello"}).interactive_initial_prompt("piped"), "hello");
    // An empty positional prompt counts as none and gives way to the pipe.
    EXPECT_EQ(parsed({""}).interactive_initial_prompt("piped"), "piped");
    EXPECT_EQ(parsed({}).interactive_initial_prompt(std::nullopt), std::nullopt);
    Cli cli = parsed({"--worktree"});
    // With no prompt to name it after, the worktree is still requested, only without a name.
    EXPECT_EQ(cli.worktree_request(std::nullopt), WorktreeInput{WorktreeAuto{}});
    EXPECT_EQ(parsed({}).worktree_request("x"), std::nullopt);
}

TEST(CliDerived, AgentConfigResolvesAddDirsOrFails) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path home = fs::temp_directory_path() / ("qarv-cli-test-" + std::to_string(::getpid()));
    fs::create_directories(home / "proj");
    auto env = test::fake_env({{"HOME", home.native()}});
    auto config = parsed({"--add-dir", "~/proj", "--add-dir", home.native()}).interactive_agent_config("/w", {}, env);
    // The roots come back in the order given and in canonical form. The expected paths are made
    // canonical as well, because the temporary folder may itself be reached through a symbolic
    // link.
    EXPECT_EQ(config.workspace_roots,
              (std::vector<std::string>{fs::canonical(home / "proj").native(), fs::canonical(home).native()}));
    EXPECT_EQ(config.cwd, "/w");
    try {
        parsed({"--add-dir", "~/missing"}).interactive_agent_config("/w", {}, env);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The message repeats the path as the user typed it, not the expanded one.
        EXPECT_EQ(e.message(), "--add-dir path does not exist or is not a directory: ~/missing");
    }
    fs::remove_all(home);
}

TEST(CliDerived, UserHomeAndTildePaths) {
    EXPECT_EQ(user_home(test::fake_env({{"HOME", "/h"}})), std::filesystem::path("/h"));
    // An empty HOME gives no home at all; only an unset one falls back to the user database.
    EXPECT_EQ(user_home(test::fake_env({{"HOME", ""}})), std::nullopt);
    EXPECT_TRUE(user_home(test::fake_env({})).has_value());  // from the user database
    EXPECT_EQ(nonempty_env(test::fake_env({{"A", ""}}), "A"), std::nullopt);

    std::optional<std::filesystem::path> home = "/h";
    // Only a lone "~" or a leading "~/" is replaced. "~user/a" and a tilde further along stay as
    // they are, and an absolute path needs no home.
    EXPECT_EQ(resolve_user_path("~", home), "/h");
    EXPECT_EQ(resolve_user_path("~/a/b", home), "/h/a/b");
    EXPECT_EQ(resolve_user_path("~user/a", home), "~user/a");
    EXPECT_EQ(resolve_user_path("rel/~", home), "rel/~");
    EXPECT_EQ(resolve_user_path("/abs", std::nullopt), "/abs");
    try {
        resolve_user_path("~/x", std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "cannot resolve home directory for --workdir: ~/x");
    }
    // The byte 0xFF cannot occur in valid UTF-8, so this path has no string form and is refused.
    EXPECT_THROW(workdir_to_string("/a/\xff"), Error);
}

}  // namespace
}  // namespace qarv::cli
