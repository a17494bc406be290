// Lines written outside the full screen that carry text from the app-server or
// the model: on a terminal nothing in them may act on it (title, clipboard,
// clearing, concealing, bell, carriage return, C1 controls) while the words
// stay; through a pipe the text keeps its exact bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/console.hpp"
#include "entry/headless/headless_output.hpp"
#include "entry/session_exit.hpp"
#include "setup/exit.hpp"
#include "startup/worktree/worktree_gate.hpp"
#include "support/written_to.hpp"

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
