/*
 * Sets up a workspace with a home, a fixture and an environment, then starts qarv in it: directly
 * on the pty, under a terminal program, typed into a shell, or on pipes. After that a test follows
 * the run through the screen and through record.jsonl, which is read afresh on every query. Waits
 * on the pty go through PtyScreen, so the child's output keeps being drained meanwhile; a run on
 * pipes is polled by sleeping. wait_exit notes that the run has ended, which tells the destructor
 * not to signal it.
 */
#include "e2e/harness/qarv_session.hpp"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace qarv::test {

namespace {

namespace fs = std::filesystem;

// What every run has in its cache.toml unless a test says otherwise.
constexpr const char* kWhatsNewSeen = "seen_whats_new_version = \"2.26.0\"\n";

// Variables that choose how qarv starts or reports: a developer's shell may
// hold them, and no test means to inherit them.
const std::vector<std::string> kNeverInherited = {"QARV_CWD",          "QARV_APP_SERVER_CMD",  "QARV_APP_SERVER_BIN",
                                                  "QARV_APP_SERVER_CWD", "QARV_REPLAY_BIN",    "QARV_REPLAY_FIXTURE",
                                                  "QARV_STARTUP_TIMINGS", "QARV_TUI_ROLLOUT"};

// Replaces a value in place, so a name added through here stays unique and the last call for it
// wins.
void set(QarvOptions::Env& env, const std::string& name, const std::string& value) {
    for (auto& [n, v] : env) {
        if (n == name) {
            v = value;
            return;
        }
    }
    env.emplace_back(name, value);
}

// Missing parent folders are created, so a test may name nested files such as project/src/main.c.
// An existing file is overwritten.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("QarvSession: cannot write " + path.native());
}

}  // namespace

QarvSession::QarvSession(QarvOptions options) : screen_(options.cols, options.rows) {
    if (options.workspace) {
        workspace_ = *options.workspace;
    } else {
        scratch_.emplace();
        workspace_ = scratch_->path();
    }
    if (options.home) {
        home_ = *options.home;
    } else {
        home_ = workspace_ / "home";
        fs::create_directories(home_);
        // A second run on the same workspace finds the cache.toml of the first and keeps it.
        // Nothing is written by default into a home that the test supplies.
        if (!fs::exists(home_ / "cache.toml")) write_file(home_ / "cache.toml", kWhatsNewSeen);
    }
    // Written after the default home, so a test can replace its contents by naming
    // home/cache.toml.
    for (const auto& [name, bytes] : options.files) write_file(workspace_ / name, bytes);
    record_ = workspace_ / "record.jsonl";
    const fs::path fixture = workspace_ / "server.json";
    write_file(fixture, options.fixture);
    // The folder is not created here. It has to exist already or come from the files above, as
    // project does in the demo session.
    const fs::path cwd = workspace_ / options.cwd;

    // The stand-in's environment, then the switches every run shares, then the test's own.
    Env env;
    for (const auto& [name, value] : replay_env(home_, fixture)) set(env, name, value);
    // On the pty the child removes these names before it sets those in env, so a variable set
    // below still arrives although it is listed here.
    std::vector<std::string> unset = kNeverInherited;
    if (options.app_server) set(env, "QARV_APP_SERVER_CMD", *options.app_server);
    if (options.replay_program) {
        // This also drops a command that app_server has just set, so replay_program wins when both
        // are given.
        std::erase_if(env, [](const auto& kv) { return kv.first == "QARV_APP_SERVER_CMD"; });
        set(env, "QARV_REPLAY_BIN", QARV_REPLAY_BIN);
        set(env, "QARV_REPLAY_FIXTURE", fixture.native());
    }
    set(env, "QARV_REPLAY_RECORD", record_.native());
    if (options.keyring) {
        // Leaving the name out of env would not be enough, because the child would still inherit
        // it from the test process.
        unset.emplace_back("QARV_TEST_DISABLE_KEYRING");
    } else {
        set(env, "QARV_TEST_DISABLE_KEYRING", "1");
    }
    if (!options.api_key) {
        // Both steps are needed: one drops a key held in env, the other a key inherited from the
        // developer's shell.
        std::erase_if(env, [](const auto& kv) { return kv.first == "ZORVANE_API_KEY"; });
        unset.emplace_back("ZORVANE_API_KEY");
    }
    // TERM belongs to the terminal: a run on pipes has none of its own.
    if (options.pipes) std::erase_if(env, [](const auto& kv) { return kv.first == "TERM"; });
    for (const auto& name : options.unset) unset.push_back(name);
    for (const auto& [name, value] : options.env) set(env, name, value);

    std::vector<std::string> argv{QARV_BIN};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    if (options.pipes) {
        // The pipe child is given its folder directly, so this path returns before the test
        // process changes its own.
        child_.emplace(ChildPipe::spawn({.argv = argv, .env_set = env, .env_unset = unset, .cwd = cwd.native()}));
        return;
    }
    // PtyScreen takes no folder, so the test process itself moves and the forked child inherits
    // the place. The test stays there afterwards.
    if (::chdir(cwd.c_str()) != 0) throw std::runtime_error("QarvSession: cannot enter " + cwd.native());
    if (!options.terminal.empty()) {
        std::vector<std::string> command = options.terminal;
        // The terminal's command comes first and receives qarv with its arguments as its own last
        // arguments.
        command.insert(command.end(), argv.begin(), argv.end());
        screen_.spawn(command, env, unset);
        return;
    }
    if (options.shell.empty()) {
        screen_.spawn(argv, env, unset);
        return;
    }
    screen_.spawn(options.shell, env, unset);
    std::string line;
    // The arguments are joined by spaces without quoting, so with a shell they must hold no blanks
    // or characters special to it. The pid and exit status are then those of the shell, not of
    // qarv.
    for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
    screen_.send(line + "\r");
}

QarvSession::~QarvSession() {
    // The wait of 1 ms catches a child that has ended without the test asking. One still running
    // gets SIGTERM and 15 s to finish, after which the destructor of screen_ kills it.
    if (child_ || exited_ || screen_.pid() <= 0 || screen_.wait_exit(std::chrono::milliseconds(1))) return;
    ::kill(screen_.pid(), SIGTERM);
    (void)screen_.wait_exit(std::chrono::seconds(15));
}

// Each of the two waits has its own 20 s, so this can take up to 40 s before it fails.
bool QarvSession::wait_started() {
    return screen_.wait_for_text("Type /help", std::chrono::seconds(20)) &&
           screen_.wait_until([&] { return sent(std::string_view("config/read")); }, std::chrono::seconds(20));
}

// Enter is sent only once the offered text is on the screen. True means that Enter was sent, not
// that the command has finished.
bool QarvSession::run_command(std::string_view command, std::string_view offered) {
    screen_.send(command);
    if (!screen_.wait_for_text(offered, std::chrono::seconds(20))) return false;
    screen_.send("\r");
    return true;
}

std::vector<nlohmann::ordered_json> QarvSession::record_lines() const {
    std::vector<nlohmann::ordered_json> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
        // Parsing without exceptions drops a line that is still being written; a later read picks
        // it up whole. A record that does not exist yet gives no lines.
        auto j = nlohmann::ordered_json::parse(line, nullptr, false);
        if (j.is_object()) lines.push_back(std::move(j));
    }
    return lines;
}

std::vector<std::string> QarvSession::methods() const {
    std::vector<std::string> names;
    // Messages without a method keep their place in the list as "<reply>", so the order of the
    // traffic stays visible.
    for (const auto& line : record_lines()) names.push_back(line.value("method", "<reply>"));
    return names;
}

std::vector<nlohmann::ordered_json> QarvSession::sent_params(std::string_view method) const {
    return test::sent_params(record_, method);
}

// The count is a total since the start of the record, not of new messages, so a test waiting for a
// second request passes 2.
bool QarvSession::wait_sent(std::string_view method, std::size_t count, std::chrono::milliseconds timeout) {
    auto done = [&] { return sent_params(method).size() >= count; };
    if (!child_) return screen_.wait_until(done, timeout);
    for (const auto deadline = std::chrono::steady_clock::now() + timeout; !done();) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string QarvSession::record_text() const {
    std::ifstream in(record_);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<int> QarvSession::composer_row_index() const {
    // The search goes upwards from the bottom, so a similar row higher up does not win over the
    // lowest one.
    for (int r = screen_.rows() - 1; r >= 0; --r) {
        const std::string row = screen_.row_text(r);
        for (std::string_view glyph : {">", "/", "!", "&"}) {
            // row_text strips trailing blanks, so an empty composer is the bare glyph without its
            // space.
            if (row == glyph || row.starts_with(std::string(glyph) + " ")) return r;
        }
        if (starts_with_braille(row)) return r;
    }
    return std::nullopt;
}

std::string QarvSession::composer_row() const {
    const auto r = composer_row_index();
    return r ? screen_.row_text(*r) : std::string();
}

// The caret is taken to be the first reversed cell of the composer row; the terminal's own cursor
// is not consulted.
std::optional<int> QarvSession::caret_col() const {
    const auto r = composer_row_index();
    if (!r) return std::nullopt;
    for (int c = 0; c < screen_.cols(); ++c)
        if (screen_.cell(*r, c).reverse) return c;
    return std::nullopt;
}

bool QarvSession::wait_caret_after(std::string_view text) {
    // Bytes are taken as columns, so the text must be plain ASCII and include the prompt: ">
    // hello" expects the caret in column 7.
    const int col = static_cast<int>(text.size());
    return screen_.wait_until([&] { return caret_col() == col; });
}

std::optional<int> QarvSession::wait_exit(std::chrono::milliseconds timeout) {
    auto status = child_ ? child_->wait_exit(timeout) : screen_.wait_exit(timeout);
    exited_ = status.has_value();
    return status;
}

bool pid_file_process_gone(const std::filesystem::path& pid_file, std::chrono::milliseconds limit) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    // A missing file or one without a positive number fails at once, so the pid must be written
    // before this is called. Zero and negative values would make kill address process groups.
    if (!(in >> pid) || pid <= 0) return false;
    for (const auto deadline = std::chrono::steady_clock::now() + limit;;) {
        // Signal 0 only tests for existence. Other errors, such as EPERM, mean that the process is
        // still there, so ESRCH alone counts as gone.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool QarvSession::starts_with_braille(std::string_view row) {
    if (row.size() < 3) return false;
    const auto b0 = static_cast<unsigned char>(row[0]);
    const auto b1 = static_cast<unsigned char>(row[1]);
    // Braille patterns, U+2800 to U+28FF, are encoded as E2, then A0 to A3, then one more byte;
    // U+280B is E2 A0 8B. The glyph must stand alone or be followed by a space.
    return b0 == 0xE2 && b1 >= 0xA0 && b1 <= 0xA3 && (row.size() == 3 || row[3] == ' ');
}

}  // namespace qarv::test
