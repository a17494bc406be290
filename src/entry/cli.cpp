/*
 * Turns the process arguments into a filled Cli, or into an Exit with the text, stream and code to
 * finish with. parse() lets prepare() rewrite or refuse certain words, has a Command parse the
 * rest into raw strings, and then converts those strings and removes the empty-value markers.
 * Syntax and range checks run as validators during the CLI11 parse, and the conversion relies on
 * them. The Cli methods then derive the resume mode, worktree, prompt and agent settings;
 * change_workdir() is the one that alters process state.
 */
#include "entry/cli.hpp"

#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <system_error>

#include "common/error.hpp"
#include "common/text.hpp"
#include "mcp/add_args.hpp"
#include "utils/paths.hpp"

namespace qarv::cli {
namespace {

namespace fs = std::filesystem;
using server::types::WorktreeAuto;
using server::types::WorktreeCreate;
using server::types::WorktreeInput;

// CLI11 does not tell `--opt=` or `--opt ""` from `--opt` for an option whose
// value may be left out, and it takes the next word as the value of `--opt=`.
// Process arguments cannot contain NUL, so before parsing every explicitly empty
// value is replaced by this marker, and the marker is read back as "".
const std::string kEmptyMark(1, '\0');

// Only a string that is exactly the marker becomes empty; other text passes unchanged. Every
// string read back from CLI11 that may have been given empty needs this call before use.
std::string unmark(const std::string& s) { return s == kEmptyMark ? std::string() : s; }

// Options that require a value given as the next word. A next word that starts
// with "-" is an option, never their value (a negative number needs "=").
const std::set<std::string, std::less<>> kRequiredValueOptions = {
    "--workdir", "--output", "--max-turns", "--max-price",   "--max-tokens", "--agent",
    "--enabled-tools", "--disabled-tools", "--add-dir", "--name", "--scope", "--transport",
};

// A lone `-` is an ordinary word and can therefore be an option's value.
bool is_option_like(const std::string& word) { return word.size() > 1 && word[0] == '-'; }
bool is_negative_number_like(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

// Options whose value may be left out; a next word that is not an option is their value.
const std::set<std::string, std::less<>> kOptionalValueOptions = {"--resume", "-p", "--prompt", "--worktree"};

// What prepare() hands to parse(). When `refused` is set, `args` is incomplete and must not be
// parsed.
struct Prepared {
    std::vector<std::string> args;       // program name dropped, empties marked
    std::optional<std::string> refused;  // a usage error found before parsing
    std::vector<std::string> help_words;  // the words after a `help` subcommand
};

// Rewrites the words left to right before CLI11 sees them. The branches are tried in order and the
// first match wins, so the exact `--` and the empty word are settled before the prefix tests. For
// example `-p "" --resume mcp` becomes `--prompt=` plus the marker, then `--resume=mcp`.
Prepared prepare(const std::vector<std::string>& argv) {
    Prepared out;
    bool positional_only = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        std::string word = argv[i];
        // After `--` nothing is an option any more: `-5` or `help` stays as typed, and only empty
        // words are still marked.
        if (positional_only) {
            out.args.push_back(word.empty() ? kEmptyMark : word);
            continue;
        }
        if (word == "--") {
            positional_only = true;
        } else if (word.empty()) {
            word = kEmptyMark;
        } else if (word.rfind("--", 0) == 0 && word.find('=') == word.size() - 1) {
            word += kEmptyMark;
        } else if (word.rfind("-p=", 0) == 0) {
            word = "--prompt=" + (word.size() == 3 ? kEmptyMark : word.substr(3));
        } else if (kOptionalValueOptions.count(word) && i + 1 < argv.size() && !is_option_like(argv[i + 1])) {
            // Joined, so that a value that is also a subcommand name stays a value.
            const std::string& value = argv[++i];
            word = (word == "-p" ? std::string("--prompt") : word) + "=" + (value.empty() ? kEmptyMark : value);
        } else if (kRequiredValueOptions.count(word) && i + 1 < argv.size() && is_option_like(argv[i + 1])) {
            out.refused = word + ": a value is required but none was supplied";
            return out;
        } else if (is_negative_number_like(word)) {
            out.refused = "The following argument was not expected: " + word;
            return out;
        } else if (word == "help" && (i == 1 || (!kRequiredValueOptions.count(argv[i - 1]) &&
                                                 !kOptionalValueOptions.count(argv[i - 1])))) {
            // The rest names the subcommand whose help is wanted; it is not parsed.
            out.args.push_back(word);
            // `qarv help mcp add` leaves `help` as the only argument and {"mcp", "add"} as the
            // help words, which help_exit() follows later.
            out.help_words.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
            return out;
        }
        out.args.push_back(word);
    }
    return out;
}

// The validators follow CLI11's convention: an empty result accepts the value, any other text is
// the error. CLI11 passes the value by reference so that it can be changed; the checks here leave
// it alone.
std::string utf8_check(std::string& value) {
    return text::is_valid_utf8(value) ? std::string() : "invalid UTF-8";
}
std::string nonempty_path_check(std::string& value) {
    // Without unmark() the one-character marker would count as a non-empty path.
    return unmark(value).empty() ? "a non-empty path is required" : std::string();
}

// Reads a whole decimal number with at most one leading `+`. `error` is written only on failure,
// so it must be empty on entry for callers that test it. For 32 bits, `+5` gives 5, `4294967296`
// is too large, and `-1`, `++5` and `12x` are invalid digits.
template <typename T>
std::optional<T> parse_unsigned(std::string_view s, std::string& error) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) {
        error = "cannot parse integer from empty string";
        return std::nullopt;
    }
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Tested before the end position, so digits that overflow are reported as too large even when
    // other characters follow them.
    if (ec == std::errc::result_out_of_range) {
        error = "number too large to fit in target type";
        return std::nullopt;
    }
    // from_chars() stops without an error at the first character it can't use; comparing `end` is
    // what refuses `12x`.
    if (ec != std::errc() || end != s.data() + s.size()) {
        error = "invalid digit found in string";
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_float(std::string_view s) {
    // The sign is taken off by hand because from_chars() does not accept a leading `+`.
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A second sign is refused here; otherwise from_chars() would accept the minus in `+-1`.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // On a range error `end` still points past the whole number, so `1e400` passes this test and
    // is rounded below, whereas `1.5x` and `0x10` are refused.
    if (end != s.data() + s.size()) return std::nullopt;
    // A literal beyond the range of double rounds to infinity or to zero.
    if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(s).c_str(), nullptr);
    else if (ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

// T must be the type that parse() converts the same option to. The later conversion ignores
// errors, so a wider T here would let a value through that then silently leaves the option unset.
template <typename T>
CLI::Validator unsigned_check() {
    return CLI::Validator(
        [](std::string& value) {
            std::string error;
            parse_unsigned<T>(unmark(value), error);
            return error.empty() ? std::string() : "invalid value '" + unmark(value) + "': " + error;
        },
        "");
}

CLI::Validator float_check() {
    return CLI::Validator(
        [](std::string& value) {
            return parse_float(unmark(value)) ? std::string()
                                              : "invalid value '" + unmark(value) + "': invalid float literal";
        },
        "");
}

std::string transport_check(std::string& value) {
    // Shares the rule for transports with the `mcp add` code instead of listing the names a second
    // time.
    auto checked = mcp::add_args::parse_transport(unmark(value));
    return checked ? std::string() : checked.error();
}

// Removes every NUL, not just a whole-string marker as unmark() does, because CLI11 messages can
// quote a marked value in the middle of a sentence.
std::string strip_marks(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\0') out += c;
    return out;
}

constexpr const char* kAbout = "Qarv TUI: a proof-of-concept terminal front end for Qarv";
// `update` is no CLI11 subcommand but a word replaced by rewrite_update_argv(), so the generated
// help does not list it and the footer has to.
constexpr const char* kFooter = "Commands:\n  update         Check for a Qarv update now (same as --check-upgrade).";
constexpr const char* kWorktreeHelp =
    "Run inside a git worktree under $QARV_HOME/worktrees. With NAME, create (or reuse) a worktree and "
    "branch named NAME. Without NAME, create a new one named after the prompt (or a random slug). "
    "Combines with `-c`/`--resume` the way the classic Qarv CLI does: the worktree is prepared first and "
    "the resume is then scoped to the worktree directory";

// The command description with every option bound to raw strings; the values are
// converted and checked into a `Cli` after parsing.
struct Command {
    // CLI11 writes through references to the string and bool members below, so a Command must stay
    // at one address once constructed. The App and Option pointers are owned by `app`.
    CLI::App app{kAbout, "qarv"};
    CLI::App* mcp = nullptr;
    CLI::App* mcp_add = nullptr;
    CLI::App* mcp_remove = nullptr;
    CLI::App* help = nullptr;

    std::string workdir, resume, initial_prompt, prompt, output = "text", max_turns, max_price, max_tokens,
        agent, worktree;
    std::vector<std::string> enabled_tools, disabled_tools, add_dir;
    bool continue_session = false, setup = false, auto_approve = false, smart_approve = false, trust = false,
         teleport = false, check_upgrade = false;
    CLI::Option *o_workdir, *o_resume, *o_initial_prompt, *o_prompt, *o_max_turns, *o_max_price, *o_max_tokens,
        *o_agent, *o_worktree;

    std::string add_url, add_name, add_transport = std::string(mcp::add_args::kDefaultTransport), remove_name;
    std::vector<std::string> add_scopes;
    bool add_no_login = false, add_allow_insecure_http = false;
    CLI::Option* o_add_name;

    // Declares options, exclusions and subcommands. An option added here that takes a value also
    // belongs in one of the two sets prepare() consults; otherwise its next word is neither joined
    // nor refused there.
    Command() {
        const CLI::Validator utf8(utf8_check, "");
        const CLI::Validator nonempty_path(nonempty_path_check, "");
        // Disabling the override makes CLI11 refuse a value on a flag, such as `--trust=false`.
        auto flag = [&](const char* name, bool& target, const char* help) {
            return app.add_flag(name, target, help)->disable_flag_override();
        };

        app.set_version_flag("-v,--version", std::string("qarv ") + QARV_VERSION, "Show version and exit");
        o_workdir = app.add_option("--workdir", workdir, "Change to this directory before running")
                        ->type_name("CWD")
                        ->check(nonempty_path);
        auto* o_continue = flag("-c,--continue", continue_session, "Continue from the most recent saved session");
        // The count 0 to 1 makes the value optional. Given without one, the option holds an empty
        // result, which optional_value() tells apart from the marker.
        o_resume = app.add_option("--resume", resume, "Resume a session. Without SESSION_ID, shows an interactive picker")
                       ->expected(0, 1)
                       ->type_name("[RESUME]")
                       ->check(utf8);
        flag("--setup", setup, "Run onboarding/setup (the fallback of the classic Qarv CLI)");
        o_initial_prompt =
            app.add_option("INITIAL_PROMPT", initial_prompt,
                           "Initial prompt for the interactive session, or the prompt in headless mode")
                ->type_name("")
                ->check(utf8);
        o_prompt = app.add_option("-p,--prompt", prompt,
                                  "Run in headless (programmatic) mode: send prompt, output response, exit")
                       ->expected(0, 1)
                       ->type_name("[PROMPT]")
                       ->check(utf8);
        app.add_option("--output", output, "Output format for headless mode")
            ->type_name("OUTPUT")
            ->check(CLI::IsMember({"text", "json", "streaming"}))
            ->capture_default_str();
        o_max_turns = app.add_option("--max-turns", max_turns, "Maximum number of assistant turns (headless mode only)")
                          ->type_name("MAX_TURNS")
                          ->check(unsigned_check<std::uint32_t>());
        o_max_price = app.add_option("--max-price", max_price, "Maximum cost in dollars (headless mode only)")
                          ->type_name("MAX_PRICE")
                          ->check(float_check());
        o_max_tokens =
            app.add_option("--max-tokens", max_tokens, "Maximum total prompt + completion tokens (headless mode only)")
                ->type_name("MAX_TOKENS")
                ->check(unsigned_check<std::uint64_t>());
        o_agent = app.add_option("--agent", agent,
                                 "Agent to use (builtin: ask, plan, accept-edits, smart-approve, auto-approve, or "
                                 "custom from ~/.qarv/agents/NAME.toml). Defaults to the 'default_agent' config setting")
                      ->type_name("NAME")
                      ->check(utf8);
        flag("--auto-approve,--yolo", auto_approve, "Approves all tool calls without prompting for the selected agent");
        flag("--smart-approve", smart_approve,
             "Classify each tool call and auto-run the safe ones, prompting only for risky ones");
        // One value per occurrence, collected over all of them: `--enabled-tools a --enabled-tools
        // b` gives both, while in `--enabled-tools a b` the `b` is not taken as a second tool. The
        // other repeatable options use the same settings.
        app.add_option("--enabled-tools", enabled_tools,
                       "Enable specific tools (headless: disables all others). Repeat the flag")
            ->type_name("ENABLED_TOOLS")
            ->take_all()
            ->expected(1)
            ->allow_extra_args(false)
            ->check(utf8);
        app.add_option("--disabled-tools", disabled_tools,
                       "Disable specific tools after --enabled-tools filtering. Repeat the flag")
            ->type_name("DISABLED_TOOLS")
            ->take_all()
            ->expected(1)
            ->allow_extra_args(false)
            ->check(utf8);
        flag("--trust", trust, "Trust the working directory for this invocation only");
        o_worktree = app.add_option("--worktree", worktree, kWorktreeHelp)
                         ->expected(0, 1)
                         ->type_name("[WORKTREE]")
                         ->check(utf8);
        app.add_option("--add-dir", add_dir, "Additional working directory for file access. Repeat the flag")
            ->type_name("ADD_DIR")
            ->take_all()
            ->expected(1)
            ->allow_extra_args(false)
            ->check(nonempty_path);
        // The empty group name keeps the option out of the help while it still parses.
        auto* o_teleport = flag("--teleport", teleport, "Feature flag for teleport (hidden)")->group("");
        flag("--check-upgrade", check_upgrade, "Check for a Qarv update now, prompt to install it, and exit");

        // Continue, resume and prompt rule one another out, and teleport rules out the prompt.
        // startup_resume() therefore never has to weigh `-c` against `--resume` for a parsed
        // command line.
        o_continue->excludes(o_resume)->excludes(o_prompt);
        o_resume->excludes(o_continue)->excludes(o_prompt);
        o_prompt->excludes(o_continue)->excludes(o_resume)->excludes(o_teleport);
        o_teleport->excludes(o_prompt);

        mcp = app.add_subcommand("mcp", "Manage MCP server configuration without starting a session");
        // A bare `qarv mcp` becomes a parse error through this, which parse() answers with the
        // help of `mcp`.
        mcp->require_subcommand(1);
        mcp_add = mcp->add_subcommand("add", "Add an OAuth MCP server to the user configuration");
        mcp_add->add_option("URL", add_url, "Hosted MCP server URL")->required()->type_name("")->check(utf8);
        o_add_name = mcp_add->add_option("--name", add_name, "Server alias (defaults to a name derived from the URL)")
                         ->type_name("NAME")
                         ->check(utf8)
                         ->group("AddArgs");
        mcp_add->add_option("--scope", add_scopes, "OAuth scope. Repeat the flag for multiple scopes")
            ->type_name("SCOPES")
            ->take_all()
            ->expected(1)
            ->allow_extra_args(false)
            ->check(utf8)
            ->group("AddArgs");
        mcp_add->add_option("--transport", add_transport, "Remote MCP transport")
            ->type_name("TRANSPORT")
            ->check(CLI::Validator(transport_check, ""))
            ->capture_default_str()
            ->group("AddArgs");
        mcp_add->add_flag("--no-login", add_no_login, "Persist without starting browser login")
            ->disable_flag_override()
            ->group("AddArgs");
        mcp_add->add_flag("--allow-insecure-http", add_allow_insecure_http,
                          "Allow plaintext HTTP to non-localhost hosts; credentials are unencrypted")
            ->disable_flag_override()
            ->group("AddArgs");
        mcp_remove = mcp->add_subcommand("remove", "Remove an MCP server from the user configuration");
        mcp_remove->add_option("name", remove_name)->required()->type_name("NAME")->check(utf8);

        // Takes no arguments of its own; prepare() has already cut off the words that follow it.
        help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
        // Set last: subcommands would inherit it.
        app.footer(kFooter);
    }

    // The deepest subcommand that was selected, for usage lines and help.
    std::pair<const CLI::App*, std::string> selected() const {
        const CLI::App* at = &app;
        std::string name = "qarv";
        while (true) {
            // Called without a filter, this gives the subcommands met during parsing, not all
            // those defined. `help` ends the walk, so errors after it are reported for its parent.
            auto subs = at->get_subcommands();
            if (subs.empty() || subs.front() == help) return {at, name};
            at = subs.front();
            name += " " + at->get_name();
        }
    }

    // Exit code 2 on the error stream is the form for usage errors. `at` and `name` decide whose
    // usage line is shown, for example `mcp_add` with "qarv mcp add".
    Exit usage_error(const std::string& message, const CLI::App* at, const std::string& name) const {
        std::string usage = CLI::Formatter().make_usage(at, name);
        return Exit{2, strip_marks("error: " + message + "\n\n" + usage + "\nFor more information, try '--help'.\n"),
                    Stream::Stderr};
    }

    // Walks down one subcommand per word. `help mcp add` shows the page of "qarv mcp add", `help
    // mcp x` is an error with the usage of "qarv mcp", and no words at all give the top page.
    // `help help` is refused as unrecognized.
    Exit help_exit(const std::vector<std::string>& words) const {
        const CLI::App* at = &app;
        std::string name = "qarv";
        for (const auto& word : words) {
            const CLI::App* sub = nullptr;
            for (const auto* candidate : at->get_subcommands([](const CLI::App*) { return true; }))
                if (candidate->get_name() == word && candidate != help) sub = candidate;
            if (!sub) return usage_error("unrecognized subcommand '" + word + "'", at, name);
            name += " " + word;
            at = sub;
        }
        // Asks the formatter directly because App::help() passes on to the subcommand that was
        // parsed, which is `help` itself at this point.
        return Exit{0, at->get_formatter()->make_help(at, name, CLI::AppFormatMode::Normal), Stream::Stdout};
    }
};

headless_options::OutputFormat output_format(const std::string& value) {
    using headless_options::OutputFormat;
    if (value == "json") return OutputFormat::Json;
    if (value == "streaming") return OutputFormat::Streaming;
    // The IsMember check lets only three words through, so what remains here is "text", the
    // default included.
    return OutputFormat::Text;
}

// Tells three cases apart: `--resume` absent, `--resume` without a value (an empty result), and
// `--resume=` with an explicitly empty one (the marker, returned as a given ""). Testing after
// unmark() would merge the last two.
OptionalValue optional_value(const CLI::Option* option) {
    if (option->count() == 0) return OptionalValue::absent();
    const std::string& raw = option->results().back();
    if (raw.empty()) return OptionalValue::without_value();
    return OptionalValue::with(unmark(raw));
}

std::vector<std::string> unmark_all(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(unmark(v));
    return out;
}

// The agent name sent to the app-server: --agent when given (also empty), else
// "smart-approve" for --smart-approve.
std::optional<std::string> agent_name(const Cli& cli) {
    if (cli.agent) return cli.agent;
    if (cli.smart_approve) return std::string("smart-approve");
    return std::nullopt;
}

constexpr const char* kDeletedDirectory =
    "Error: Current working directory no longer exists.\n\nThe directory you started qarv from has been deleted. "
    "Please change to an existing directory and try again, or use --workdir to specify a working directory.";

}  // namespace

// Only the first word after the program name counts, so `qarv -- update` still sends "update" as a
// prompt. parse() does not call this; it has to run on the arguments beforehand.
std::vector<std::string> rewrite_update_argv(std::vector<std::string> args) {
    if (args.size() >= 2 && args[1] == "update") args[1] = "--check-upgrade";
    return args;
}

ParseOutcome parse(const std::vector<std::string>& args, const EnvLookup& env) {
    // On the heap, so the object with all its option bindings keeps one address.
    auto command = std::make_unique<Command>();
    Command& c = *command;
    Prepared prepared = prepare(args);
    if (prepared.refused) return c.usage_error(*prepared.refused, &c.app, "qarv");

    try {
        // The vector form of App::parse() expects the arguments last first.
        std::vector<std::string> reversed(prepared.args.rbegin(), prepared.args.rend());
        c.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // App::help() passes on to the parsed subcommand, so `qarv mcp add --help` shows the page
        // of `add`.
        return Exit{0, c.app.help(), Stream::Stdout};
    } catch (const CLI::CallForAllHelp&) {
        return Exit{0, c.app.help("", CLI::AppFormatMode::All), Stream::Stdout};
    } catch (const CLI::CallForVersion& e) {
        return Exit{0, std::string(e.what()) + "\n", Stream::Stdout};
    } catch (const CLI::ParseError& e) {
        // `mcp` was reached but neither `add` nor `remove`: the user gets the list of subcommands
        // in place of a one-line error, still with code 2 on the error stream.
        if (c.mcp->parsed() && !c.mcp_add->parsed() && !c.mcp_remove->parsed())
            return Exit{2, c.mcp->help("qarv"), Stream::Stderr};
        auto [at, name] = c.selected();
        return c.usage_error(e.what(), at, name);
    }
    if (c.help->parsed()) return c.help_exit(prepared.help_words);

    Cli cli;
    if (c.mcp->parsed()) {
        if (c.mcp_add->parsed()) {
            mcp::add_args::AddArgs add;
            add.url = unmark(c.add_url);
            // The count separates a name that was not given, which leaves the field unset, from
            // one given as empty.
            if (c.o_add_name->count()) add.name = unmark(c.add_name);
            add.scopes = unmark_all(c.add_scopes);
            add.transport = unmark(c.add_transport);
            add.login = !c.add_no_login;
            add.allow_insecure_http = c.add_allow_insecure_http;
            cli.command = CliCommand{CliCommand::Mcp{std::move(add)}};
        } else {
            // `mcp` requires exactly one subcommand, so `remove` is the only one left here.
            cli.command = CliCommand{CliCommand::Mcp{mcp_command::Remove{unmark(c.remove_name)}}};
        }
    }
    // `--workdir` wins over QARV_CWD. The option's empty value was refused by its validator; the
    // variable passes no validator, so its empty value is refused here rather than treated as
    // unset.
    if (c.o_workdir->count()) {
        cli.cwd = fs::path(unmark(c.workdir));
    } else if (auto from_env = env("QARV_CWD")) {
        if (from_env->empty())
            return c.usage_error("--workdir: a non-empty path is required (QARV_CWD is empty)", &c.app, "qarv");
        cli.cwd = fs::path(*from_env);
    }
    cli.continue_session = c.continue_session;
    cli.resume = optional_value(c.o_resume);
    cli.setup = c.setup;
    if (c.o_initial_prompt->count()) cli.initial_prompt = unmark(c.initial_prompt);
    cli.prompt = optional_value(c.o_prompt);
    cli.output = output_format(c.output);
    // The validators have already accepted these texts with the same parsers, so the error is not
    // looked at. An option that was not given leaves its field unset.
    std::string ignored;
    if (c.o_max_turns->count()) cli.max_turns = parse_unsigned<std::uint32_t>(unmark(c.max_turns), ignored);
    if (c.o_max_price->count()) cli.max_price = parse_float(unmark(c.max_price));
    if (c.o_max_tokens->count()) cli.max_tokens = parse_unsigned<std::uint64_t>(unmark(c.max_tokens), ignored);
    if (c.o_agent->count()) cli.agent = unmark(c.agent);
    cli.auto_approve = c.auto_approve;
    cli.smart_approve = c.smart_approve;
    cli.enabled_tools = unmark_all(c.enabled_tools);
    cli.disabled_tools = unmark_all(c.disabled_tools);
    cli.trust = c.trust;
    cli.worktree = optional_value(c.o_worktree);
    for (const auto& dir : c.add_dir) cli.add_dir.emplace_back(unmark(dir));
    cli.teleport = c.teleport;
    cli.check_upgrade = c.check_upgrade;
    return cli;
}

// `--resume` without a value opens the picker; with one, even an empty one, it resumes that text
// as the session.
StartupResume Cli::startup_resume() const {
    if (continue_session) return {StartupResume::Continue{}};
    if (!resume.given) return {StartupResume::New{}};
    if (!resume.value) return {StartupResume::Picker{}};
    return {StartupResume::Resume{*resume.value}};
}

// Makes an unset and an empty variable look the same; code that must tell them apart, as
// user_home() does, asks `env` again.
std::optional<std::string> nonempty_env(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// HOME comes first and the password database only when HOME is not set at all. A HOME that is set
// but empty gives no home directory.
std::optional<fs::path> user_home(const EnvLookup& env) {
    if (auto home = nonempty_env(env, "HOME")) return fs::path(*home);
    if (env("HOME")) return std::nullopt;  // set but empty
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when there is no fixed limit; 16384 is then the starting size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the record did not fit, so the buffer doubles and the call is repeated. Other
    // errors leave `found` null and end the loop.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    // `pw_dir` points into `buffer`; the path copies it before the buffer is destroyed.
    return fs::path(found->pw_dir);
}

// A missing home directory is an error only for a path that needs it: `/tmp` works without one,
// `~/src` throws.
fs::path resolve_user_path(const fs::path& path, const std::optional<fs::path>& home) {
    auto rest = utils::paths::tilde_rest(path);
    if (!rest) return path;
    if (!home) throw Error("cannot resolve home directory for --workdir: " + path.native());
    // fs::path's `/` lets an absolute right side replace the left, so this relies on tilde_rest()
    // giving the part after the tilde without a leading slash.
    return rest->empty() ? *home : *home / *rest;
}

// Throws instead of replacing bytes, since a changed path would name another directory.
std::string workdir_to_string(const fs::path& path) {
    if (!text::is_valid_utf8(path.native())) throw Error("working directory path is not valid UTF-8");
    return path.native();
}

// Changes the directory of the whole process, so relative paths used afterwards resolve against
// the new one. The change stays in force even if a later check here throws.
fs::path Cli::change_workdir(const EnvLookup& env) const {
    if (cwd) {
        fs::path target = resolve_user_path(*cwd, user_home(env));
        if (::chdir(target.c_str()) != 0) {
            // Saved first, because building the message may overwrite errno.
            int err = errno;
            throw Error("--workdir does not exist or is not a directory: " + target.native(), std::strerror(err));
        }
    }
    // Read back even without `--workdir`: this is where a starting directory that has since been
    // deleted is noticed. The result is the path the system reports, not the one typed.
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec == std::errc::no_such_file_or_directory) throw Error(kDeletedDirectory);
    if (ec) throw Error(ec.message());
    // Called for its exception only; the text is not needed here.
    workdir_to_string(current);
    return current;
}

bool Cli::is_headless() const { return prompt.given; }

// The value of `-p` comes first, and piped text is used when that value is missing or empty.
// Nothing is returned both outside headless mode and when headless mode has no prompt, so a caller
// needs is_headless() to tell the two apart.
std::optional<headless_options::HeadlessOptions> Cli::headless_options(std::optional<std::string> piped) const {
    if (!prompt.given) return std::nullopt;
    std::string text;
    if (prompt.value && !prompt.value->empty()) {
        text = *prompt.value;
    } else if (piped) {
        text = std::move(*piped);
    } else {
        return std::nullopt;
    }
    headless_options::HeadlessOptions out;
    out.max_price = max_price;
    out.max_tokens = max_tokens;
    out.enabled_tools = enabled_tools;
    out.disabled_tools = disabled_tools;
    out.add_dir = add_dir;
    out.agent = agent_name(*this);
    // Must run before the next line moves `text` away, as an automatic worktree takes the prompt
    // with it.
    out.worktree = worktree_request(text);
    out.prompt = std::move(text);
    out.max_turns = max_turns;
    out.auto_approve = auto_approve;
    // Trust is granted only by --trust; a worktree run is asked like any other folder.
    out.trust = trust;
    out.output = output;
    return out;
}

// `--worktree` without a name asks for an automatic one based on the prompt, `--worktree=x` passes
// x for both values of the request, and `--worktree=` gives no worktree.
std::optional<WorktreeInput> Cli::worktree_request(std::optional<std::string> prompt_text) const {
    if (!worktree.given) return std::nullopt;
    if (!worktree.value) return WorktreeInput{WorktreeAuto{std::move(prompt_text)}};
    if (worktree.value->empty()) return std::nullopt;
    return WorktreeInput{WorktreeCreate{*worktree.value, *worktree.value}};
}

std::optional<std::string> Cli::interactive_initial_prompt(std::optional<std::string> piped) const {
    // An empty prompt on the command line does not hide piped text.
    if (initial_prompt && !initial_prompt->empty()) return initial_prompt;
    return piped;
}

// The interactive counterpart of headless_options(). The directory text and the worktree request
// come from the caller; the rest is read from the parsed options, with the added directories
// resolved through `env`.
server::types::AgentConfig Cli::interactive_agent_config(std::optional<std::string> cwd_text,
                                                         std::optional<WorktreeInput> worktree_input,
                                                         const EnvLookup& env) const {
    server::types::AgentConfig config;
    config.workspace_roots = utils::paths::resolve_add_dirs(add_dir, env);
    config.cwd = std::move(cwd_text);
    config.agent = agent_name(*this);
    config.auto_approve = auto_approve;
    config.enabled_tools = enabled_tools;
    config.disabled_tools = disabled_tools;
    config.worktree = std::move(worktree_input);
    // Trust is granted only by --trust; a worktree run is asked like any other folder.
    config.trust_workspace = trust;
    config.headless = false;
    return config;
}

}  // namespace qarv::cli
