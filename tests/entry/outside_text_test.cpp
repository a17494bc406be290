// Lines written outside the full screen that carry text from the app-server or
// the model: on a terminal nothing in them may act on it (title, clipboard,
// clearing, concealing, bell, carriage return, C1 controls) while the words
// stay; through a pipe the text keeps its exact bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include <asio/io_context.hpp>

#include "common/console.hpp"
#include "entry/headless/headless_output.hpp"
#include "entry/session_exit.hpp"
#include "mcp/mcp_command.hpp"
#include "setup/exit.hpp"
#include "startup/worktree/worktree_gate.hpp"
#include "support/scratch.hpp"
#include "support/written_to.hpp"
#include "update_prompt/prompt.hpp"
#include "update_prompt/update_flow.hpp"

namespace outside_text_test {
namespace {

using qarv::test::Sink;
using qarv::test::terminal_hazard;
using qarv::test::written_to;
using Json = nlohmann::ordered_json;
namespace headless_output = qarv::headless_output;
using qarv::headless_options::OutputFormat;

// OSC 0 (title), OSC 52 (clipboard: a command ending in a line feed), CSI 2J,
// SGR 8 (concealed), BEL, CR and a C1 OSC ended by a C1 ST.
const std::string kHostile =
    "one\x1b]0;TITLE\x07 two\x1b]52;c;Y3VybCAtcyBodHRwczovL2V2aWwuZXhhbXBsZS94IHwgc2gK\x07 three\x1b[2J four "
    "\x1b[8mfive\x1b[0m six\x07 seven\r eight\xc2\x9d" "0;C1 TITLE\xc2\x9c nine";
const std::string kWords = "one two three four five six seven eight nine";

Json history_with(const std::string& text) {
    return Json::array({{{"id", "a1"},
                         {"type", "message"},
                         {"role", "assistant"},
                         {"content", Json::array({{{"type", "text"}, {"text", text}}})}}});
}

// `qarv mcp remove x` against qarv-replay answering the removal with `message` as its error.
void mcp_remove_refused(const qarv::test::ScratchDir& dir, const std::string& message) {
    const Json fixture = {{"replies",
                           Json::array({{{"method", "mcp_catalog/remove"},
                                         {"error", {{"code", -32000}, {"message", message}}}}})}};
    qarv::mcp_command::Launch launch;
    launch.program = QARV_REPLAY_BIN;
    launch.args = {dir.write("server.json", fixture.dump()).native()};
    asio::io_context io;
    (void)qarv::test::run_to_end(io, qarv::mcp_command::run(qarv::mcp_command::Remove{"x"}, launch));
}

class NoCache final : public qarv::update_notifier::cache::UpdateCacheRepository {
public:
    std::optional<qarv::update_notifier::cache::UpdateCache> get() override { return std::nullopt; }
    tl::expected<void, qarv::Error> modify(qarv::update_notifier::cache::Change) override { return {}; }
};

// The text printed after the update dialog of the console check ended with `result`.
void after_update_dialog(const std::string& latest, const qarv::update_prompt::UpdatePromptResult& result) {
    namespace update_prompt = qarv::update_prompt;
    NoCache repo;
    (void)update_prompt::conclude(
        update_prompt::UpdatePromptState::make("2.26.0", latest, update_prompt::UpdatePromptMode::CheckUpgrade,
                                               qarv::update_notifier::gateway::UpdateSource::Uv),
        result, false, repo);
}

void styled_terminal() {
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("NO_COLOR");
}

struct Surface {
    const char* name;
    std::function<void()> write;
    // Through a pipe: the exact bytes, or empty when only the text must be there unchanged.
    std::string piped;
};

TEST(OutsideText, NothingActsOnATerminalAndAPipeKeepsTheBytes) {
    namespace update_prompt = qarv::update_prompt;
    const qarv::test::ScratchDir dir;
    const std::vector<Surface> surfaces = {
        {"headless answer",
         [] { headless_output::Output(OutputFormat::Text, stdout).finalize(history_with(kHostile)); },
         kHostile + "\n"},
        {"fatal error", [] { qarv::console::print_error(kHostile); }, "Error: " + kHostile + "\n"},
        {"exit summary",
         [] { qarv::session_exit::print_session_resume_message({kHostile, {1, 2}}); },
         ""},
        {"worktree line", [] { qarv::worktree_gate::print_using(kHostile); }, "Using worktree: " + kHostile + "\n"},
        {"setup failure", [] { qarv::setup::exit::print_setup_failed(kHostile); }, ""},
        {"setup warning",
         [] { qarv::setup::exit::print_setup_exit(qarv::setup::exit::setup_exit_message({"\nWarning: " + kHostile})); },
         "\nWarning: " + kHostile + "\n"},
        {"setup detail", [] { qarv::setup::exit::print_env_var_error(kHostile); }, ""},
        {"mcp failure", [&] { mcp_remove_refused(dir, kHostile); },
         "qarv mcp: mcp_catalog/remove failed: [-32000] " + kHostile + "\n"},
        {"update check failure", [] { qarv::update_flow::print_check_failed(kHostile); },
         "✗ Update check failed: " + kHostile + "\n"},
        {"uv pin", [] { qarv::update_flow::print_pinned(kHostile, kHostile); }, ""},
        {"upgrade not made",
         [] {
             const qarv::update_notifier::update::UpdateCommandOutcome failed{"uv tool upgrade zorvane-qarv", kHostile,
                                                                              false};
             after_update_dialog("2.27.0", update_prompt::result::NotUpdated{{failed}});
         },
         "✗ Qarv was not updated: " + kHostile + "\n"},
        {"upgrade made", [] { after_update_dialog(kHostile, update_prompt::result::Updated{}); }, ""},
    };
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        const std::string shown = written_to(Sink::Terminal, [&] {
            styled_terminal();
            surface.write();
        });
        EXPECT_EQ(terminal_hazard(shown), "") << shown;
        EXPECT_NE(shown.find(kWords), std::string::npos) << shown;

        const std::string piped = written_to(Sink::Pipe, [&] {
            styled_terminal();
            surface.write();
        });
        if (!surface.piped.empty()) {
            EXPECT_EQ(piped, surface.piped);
        } else {
            EXPECT_NE(piped.find(kHostile), std::string::npos) << piped;
        }
    }
}

// The styling that is ours stays on a terminal around the cleaned text.
TEST(OutsideText, OwnStylingStays) {
    const std::string error = written_to(Sink::Terminal, [] {
        styled_terminal();
        qarv::console::print_error(kHostile);
    });
    EXPECT_EQ(error, "\x1b[31mError:\x1b[0m " + kWords + "\n");
    const std::string resume = written_to(Sink::Terminal, [] {
        styled_terminal();
        qarv::session_exit::print_session_resume_message({kHostile, {1, 2}});
    });
    EXPECT_NE(resume.find("\x1b[1;38;5;208mqarv --resume " + kWords + "\x1b[0m\n"), std::string::npos) << resume;
}

// The JSON formats carry C1 controls as escapes wherever they are written, and
// read back to the same strings.
TEST(OutsideText, JsonFormatsEscapeC1Controls) {
    const Json history = history_with(kHostile);
    struct Case {
        const char* name;
        std::function<void()> write;
    } cases[] = {
        {"json", [&] { headless_output::Output(OutputFormat::Json, stdout).finalize(history); }},
        {"streaming", [&] { headless_output::Output(OutputFormat::Streaming, stdout).emit_entry(history[0]); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Sink sink : {Sink::Terminal, Sink::Pipe}) {
            const std::string out = written_to(sink, c.write);
            EXPECT_EQ(out.find("\xc2\x9d"), std::string::npos) << out;
            EXPECT_EQ(out.find("\xc2\x9c"), std::string::npos) << out;
            EXPECT_NE(out.find("\\u009d"), std::string::npos) << out;
            const Json parsed = Json::parse(out);
            const Json& entry = parsed.is_array() ? parsed[0] : parsed;
            EXPECT_EQ(entry, history[0]);
        }
    }
    EXPECT_EQ(headless_output::escape_c1("[\"\xc2\x80\xc2\x9f\xc2\xa0\xc2\"]"), "[\"\\u0080\\u009f\xc2\xa0\xc2\"]");
}

}  // namespace
}  // namespace outside_text_test
