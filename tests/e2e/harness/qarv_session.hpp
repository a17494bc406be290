// qarv started on a pty against qarv-replay, in a scratch workspace that is
// also the working directory: a home that has already seen this version's
// "What's new", the keyring switched off, and the replay's record of every
// line qarv sent.
//
//   qarv::test::QarvSession run(fixture_json, {{"src/main.c", "int main;\n"}});
//   run.wait_started();                       // the session exists (config/read was sent)
//   run.screen().send("/");
//   run.composer_row();                       // "/ help", "> abc", "⠋ abc", ...
//   run.wait_caret_after("> abc ");          // the caret stands past the space (ASCII text)
#pragma once

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/harness/pty_screen.hpp"
#include "e2e/harness/replay_env.hpp"
#include "e2e/harness/replay_record.hpp"
#include "support/scratch.hpp"

namespace qarv::test {

class QarvSession {
public:
    using Files = std::vector<std::pair<std::string, std::string>>;
    using Env = std::vector<std::pair<std::string, std::string>>;

    // `files` are written into the workspace (folders made) before qarv starts.
    // `args` follow the program's name on its command line.
    explicit QarvSession(const std::string& fixture, const Files& files = {}, const Env& extra_env = {},
                         int cols = 100, int rows = 30, const std::vector<std::string>& args = {})
        : screen_(cols, rows) {
        const auto home = scratch_.path() / "home";
        std::filesystem::create_directories(home);
        scratch_.write("home/cache.toml", "seen_whats_new_version = \"2.26.0\"\n");
        for (const auto& [name, bytes] : files) {
            std::filesystem::create_directories((scratch_.path() / name).parent_path());
            scratch_.write(name, bytes);
        }
        record_ = scratch_.path() / "record.jsonl";
        const auto fixture_file = scratch_.write("server.json", fixture);
        ::chdir(scratch_.path().c_str());
        auto env = replay_env(home, fixture_file);
        env.emplace_back("QARV_REPLAY_RECORD", record_.native());
        env.emplace_back("QARV_TEST_DISABLE_KEYRING", "1");
        for (const auto& kv : extra_env) env.push_back(kv);
        std::vector<std::string> argv{QARV_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        screen_.spawn(argv, env);
    }
    ~QarvSession() {
        if (exited_) return;
        ::kill(screen_.pid(), SIGTERM);
        (void)screen_.wait_exit(std::chrono::seconds(15));
    }
    QarvSession(const QarvSession&) = delete;
    QarvSession& operator=(const QarvSession&) = delete;

    PtyScreen& screen() { return screen_; }
    const std::filesystem::path& workspace() const { return scratch_.path(); }

    // The first screen is up and the session exists: the reads that follow its
    // start went out. A loaded machine can take seconds to get here.
    bool wait_started() {
        return screen_.wait_for_text("Type /help", std::chrono::seconds(20)) &&
               screen_.wait_until([&] { return sent(std::string_view("config/read")); }, std::chrono::seconds(20));
    }

    std::vector<nlohmann::ordered_json> sent_params(std::string_view method) const {
        return test::sent_params(record_, method);
    }
    bool sent(std::string_view method) const { return !sent_params(method).empty(); }
    // Whether a prompt went out, by either road of submission.
    bool prompt_sent() const { return sent("session/turn/enqueue") || sent("turn/start"); }
    std::string record_text() const {
        std::ifstream in(record_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The row of the composer holding the cursor's line: the lowest row that
    // starts with a prompt glyph ("> ", "/ ", "! ", "& " or a braille spinner
    // character) followed by text, or is just the glyph.
    std::optional<int> composer_row_index() const {
        for (int r = screen_.rows() - 1; r >= 0; --r) {
            const std::string row = screen_.row_text(r);
            for (std::string_view glyph : {">", "/", "!", "&"}) {
                if (row == glyph || row.starts_with(std::string(glyph) + " ")) return r;
            }
            if (starts_with_braille(row)) return r;
        }
        return std::nullopt;
    }
    std::string composer_row() const {
        const auto r = composer_row_index();
        return r ? screen_.row_text(*r) : std::string();
    }

    // The composer draws its caret as a reversed cell (the terminal's cursor
    // stays hidden): its column on the composer row. The caret blinks, so
    // wait for the expected column rather than reading it once.
    std::optional<int> caret_col() const {
        const auto r = composer_row_index();
        if (!r) return std::nullopt;
        for (int c = 0; c < screen_.cols(); ++c)
            if (screen_.cell(*r, c).reverse) return c;
        return std::nullopt;
    }
    // The caret shows at the column where `text` would end on the composer row.
    bool wait_caret_after(std::string_view text) {
        const int col = static_cast<int>(text.size());
        return screen_.wait_until([&] { return caret_col() == col; });
    }

    std::optional<int> wait_exit() {
        auto status = screen_.wait_exit(std::chrono::seconds(15));
        exited_ = status.has_value();
        return status;
    }

    // A braille pattern (U+2800..U+28FF, three UTF-8 bytes E2 A0..A3 xx) then a space or the end.
    static bool starts_with_braille(std::string_view row) {
        if (row.size() < 3) return false;
        const auto b0 = static_cast<unsigned char>(row[0]);
        const auto b1 = static_cast<unsigned char>(row[1]);
        return b0 == 0xE2 && b1 >= 0xA0 && b1 <= 0xA3 && (row.size() == 3 || row[3] == ' ');
    }

private:
    ScratchDir scratch_;
    std::filesystem::path record_;
    PtyScreen screen_;
    bool exited_ = false;
};

// Text as the terminal hands over a bracketed paste.
inline std::string bracketed(std::string_view text) { return "\x1b[200~" + std::string(text) + "\x1b[201~"; }

}  // namespace qarv::test
