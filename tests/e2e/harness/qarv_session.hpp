// qarv started for an end-to-end test: on a pty (or on pipes) against
// qarv-replay, in a scratch workspace that is also the working directory,
// with a home that has already seen this version's "What's new", an API key,
// the keyring switched off, and the replay's record of every line qarv sent.
// Every end-to-end run starts here, so what each run needs in common is set
// in one place; what a test needs otherwise is an option.
//
//   qarv::test::QarvSession run(fixture_json, {{"src/main.c", "int main;\n"}});
//   run.wait_started();                       // the session exists (config/read was sent)
//   run.screen().send("/");
//   run.composer_row();                       // "/ help", "> abc", "⠋ abc", ...
//   run.wait_caret_after("> abc ");          // the caret stands past the space (ASCII text)
//
//   qarv::test::QarvSession run({.fixture = text, .env = {{"NO_COLOR", "1"}}, .args = {"--setup"}, .api_key = false});
//   qarv::test::QarvSession headless({.fixture = text, .args = {"-p", "hi"}, .replay_program = true, .pipes = true});
//   headless.child().read_to_end();
#pragma once

#include <unistd.h>

#include <chrono>
#include <concepts>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/pty_screen.hpp"
#include "e2e/harness/replay_env.hpp"
#include "e2e/harness/replay_record.hpp"
#include "support/child_pipe.hpp"
#include "support/scratch.hpp"

namespace qarv::test {

struct QarvOptions {
    using Files = std::vector<std::pair<std::string, std::string>>;
    using Env = std::vector<std::pair<std::string, std::string>>;

    // The stand-in app-server's fixture (JSON text), written to the workspace's server.json.
    std::string fixture = "{}";
    // Written into the workspace (folders made) before qarv starts, after the
    // home's cache.toml: a "home/..." name lands in the default home.
    Files files;
    // Set over the defaults (a later one wins).
    Env env;
    // Removed from the environment qarv inherits (besides the launch variables
    // no test inherits: QARV_CWD, QARV_APP_SERVER_BIN, ...).
    std::vector<std::string> unset;
    int cols = 100;
    int rows = 30;
    // What follows the program's name on its command line.
    std::vector<std::string> args;
    // A folder the caller made and keeps (prepared before the start, or shared
    // by two runs) in place of a fresh scratch folder.
    std::optional<std::filesystem::path> workspace;
    // Where qarv starts, relative to the workspace.
    std::filesystem::path cwd;
    // The home to use as it is (nothing is written to it: an empty one is a
    // first run's). Without it the home is the workspace's "home", where a
    // cache.toml that has seen this version's "What's new" is written unless
    // one is there already.
    std::optional<std::filesystem::path> home;
    // ZORVANE_API_KEY is set (false: removed from the environment).
    bool api_key = true;
    // The keyring answers as in an ordinary start (by default it is switched
    // off, so that no test reads the developer's keyring).
    bool keyring = false;
    // The app-server command (QARV_APP_SERVER_CMD) in place of the stand-in.
    std::optional<std::string> app_server;
    // The stand-in started as the replay program of a scripted replay
    // (QARV_REPLAY_BIN with QARV_REPLAY_FIXTURE) rather than as the app-server command.
    bool replay_program = false;
    // A shell started on the pty in place of qarv, qarv's command line then
    // typed into it (so that qarv runs under job control).
    std::vector<std::string> shell;
    // A terminal emulator started in place of qarv, qarv's command line
    // appended to its own (xterm ... -e): qarv runs on the emulator's terminal,
    // and the pty only sees what the emulator itself prints.
    std::vector<std::string> terminal;
    // On pipes in place of a pty (`qarv -p`, `qarv mcp`): child() has its
    // stdin, stdout and stderr.
    bool pipes = false;
};

class QarvSession {
public:
    using Files = QarvOptions::Files;
    using Env = QarvOptions::Env;

    explicit QarvSession(QarvOptions options);
    // The short form: `files` are written into the workspace (folders made)
    // before qarv starts; `args` follow the program's name on its command line.
    // (A template, so that a braced list of options never takes this road.)
    template <typename Fixture>
        requires std::convertible_to<const Fixture&, std::string>
    explicit QarvSession(const Fixture& fixture, const Files& files = {}, const Env& extra_env = {}, int cols = 100,
                         int rows = 30, const std::vector<std::string>& args = {})
        : QarvSession(QarvOptions{.fixture = fixture, .files = files, .env = extra_env, .cols = cols, .rows = rows,
                                  .args = args}) {}
    ~QarvSession();
    QarvSession(const QarvSession&) = delete;
    QarvSession& operator=(const QarvSession&) = delete;

    PtyScreen& screen() { return screen_; }
    const PtyScreen& screen() const { return screen_; }
    // The pipes of a run started with `pipes`.
    ChildPipe& child() { return *child_; }
    const std::filesystem::path& workspace() const { return workspace_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& record() const { return record_; }

    // The first screen is up and the session exists: the reads that follow its
    // start went out. A loaded machine can take seconds to get here.
    bool wait_started();
    // Types a slash command, waits until the completion list offers it as
    // `offered` (its name and description), then presses Enter. False, with
    // nothing pressed, when it was never offered.
    bool run_command(std::string_view command, std::string_view offered);

    // Every line qarv sent, in order.
    std::vector<nlohmann::ordered_json> record_lines() const;
    // The method of each line sent, "<reply>" for an answer.
    std::vector<std::string> methods() const;
    std::vector<nlohmann::ordered_json> sent_params(std::string_view method) const;
    bool sent(std::string_view method) const { return !sent_params(method).empty(); }
    // Waits until `method` was sent `count` times.
    bool wait_sent(std::string_view method, std::size_t count = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether a prompt went out, by either road of submission.
    bool prompt_sent() const { return sent("session/turn/enqueue") || sent("turn/start"); }
    std::string record_text() const;

    // The row of the composer holding the cursor's line: the lowest row that
    // starts with a prompt glyph ("> ", "/ ", "! ", "& " or a braille spinner
    // character) followed by text, or is just the glyph.
    std::optional<int> composer_row_index() const;
    std::string composer_row() const;

    // The composer draws its caret as a reversed cell (the terminal's cursor
    // stays hidden): its column on the composer row. The caret blinks, so
    // wait for the expected column rather than reading it once.
    std::optional<int> caret_col() const;
    // The caret shows at the column where `text` would end on the composer row.
    bool wait_caret_after(std::string_view text);

    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // A braille pattern (U+2800..U+28FF, three UTF-8 bytes E2 A0..A3 xx) then a space or the end.
    static bool starts_with_braille(std::string_view row);

private:
    std::optional<ScratchDir> scratch_;
    std::filesystem::path workspace_;
    std::filesystem::path home_;
    std::filesystem::path record_;
    PtyScreen screen_;
    std::optional<ChildPipe> child_;
    bool exited_ = false;
};

// Whether the process whose pid a program wrote to `pid_file` no longer
// exists; waits up to `limit` for it to go.
bool pid_file_process_gone(const std::filesystem::path& pid_file, std::chrono::milliseconds limit);

// Text as the terminal hands over a bracketed paste.
inline std::string bracketed(std::string_view text) { return "\x1b[200~" + std::string(text) + "\x1b[201~"; }

}  // namespace qarv::test
