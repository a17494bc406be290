/*
 * Checks that a command line turns into either a filled Cli record or an Exit with a status, a
 * stream and a text. The table tests send their words through argv_of, which adds a program name
 * and applies the update rewrite, and then through parse with an environment given by the case.
 * Accepted lines are compared as whole records against a default Cli with a few fields changed, so
 * an unexpected change to another field fails too. The last test feeds the same words to the slash
 * command's parser and requires an equal result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "entry/cli.hpp"
#include "mcp/add_args.hpp"
#include "support/env.hpp"

namespace qarv::cli {
namespace {

using server::types::WorktreeAuto;
using server::types::WorktreeCreate;

// The rewrite looks only at the word after the program name, so that name has to be put in first:
// {"update", "--trust"} becomes the program path, "--check-upgrade", "--trust". The path ends in
// qarv-build while the help cases expect "Usage: qarv", so the usage text must not take its name
// from argv.
std::vector<std::string> argv_of(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/local/bin/qarv-build");
    return rewrite_update_argv(std::move(words));
}

// Environment variables come from the case's own map, so QARV_CWD counts only where a case sets
// it.
ParseOutcome parse_words(std::vector<std::string> words, std::map<std::string, std::string> env = {}) {
    return parse(argv_of(std::move(words)), test::fake_env(std::move(env)));
}

struct Parsed {
    const char* name;
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    std::function<void(Cli&)> expect;  // applied to a default Cli
};

TEST(CliParse, FieldsFromArguments) {
    // An option with an optional value has three states that must stay apart: not given, given
    // without a value, and given with one. The empty text counts as a value, so "--resume="
    // differs from a bare "--resume".
    const Parsed cases[] = {
        {"nothing", {}, {}, [](Cli&) {}},
        {"update as the first word", {"update", "--trust"}, {}, [](Cli& c) { c.check_upgrade = c.trust = true; }},
        {"update elsewhere is the prompt", {"--trust", "update"}, {}, [](Cli& c) {
             // Here update is the second word, so it is not rewritten to --check-upgrade and ends
             // up as the positional prompt.
             c.trust = true;
             c.initial_prompt = "update";
         }},
        {"Update is not rewritten", {"Update"}, {}, [](Cli& c) { c.initial_prompt = "Update"; }},
        {"resume without value", {"--resume"}, {}, [](Cli& c) { c.resume = OptionalValue::without_value(); }},
        {"resume with value", {"--resume", "abc"}, {}, [](Cli& c) { c.resume = OptionalValue::with("abc"); }},
        {"resume with empty value", {"--resume="}, {}, [](Cli& c) { c.resume = OptionalValue::with(""); }},
        {"resume with empty word", {"--resume", ""}, {}, [](Cli& c) { c.resume = OptionalValue::with(""); }},
        {"resume whose value is a subcommand name", {"--resume", "help"}, {}, [](Cli& c) {
             // Directly after --resume the word is taken as the option's value, although as the
             // first word "help" would start the help subcommand.
             c.resume = OptionalValue::with("help");
         }},
        {"resume followed by an option", {"--resume", "--trust"}, {}, [](Cli& c) {
             // A following word that is itself an option is not taken as the value, so --trust
             // still sets its own flag.
             c.resume = OptionalValue::without_value();
             c.trust = true;
         }},
        {"empty resume does not take the next word", {"--resume=", "hi"}, {}, [](Cli& c) {
             // The equals sign already gave the value, an empty one, so "hi" is left over for the
             // positional prompt.
             c.resume = OptionalValue::with("");
             c.initial_prompt = "hi";
         }},
        {"prompt without value", {"-p"}, {}, [](Cli& c) { c.prompt = OptionalValue::without_value(); }},
        {"prompt short with value", {"-p", "fix it"}, {}, [](Cli& c) { c.prompt = OptionalValue::with("fix it"); }},
        {"prompt short joined", {"-pfix"}, {}, [](Cli& c) { c.prompt = OptionalValue::with("fix"); }},
        {"prompt short with equals", {"-p=x"}, {}, [](Cli& c) { c.prompt = OptionalValue::with("x"); }},
        {"prompt long empty", {"--prompt="}, {}, [](Cli& c) { c.prompt = OptionalValue::with(""); }},
        {"worktree three ways",
         {"--worktree", "--trust"},
         {},
         [](Cli& c) {
             c.worktree = OptionalValue::without_value();
             c.trust = true;
         }},
        {"worktree named", {"--worktree=feat"}, {}, [](Cli& c) { c.worktree = OptionalValue::with("feat"); }},
        {"repeatable options keep their order",
         {"--enabled-tools", "b", "--enabled-tools", "a", "--disabled-tools", "x", "--add-dir", "/tmp", "--add-dir",
          "~/p"},
         {},
         [](Cli& c) {
             // Values are kept in the order given, without sorting, and "~/p" is stored as typed,
             // with no home directory put in.
             c.enabled_tools = {"b", "a"};
             c.disabled_tools = {"x"};
             c.add_dir = {"/tmp", "~/p"};
         }},
        {"yolo is auto-approve", {"--yolo"}, {}, [](Cli& c) { c.auto_approve = true; }},
        {"flags", {"--setup", "--smart-approve", "--teleport", "-c"}, {}, [](Cli& c) {
             c.setup = c.smart_approve = c.teleport = c.continue_session = true;
         }},
        {"numbers",
         {"--max-turns", "4294967295", "--max-tokens", "18446744073709551615", "--max-price=-2.5", "--output",
          "streaming"},
         {},
         [](Cli& c) {
             // These are the largest values that 32 and 64 unsigned bits can hold; the refused
             // table below tries 4294967296, one more than the first. The negative price needs the
             // form with the equals sign, because "-1" as a separate word is refused.
             c.max_turns = 4294967295u;
             c.max_tokens = 18446744073709551615ull;
             c.max_price = -2.5;
             c.output = headless_options::OutputFormat::Streaming;
         }},
        {"max price infinity", {"--max-price", "inf"}, {}, [](Cli& c) {
             c.max_price = std::numeric_limits<double>::infinity();
         }},
        {"empty agent is an agent", {"--agent="}, {}, [](Cli& c) { c.agent = ""; }},
        {"workdir from the environment", {}, {{"QARV_CWD", "/srv"}}, [](Cli& c) { c.cwd = "/srv"; }},
        {"explicit workdir wins", {"--workdir", "/a"}, {{"QARV_CWD", "/srv"}}, [](Cli& c) { c.cwd = "/a"; }},
        {"words after -- are positional", {"--", "-p"}, {}, [](Cli& c) { c.initial_prompt = "-p"; }},
        {"a dash alone is a value", {"--agent", "-"}, {}, [](Cli& c) { c.agent = "-"; }},
        {"mcp remove", {"mcp", "remove", "srv"}, {}, [](Cli& c) {
             c.command = CliCommand{CliCommand::Mcp{qarv::mcp_command::Remove{"srv"}}};
         }},
        {"mcp add", {"mcp", "add", "https://h/mcp", "--scope", "a", "--scope", "b", "--no-login", "--transport", "http"},
         {},
         [](Cli& c) {
             // Only the fields named on the command line are set; the rest must keep the defaults
             // of AddArgs. Repeated --scope options collect in order, and --no-login is stored as
             // login being false.
             qarv::mcp::add_args::AddArgs add;
             add.url = "https://h/mcp";
             add.scopes = {"a", "b"};
             add.login = false;
             add.transport = "http";
             c.command = CliCommand{CliCommand::Mcp{add}};
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto outcome = parse_words(tc.words, tc.env);
        // An unexpected exit is reported with its text, and the loop goes on, so one broken case
        // does not hide the others. It also keeps the std::get<Cli> below from throwing.
        if (auto* exit = std::get_if<Exit>(&outcome)) {
            ADD_FAILURE() << "exited " << exit->status << ": " << exit->text;
            continue;
        }
        // Starts from a default record, so the case "nothing" proves that an empty command line
        // changes no field at all.
        Cli expected;
        tc.expect(expected);
        EXPECT_TRUE(std::get<Cli>(outcome) == expected);
    }
}

// Covers each outcome that is not a start: requested help and version end with status 0 on stdout,
// usage errors with status 2 on stderr.
struct Refused {
    const char* name;
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    int status;
    Stream stream;
    // Only a piece of the text is compared, so the wording around it may change without breaking
    // the case.
    std::string contains;
};

TEST(CliParse, ExitsInsteadOfStarting) {
    // Exclusions hold in either order and count an option as given even with an empty value, as in
    // "--resume=" with "-p". An empty directory is refused whether it comes from --workdir,
    // --add-dir or QARV_CWD; it is not treated as unset. A bare "mcp" prints help too, but as an
    // error, because its subcommand is missing.
    const Refused cases[] = {
        {"version", {"--version"}, {}, 0, Stream::Stdout, "qarv 2.26.0\n"},
        {"version short", {"-v", "--trust"}, {}, 0, Stream::Stdout, "qarv 2.26.0\n"},
        {"help", {"--help"}, {}, 0, Stream::Stdout, "Commands:\n  update         Check for a Qarv update now"},
        {"help word", {"help"}, {}, 0, Stream::Stdout, "Usage: qarv [OPTIONS]"},
        {"help of a subcommand", {"help", "mcp", "remove"}, {}, 0, Stream::Stdout, "Usage: qarv mcp remove"},
        {"help of an unknown subcommand", {"help", "nope"}, {}, 2, Stream::Stderr, "nope"},
        {"continue and resume", {"-c", "--resume"}, {}, 2, Stream::Stderr, "excludes"},
        {"resume and continue", {"--resume", "x", "-c"}, {}, 2, Stream::Stderr, "excludes"},
        {"prompt and continue", {"-p", "x", "--continue"}, {}, 2, Stream::Stderr, "excludes"},
        {"prompt and resume", {"--resume=", "-p"}, {}, 2, Stream::Stderr, "excludes"},
        {"prompt and teleport", {"--teleport", "-p"}, {}, 2, Stream::Stderr, "excludes"},
        {"second positional", {"one", "two"}, {}, 2, Stream::Stderr, "two"},
        {"unknown option", {"--nope"}, {}, 2, Stream::Stderr, "--nope"},
        {"value given to a flag", {"--trust=yes"}, {}, 2, Stream::Stderr, "trust"},
        {"max turns out of range", {"--max-turns", "4294967296"}, {}, 2, Stream::Stderr, "--max-turns"},
        {"max tokens negative", {"--max-tokens=-1"}, {}, 2, Stream::Stderr, "--max-tokens"},
        {"max price not a number", {"--max-price", "cheap"}, {}, 2, Stream::Stderr, "--max-price"},
        {"negative number as a separate word", {"--max-price", "-1"}, {}, 2, Stream::Stderr, "--max-price"},
        {"option as the value of a required-value option", {"--agent", "--trust"}, {}, 2, Stream::Stderr, "--agent"},
        {"invalid output lists the choices", {"--output", "xml"}, {}, 2, Stream::Stderr, "{text,json,streaming}"},
        {"output matched exactly", {"--output", "JSON"}, {}, 2, Stream::Stderr, "--output"},
        {"empty workdir", {"--workdir="}, {}, 2, Stream::Stderr, "--workdir"},
        {"empty QARV_CWD", {}, {{"QARV_CWD", ""}}, 2, Stream::Stderr, "QARV_CWD"},
        {"empty add-dir", {"--add-dir", ""}, {}, 2, Stream::Stderr, "--add-dir"},
        {"prompt not UTF-8", {"-p", "\xff"}, {}, 2, Stream::Stderr, "UTF-8"},
        {"bare mcp prints its help", {"mcp"}, {}, 2, Stream::Stderr, "Usage: qarv mcp"},
        {"mcp add without url", {"mcp", "add"}, {}, 2, Stream::Stderr, "URL"},
        {"mcp add bad transport", {"mcp", "add", "u", "--transport", "sse"}, {}, 2, Stream::Stderr,
         "Unsupported MCP transport: sse. Use http or streamable-http."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto outcome = parse_words(tc.words, tc.env);
        auto* exit = std::get_if<Exit>(&outcome);
        // Has to be an assertion that ends the test, since the next lines read through the
        // pointer.
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->status, tc.status);
        EXPECT_EQ(exit->stream, tc.stream);
        EXPECT_NE(exit->text.find(tc.contains), std::string::npos) << exit->text;
        // A std::string can carry a NUL byte unnoticed, but it would cut the text short wherever
        // that is printed as a C string.
        EXPECT_EQ(exit->text.find('\0'), std::string::npos);
    }
}

// --teleport is accepted by the parser, as the tables above show, yet must not be mentioned in the
// help.
TEST(CliParse, HelpHidesTeleportAndShowsValueNames) {
    auto outcome = parse_words({"--help"});
    // The reference points into outcome, so outcome has to stay a named variable for as long as
    // help is used.
    const std::string& help = std::get<Exit>(outcome).text;
    EXPECT_EQ(help.find("teleport"), std::string::npos);
    // Square brackets mark a value that may be left out, as with --resume; a bare name such as CWD
    // marks one that is required.
    for (const char* shown : {"--workdir CWD", "--resume [RESUME]", "-p,--prompt [PROMPT]", "--worktree [WORKTREE]",
                              "--auto-approve,--yolo", "--add-dir ADD_DIR", "--max-turns MAX_TURNS"})
        EXPECT_NE(help.find(shown), std::string::npos) << shown;
}

TEST(CliParse, RewriteUpdateOnlyTouchesTheFirstArgument) {
    using V = std::vector<std::string>;
    // Only the word at index 1 is replaced; the second "update" stays and can still serve as the
    // prompt.
    EXPECT_EQ(rewrite_update_argv(V{"q", "update", "update"}), (V{"q", "--check-upgrade", "update"}));
    // The whole word must match, so a longer word that begins with "update" is left alone.
    EXPECT_EQ(rewrite_update_argv(V{"q", "updates"}), (V{"q", "updates"}));
    // A program that is itself called "update" keeps its name, and an empty list comes back empty,
    // so index 1 must not be read before the length is checked.
    EXPECT_EQ(rewrite_update_argv(V{"update"}), (V{"update"}));
    EXPECT_EQ(rewrite_update_argv(V{}), V{});
}

// The command line and the slash command read the same words into the same record.
TEST(McpAddCommandLine, AgreesWithTheSlashCommand) {
    // The lines include a name with a space, an empty name, and a URL that comes after the
    // options, where splitting or order could make the two parsers differ.
    const std::vector<std::vector<std::string>> lines = {
        {"https://h.test/mcp"},
        {"https://h.test/mcp", "--name", "My Srv", "--scope", "a", "--scope", "b", "--no-login"},
        {"--transport", "http", "--allow-insecure-http", "http://lan:8/mcp", "--name", ""},
    };
    for (const auto& words : lines) {
        std::vector<std::string> argv = {"qarv", "mcp", "add"};
        std::string text;
        for (const auto& w : words) {
            argv.push_back(w);
            // Single quotes keep "My Srv" together as one word and keep the empty name from
            // vanishing when the slash command splits the text. This works only while no word in
            // the table contains a single quote itself.
            text += "'" + w + "' ";
        }
        SCOPED_TRACE(text);
        // Calls parse directly, without the update rewrite, as the first argument here is "mcp".
        // The lookup answers nothing for any variable, so the result depends on the words alone.
        auto outcome = parse(argv, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
        // The streamed message is evaluated only when the check fails, so std::get<Exit> does not
        // throw on a successful parse.
        ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<Exit>(outcome).text;
        const auto& command = std::get<Cli>(outcome).command;
        // Ends the test when no subcommand was recorded, before the next line dereferences it.
        ASSERT_TRUE(command);
        const auto& action = std::get<CliCommand::Mcp>(command->kind).action;
        auto slash = mcp::add_args::parse_add_args(text);
        ASSERT_TRUE(slash) << slash.error();
        EXPECT_EQ(std::get<mcp::add_args::AddArgs>(action), *slash);
    }
}

}  // namespace
}  // namespace qarv::cli
