// The command line: the `update` word, the options and positional prompt, the
// `mcp` subcommand, the parsed record `Cli`, and the functions that turn it into
// what start-up consumes (working directory, resume choice, headless bundle,
// worktree request, interactive agent settings).
//
//   auto args = cli::rewrite_update_argv(argv_strings);
//   auto outcome = cli::parse(args, process_env());
//   if (auto* exit = std::get_if<cli::Exit>(&outcome)) { print exit->text; return exit->status; }
//   cli::Cli& cli = std::get<cli::Cli>(outcome);
//
// Parsing is a pure function of the arguments and the environment lookup: it
// never prints and never ends the process; help, version and usage errors come
// back as an `Exit` holding the status, the text and the stream to print it on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/env.hpp"
#include "entry/headless/headless_options.hpp"
#include "mcp/mcp_command.hpp"
#include "server/types.hpp"
#include "startup/resume_choice.hpp"

namespace qarv::cli {

// An option whose value may be left out: absent, given without a value, or given
// with a value (an empty value is a value).
struct OptionalValue {
    bool given = false;
    std::optional<std::string> value;  // set only when given with a value

    static OptionalValue absent() { return {}; }
    static OptionalValue without_value() { return {true, std::nullopt}; }
    static OptionalValue with(std::string v) { return {true, std::move(v)}; }
    bool operator==(const OptionalValue&) const = default;
};

// The actions of `qarv mcp`, as the parser extracts them; mcp_command runs them.
using McpCommand = mcp_command::McpCommand;

// The subcommand named on the command line; `mcp` is the only one.
struct CliCommand {
    struct Mcp {
        McpCommand action;
        bool operator==(const Mcp&) const = default;
    };
    std::variant<Mcp> kind;
    bool operator==(const CliCommand&) const = default;
};

// The start-up's resume choice, handed to the session handshake.
using StartupResume = startup::StartupResume;


// The parsed command line, fields in the order the options are declared.
struct Cli {
    std::optional<CliCommand> command;
    std::optional<std::filesystem::path> cwd;  // --workdir, else QARV_CWD
    bool continue_session = false;
    OptionalValue resume;
    bool setup = false;
    std::optional<std::string> initial_prompt;
    OptionalValue prompt;
    ::qarv::headless_options::OutputFormat output = ::qarv::headless_options::OutputFormat::Text;
    std::optional<std::uint32_t> max_turns;
    std::optional<double> max_price;
    std::optional<std::uint64_t> max_tokens;
    std::optional<std::string> agent;
    bool auto_approve = false;  // --auto-approve or --yolo
    bool smart_approve = false;
    std::vector<std::string> enabled_tools;
    std::vector<std::string> disabled_tools;
    bool trust = false;
    OptionalValue worktree;
    std::vector<std::filesystem::path> add_dir;
    bool teleport = false;
    bool check_upgrade = false;  // --check-upgrade or the `update` word

    StartupResume startup_resume() const;

    // Applies --workdir (a leading "~" expanded) and returns the current
    // directory. Throws qarv::Error; its full chain is what start-up prints.
    std::filesystem::path change_workdir(const EnvLookup& env = process_env()) const;

    // True when -p/--prompt was given, with or without a value.
    bool is_headless() const;

    // The headless bundle; nothing when no prompt can be found (-p without a
    // value or with an empty one, and nothing piped).
    std::optional<::qarv::headless_options::HeadlessOptions> headless_options(std::optional<std::string> piped) const;

    std::optional<server::types::WorktreeInput> worktree_request(std::optional<std::string> prompt) const;

    // The positional prompt when given and not empty, else the piped one.
    std::optional<std::string> interactive_initial_prompt(std::optional<std::string> piped) const;

    // The agent settings of an interactive session. Throws qarv::Error when an
    // --add-dir directory is refused.
    server::types::AgentConfig interactive_agent_config(std::optional<std::string> cwd,
                                                        std::optional<server::types::WorktreeInput> worktree,
                                                        const EnvLookup& env = process_env()) const;

    bool operator==(const Cli&) const = default;
};

enum class Stream { Stdout, Stderr };

// How the process ends instead of starting: help and version (status 0, standard
// output), usage errors (status 2, standard error), not-yet-available actions.
struct Exit {
    int status = 0;
    std::string text;
    Stream stream = Stream::Stdout;
    bool operator==(const Exit&) const = default;
};

using ParseOutcome = std::variant<Cli, Exit>;

// A first argument "update" (after the program name) becomes "--check-upgrade".
std::vector<std::string> rewrite_update_argv(std::vector<std::string> args);

// Parses the arguments (program name first). QARV_CWD is read through `env`.
ParseOutcome parse(const std::vector<std::string>& args, const EnvLookup& env);

// The user's home: $HOME when set and not empty; when HOME is unset, the
// account's home from the user database when not empty; otherwise nothing.
std::optional<std::filesystem::path> user_home(const EnvLookup& env = process_env());

// The variable's value when it is set and not empty.
std::optional<std::string> nonempty_env(const EnvLookup& env, std::string_view name);

// `path` with a leading "~" component joined onto `home`; other paths unchanged.
// Throws qarv::Error when the path needs a home and there is none.
std::filesystem::path resolve_user_path(const std::filesystem::path& path,
                                        const std::optional<std::filesystem::path>& home);

// The working directory as text; throws qarv::Error when it is not valid UTF-8.
std::string workdir_to_string(const std::filesystem::path& path);

}  // namespace qarv::cli
