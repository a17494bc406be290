/*
 * Picks the program, arguments and directory for the app-server, and collects start-up timings.
 * launch_from_env does the reading of variables and hands plain values to resolve_launch, which
 * makes the choice without touching the environment. The timing half shares two process-wide
 * instants, each behind a mutex: constructing a recorder sets the first, mark_first_draw the
 * second.
 */
#include "startup/launch.hpp"

#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/text.hpp"

namespace qarv::startup::launch {
namespace {

namespace fs = std::filesystem;

// A text variable: absent, not valid UTF-8 or only white space counts as absent.
std::optional<std::string> text_var(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || !text::is_valid_utf8(*value) || text::trim(*value).empty()) return std::nullopt;
    // Trimming served only for the test; the value goes back with its surrounding white space.
    return value;
}

// The separators of split_shell_words. A carriage return is not among them and becomes part of a
// word.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The fallback for text with faulty quoting: it cannot fail, and quotes and backslashes stay in
// the words as ordinary characters.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text::leading_space_len(text.substr(i)) > 0)
            i += text::leading_space_len(text.substr(i));
        std::size_t start = i;
        while (i < text.size() && text::leading_space_len(text.substr(i)) == 0) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// The check and the write happen under one lock, so of two racing threads exactly one sets the
// value and later calls change nothing.
class SetOnce {
public:
    void set(Clock::time_point t) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = t;
    }
    std::optional<Clock::time_point> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> value_;
};

SetOnce g_process_start;
SetOnce g_first_draw;

}  // namespace

// Adjacent quoted and bare pieces join into one word: a"b c"'d' gives the single word ab cd.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Tracks whether a word has begun, apart from its text, so that '' yields an empty word
    // instead of nothing.
    bool in_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (is_blank(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            if (text[i + 1] != '\n') word += text[i + 1];  // backslash-newline joins lines
            i += 2;
        } else if (c == '\'') {
            std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // Everything up to the closing quote is taken literally, backslashes included.
            word.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            while (true) {
                if (i >= text.size()) return std::nullopt;
                char d = text[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                // Inside double quotes a backslash quotes only $ ` " \ and newline.
                if (d == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '$' || text[i + 1] == '`' || text[i + 1] == '"' || text[i + 1] == '\\' ||
                     text[i + 1] == '\n')) {
                    if (text[i + 1] != '\n') word += text[i + 1];
                    i += 2;
                    continue;
                }
                // A backslash before another character is kept, so "\d" yields both characters.
                word += d;
                ++i;
            }
        } else {
            word += c;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// An empty value counts as absent. With base /home/u, the value srv gives /home/u/srv and /srv
// stays /srv.
fs::path resolve_launch_cwd(const std::string& base, const std::optional<std::string>& raw) {
    if (raw && !raw->empty()) {
        if ((*raw)[0] == '/') return fs::path(*raw);
        return fs::path(base) / *raw;
    }
    return fs::path(base);
}

Launch resolve_launch(std::optional<std::string> command, std::optional<std::string> program_file,
                      std::optional<std::string> replay_program, bool replay, fs::path cwd) {
    Launch launch;
    launch.cwd = std::move(cwd);
    // The replay program runs without arguments. When replay is on but no program is given, the
    // choice falls through to the next branches.
    if (replay && replay_program) {
        launch.program = std::move(*replay_program);
    } else if (command) {
        auto words = split_shell_words(*command);
        // Text such as it's here has an unterminated quote, so it is split at white space into
        // it's and here.
        if (!words) words = split_blanks(*command);
        if (words->empty()) {
            launch.program = "uv";
        } else {
            launch.program = std::move(words->front());
            // The list is not empty here, so begin() + 1 is valid; a one-word command gives no
            // arguments. HARNESS_ARGS are not added to a custom command.
            launch.args.assign(std::make_move_iterator(words->begin() + 1), std::make_move_iterator(words->end()));
        }
    } else if (program_file) {
        // The whole trimmed value is one program path, so spaces inside it do not split it.
        launch.program = std::string(text::trim(*program_file));
        launch.args.assign(HARNESS_ARGS.begin(), HARNESS_ARGS.end());
    } else {
        launch.program = "uv";
        launch.args = {"run", "--quiet", "qarv-app-server"};
        launch.args.insert(launch.args.end(), HARNESS_ARGS.begin(), HARNESS_ARGS.end());
    }
    return launch;
}

Launch launch_from_env(const std::string& base, const EnvLookup& env) {
    auto raw_cwd = env("QARV_APP_SERVER_CWD");
    // For the fixture only its presence counts, even with an empty value. The directory skips
    // text_var and is therefore used untrimmed.
    return resolve_launch(text_var(env, "QARV_APP_SERVER_CMD"), text_var(env, "QARV_APP_SERVER_BIN"),
                          text_var(env, "QARV_REPLAY_BIN"), env("QARV_REPLAY_FIXTURE").has_value(),
                          resolve_launch_cwd(base, raw_cwd));
}

StartupRecorder::StartupRecorder(const EnvLookup& env) : start_(Clock::now()) {
    auto timings = env("QARV_STARTUP_TIMINGS");
    // Any non-empty UTF-8 text switches the report on, even "0". The instants file is controlled
    // separately.
    enabled_ = timings && !timings->empty() && text::is_valid_utf8(*timings);
    auto instants = env("QARV_STARTUP_INSTANTS");
    if (instants && !instants->empty()) instants_file_ = std::move(instants);
    // A later recorder keeps its own start_ but leaves the process-wide instant alone.
    g_process_start.set(start_);
}

void StartupRecorder::record(const char* stage) {
    // Only the pointer is stored, so the name must live until the last flush, as a string literal
    // does.
    if (enabled_) stages_.emplace_back(stage, Clock::now());
}

void StartupRecorder::mark(const char* instant) {
    if (instants_file_) instants_.emplace_back(instant, Clock::now());
}

// Nothing is cleared, so a second call rewrites the file from scratch and prints the full report
// again.
void StartupRecorder::flush() const {
    if (instants_file_) {
        // A benchmark's scratch file; a failure to write it only loses the figures.
        std::ofstream(*instants_file_, std::ios::trunc) << format_startup_report(start_, instants_);
    }
    if (!enabled_) return;
    std::string report = format_startup_report(start_, stages_);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

std::string format_startup_report(Clock::time_point start, const std::vector<StartupRecorder::Stage>& stages) {
    std::string out;
    for (const auto& [stage, at] : stages) {
        long long ms = 0;
        // The cast truncates, so a first_draw 12.9 ms after start prints as qarv-startup
        // first_draw=12ms.
        if (at >= start) ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count();
        out += "qarv-startup ";
        out += stage;
        out += "=" + std::to_string(ms) + "ms\n";
    }
    return out;
}

std::optional<Clock::time_point> process_start() { return g_process_start.get(); }
std::optional<Clock::time_point> first_draw() { return g_first_draw.get(); }
void mark_first_draw() { g_first_draw.set(Clock::now()); }

}  // namespace qarv::startup::launch
