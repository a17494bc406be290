/*
 * Decides at exit whether this run's worktree can go and has the app-server remove it.
 * cleanup_on_exit supplies the worktrees folder and a terminal prompt; cleanup_with checks the
 * path, requests an inspection and, by its outcome, removes at once, asks first through
 * dirty_flow, or only reports. An empty response means that no usable answer came, and the flow
 * ends there. The prompt reads keys on a thread of its own, which is joined before its descriptors
 * are closed and the terminal leaves raw mode.
 */
#include "startup/worktree/worktree_exit_cleanup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <variant>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "common/console.hpp"
#include "common/fd_io.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "rt/race.hpp"
#include "startup/worktree/worktree_exit.hpp"
#include "terminal/terminal.hpp"
#include "tui/input.hpp"
#include "tui/unicode.hpp"
#include "utils/paths.hpp"

namespace qarv::worktree_exit {

namespace {

using observability::Level;
using server::json::Json;
using server::types::WorktreeRemoveParams;

constexpr const char* kTarget = "qarv_rs::worktree_exit";

void write_all(int fd, std::string_view bytes) { (void)fd_io::write_all(fd, bytes); }

// Flushes stdio first, so that text still buffered there appears before these bytes, which bypass
// the buffer.
void err_write(std::string_view bytes) {
    (void)std::fflush(stderr);
    write_all(STDERR_FILENO, bytes);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

// Measures the spaces at both ends in bytes, then lowers ASCII letters only. A no-break space,
// "Yes" and a blank lose two bytes in front and one behind, which leaves "yes".
std::string trim_lower(std::string_view s) {
    // ASCII and the common Unicode spaces at both ends.
    const auto is_space_at = [&](std::size_t at, bool back) -> std::size_t {
        static constexpr std::string_view kWide[] = {"\u00a0", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                                     "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                                                     "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u0085"};
        // Looking back, `at` is one past the byte tested, so it must be above 0; looking forward
        // it must be below the size. Both loops below see to that.
        const char c = back ? s[at - 1] : s[at];
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        for (std::string_view w : kWide) {
            // The size test keeps `at - w.size()` from wrapping below zero near the start of the
            // text.
            if (back ? (at >= w.size() && s.substr(at - w.size(), w.size()) == w) : s.substr(at, w.size()) == w)
                return w.size();
        }
        return 0;
    };
    std::size_t first = 0;
    while (first < s.size()) {
        const std::size_t n = is_space_at(first, false);
        if (n == 0) break;
        first += n;
    }
    std::size_t last = s.size();
    // Stopping at `first` matters for text that is all spaces: both ends meet and the result is
    // empty.
    while (last > first) {
        const std::size_t n = is_space_at(last, true);
        if (n == 0) break;
        last -= n;
    }
    std::string out(s.substr(first, last - first));
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The request, or none when it failed or the shutdown signal came first.
struct Sent {
    std::optional<Json> result;
    std::optional<std::string> failure;  // the error with its causes
    bool interrupted = false;
};

// Turns a thrown error into text in `failure`, so that the caller handles a failed request as a
// value after the race.
asio::awaitable<Sent> send(server::process::Client& client, Json params) {
    Sent sent;
    try {
        sent.result = co_await client.request("workspace/git/worktrees/remove", std::move(params));
    } catch (const Error& e) {
        sent.failure = e.full();
    } catch (const std::exception& e) {
        sent.failure = e.what();
    }
    co_return sent;
}

// Sends one request, for inspection or removal, and returns the decoded response. With `report`
// set, a failed request or an undecodable reply prints a line; a shutdown or a timeout prints
// nothing in either case.
asio::awaitable<std::optional<WorktreeRemoveResponse>> remove_request_inner(
    server::process::Client& client, const std::string& path, std::optional<bool> delete_branch, bool force,
    bool inspect, bool report, server::signal::ShutdownSignal& signal, std::optional<std::chrono::seconds> limit) {
    Json params = server::types::encode(WorktreeRemoveParams{path, force, delete_branch, inspect});
    Sent sent;
    // The order matches the arguments of both races, since the index of the winner is compared
    // with these values.
    enum Outcome : std::size_t { kReplied, kShutdown };
    if (limit) {
        auto bounded = co_await rt::race(rt::timeout(*limit, send(client, std::move(params))), signal.wait());
        if (bounded.index() == kShutdown) co_return std::nullopt;
        auto& timed = std::get<kReplied>(bounded);
        // Empty when the limit ran out before the request ended; a request that failed in time
        // still arrives as a Sent with its failure.
        if (!timed) {
            observability::log(Level::Debug, kTarget, "worktree inspect timed out", {});
            co_return std::nullopt;
        }
        sent = std::move(*timed);
    } else {
        auto raced = co_await rt::race(send(client, std::move(params)), signal.wait());
        if (raced.index() == kShutdown) co_return std::nullopt;
        sent = std::move(std::get<kReplied>(raced));
    }
    if (!sent.result) {
        if (report) print_yellow(fmt::format("Could not remove worktree: {}", sent.failure.value_or("")));
        co_return std::nullopt;
    }
    auto decoded = server::record::decode<WorktreeRemoveResponse>(*sent.result);
    if (!decoded) {
        if (report) print_yellow(fmt::format("Could not remove worktree: {}", decoded.error().message));
        co_return std::nullopt;
    }
    co_return std::move(*decoded);
}

void print_styled(const StyledLine& line) { print_line(line.prefix, line.text); }

// Both lines are printed once the response is there, because the progress line depends on its
// outcome. An empty response prints nothing: remove_request has reported the failure already, or
// the shutdown signal came.
asio::awaitable<void> print_removal(const worktree::WorktreeInfo& wt, const std::optional<WorktreeRemoveResponse>& r) {
    if (!r) co_return;
    if (auto line = forced_progress_line(wt, *r)) print_dim(*line);
    report_kept_or_removed(wt, *r);
}

// Resolves symbolic links and ".." and needs the path to exist, so a worktree folder that is
// already gone gives none and removable_path refuses it.
std::optional<std::filesystem::path> real(const std::filesystem::path& p) {
    std::error_code ec;
    auto out = std::filesystem::canonical(p, ec);
    if (ec) return std::nullopt;
    return out;
}

// Strictly below `root`, compared component by component.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    // Whole components are compared, not text: below /h/worktrees, /h/worktrees/a passes, while
    // /h/worktrees-old/a fails at its second name.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    // For the root itself both paths run out together, which gives false.
    return p != path.end();
}

}  // namespace

bool removable_path(const worktree::WorktreeInfo& wt, const std::optional<worktree::WorktreeInfo>& tracked,
                    const std::optional<std::filesystem::path>& root) {
    // A missing root refuses every path, so without a known worktrees folder nothing is removed.
    if (!root || wt.path.empty()) return false;
    const auto real_root = real(*root);
    const auto real_path = real(wt.path);
    if (!real_root || !real_path || !strictly_inside(*real_path, *real_root)) return false;
    // Both sides are resolved before they are compared, so two spellings of one folder match. A
    // tracked path that cannot be resolved refuses the removal.
    if (tracked) {
        const auto real_tracked = real(tracked->path);
        if (!real_tracked || *real_tracked != *real_path) return false;
    }
    return true;
}

// Prefers the reasons the app-server gave; without them the outcome is made readable, so
// "kept_error" becomes "kept error".
std::string removal_reason(const WorktreeRemoveResponse& r) {
    if (!r.reasons.empty()) return join(r.reasons, ", ");
    std::string outcome = r.outcome;
    for (auto& c : outcome)
        if (c == '_') c = ' ';
    return outcome;
}

// Maps an outcome to its lines without printing. An outcome not named here gives an empty list,
// which report_kept_or_removed logs instead.
std::vector<StyledLine> outcome_lines(const worktree::WorktreeInfo& wt, const WorktreeRemoveResponse& r) {
    std::vector<StyledLine> lines;
    if (r.outcome == "removed") {
        lines.push_back({kDim, fmt::format("Removed worktree: {}", wt.path)});
        // A removal that left the branch gives two lines, the worktree's and then the branch's.
        if (!r.branch_deleted) lines.push_back({kDim, fmt::format("Kept branch: {}", wt.branch)});
    } else if (r.outcome == "kept_in_use") {
        lines.push_back({kDim, r.holders ? fmt::format("Keeping worktree {}: in use by {} other session(s)", wt.path,
                                                       *r.holders)
                                         : fmt::format("Keeping worktree {}: in use by other session(s)", wt.path)});
    } else if (r.outcome == "kept_dirty" || r.outcome == "kept_error") {
        lines.push_back({kYellow, fmt::format("Could not remove worktree: {}", removal_reason(r))});
    }
    return lines;
}

std::optional<std::string> forced_progress_line(const worktree::WorktreeInfo& wt, const WorktreeRemoveResponse& r) {
    if (r.outcome != "removed") return std::nullopt;
    return fmt::format("Removing worktree: {}", wt.path);
}

void report_kept_or_removed(const worktree::WorktreeInfo& wt, const WorktreeRemoveResponse& r) {
    const auto lines = outcome_lines(wt, r);
    if (lines.empty()) {
        observability::log(Level::Debug, kTarget, "worktree cleanup skipped", {{"outcome", r.outcome}});
        return;
    }
    for (const auto& line : lines) print_styled(line);
}

// The word accepted beside "y" and "yes" depends on the question: "delete" answers "Also delete
// branch 'x'?" with yes but "Remove worktree?" with no. An empty answer is a no, in keeping with
// the capital N of the prompts.
bool is_yes(std::string_view question, std::string_view answer) {
    const std::string a = trim_lower(answer);
    if (a == "y" || a == "yes") return true;
    const bool also_delete = question.size() >= 11 && question.substr(0, 11) == "Also delete";
    return a == (also_delete ? "delete" : "remove");
}

asio::awaitable<std::optional<WorktreeRemoveResponse>> inspect_request(server::process::Client& client,
                                                                       const worktree::WorktreeInfo& wt,
                                                                       server::signal::ShutdownSignal& signal) {
    // Passes no branch choice, no force, inspect on and report off. Failures therefore print
    // nothing, and cleanup_with logs that the inspection was unavailable.
    co_return co_await remove_request_inner(client, wt.path, std::nullopt, false, true, false, signal, kInspectLimit);
}

asio::awaitable<std::optional<WorktreeRemoveResponse>> remove_request(server::process::Client& client,
                                                                      const std::string& path,
                                                                      std::optional<bool> delete_branch, bool force,
                                                                      bool inspect,
                                                                      server::signal::ShutdownSignal& signal) {
    // Reports failures and sets no time limit, so a slow removal is waited for until it ends or
    // the shutdown signal comes.
    co_return co_await remove_request_inner(client, path, delete_branch, force, inspect, true, signal, std::nullopt);
}

// Asks before work is lost. A no to the first question keeps everything; a no to the second still
// removes the worktree and sends false for the branch.
asio::awaitable<void> dirty_flow(server::process::Client& client, const worktree::WorktreeInfo& wt,
                                 const WorktreeRemoveResponse& inspection, server::signal::ShutdownSignal& signal,
                                 const Ask& ask) {
    print_yellow(fmt::format("Worktree '{}' has {}.", wt.name, join(inspection.reasons, ", ")));
    print_yellow("Remove it and delete its branch? This discards worktree changes, untracked files, and commits.");
    if (!co_await ask("Remove worktree? [y/N] ")) {
        print_dim(fmt::format("Keeping worktree: {}", wt.path));
        co_return;
    }
    std::optional<bool> delete_branch;
    // A missing value counts like false, so the branch gets its own question unless the app-server
    // says that it was created. For a created branch delete_branch stays empty and the first yes
    // covers both.
    if (inspection.branch_created != true) {
        print_yellow(fmt::format("Branch '{}' existed before this session and was attached, not created by Qarv.",
                                 wt.branch));
        delete_branch = co_await ask(fmt::format("Also delete branch '{}'? [y/N] ", wt.branch));
    }
    // Force is on because the inspection found changes and the user agreed to discard them.
    auto removed = co_await remove_request(client, wt.path, delete_branch, true, false, signal);
    co_await print_removal(wt, removed);
}

asio::awaitable<void> cleanup_with(app::App& app, server::process::Client& client,
                                   server::signal::ShutdownSignal& signal, const Ask& ask,
                                   const std::optional<std::filesystem::path>& worktrees_root) {
    // Both conditions are needed: the run was configured for a worktree, and it created the one it
    // uses. A reused worktree is left alone without a message.
    if (!app.agent_config.worktree) co_return;
    if (!app.worktree || !app.worktree->created) co_return;
    // A copy, so that the path checked below is the same one sent after the awaits, whatever
    // happens to the app's member meanwhile.
    const worktree::WorktreeInfo wt = *app.worktree;
    // Must come before the first request, as it is the check that limits which paths reach the
    // app-server.
    if (!removable_path(wt, app.tracked_worktree, worktrees_root)) {
        observability::log(Level::Warn, kTarget, "worktree cleanup refused: path outside the worktrees folder",
                           {{"name", wt.name}});
        co_return;
    }
    auto inspection = co_await inspect_request(client, wt, signal);
    if (!inspection) {
        observability::log(Level::Debug, kTarget, "worktree cleanup skipped: inspect unavailable", {});
        co_return;
    }
    // This is the outcome of an inspection, so "removed" is not final: it leads to a second
    // request that does the removal.
    const std::string& outcome = inspection->outcome;
    if (outcome == "kept_dirty") {
        co_await dirty_flow(client, wt, *inspection, signal, ask);
    } else if (outcome == "kept_error") {
        print_yellow(fmt::format("Could not inspect worktree for cleanup: {}", removal_reason(*inspection)));
    } else if (outcome == "removed") {
        // Nothing would be lost, so no force is needed.
        auto removed = co_await remove_request(client, wt.path, std::nullopt, false, false, signal);
        // Reports from the second response, so a worktree that came into use or changed after the
        // inspection is shown as kept.
        co_await print_removal(wt, removed);
    } else if (outcome == "kept_in_use") {
        for (const auto& line : outcome_lines(wt, *inspection)) print_styled(line);
    } else {
        observability::log(Level::Debug, kTarget, "worktree cleanup skipped after inspect", {{"outcome", outcome}});
    }
}

asio::awaitable<void> cleanup_on_exit(app::App& app, server::process::Client& client,
                                      server::signal::ShutdownSignal& signal) {
    // Without a home folder the root stays empty, and removable_path then refuses the worktree.
    const auto home = utils::paths::qarv_home();
    const std::optional<std::filesystem::path> root =
        home ? std::optional<std::filesystem::path>(*home / "worktrees") : std::nullopt;
    // The coroutine reads its capture through the lambda object, so `ask` has to outlive each
    // prompt. It does, as cleanup_with is awaited within this scope.
    Ask ask = [&signal](std::string question) -> asio::awaitable<bool> {
        co_return co_await prompt_yes(std::move(question), signal);
    };
    co_await cleanup_with(app, client, signal, ask, root);
}

// Waits on the terminal and the wake descriptor together, feeds the bytes to the decoder and
// builds the text from its key presses. Only Enter or Ctrl+J returns text; the other ways out
// return none, even when something was typed.
std::optional<std::string> read_answer(int fd, int wake_fd, int echo_fd) {
    tui::InputDecoder decoder;
    std::string text;
    char buf[256];
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // A negative wake_fd is left out by polling one descriptor only. The wait is endless
        // unless the decoder wants a timeout; then 50 ms without input let it settle the bytes it
        // holds.
        const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, decoder.wants_timeout() ? 50 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // Tested before the input, so a wake-up wins over keys that arrived at the same time.
        if (wake_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return std::nullopt;
        std::vector<tui::Event> events;
        if (ready == 0) {
            events = decoder.flush_timeout();
        } else {
            if ((fds[0].revents & POLLNVAL) != 0) return std::nullopt;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // An interrupted or empty read is no end of input, so the loop polls again; 0 bytes or
            // another error ends the answer below.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return std::nullopt;
            events = decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        for (const auto& ev : events) {
            const auto* key = std::get_if<tui::KeyEvent>(&ev);
            // Key events other than presses are skipped, so a release or repeat adds no character.
            if (key == nullptr || key->kind != tui::KeyKind::Press) continue;
            const bool ctrl = (key->modifiers & tui::mods::kControl) != 0;
            using Type = tui::KeyCode::Type;
            if (key->code.type == Type::Enter) return text;
            if (key->code.type == Type::Backspace) {
                if (text.empty()) continue;
                // Steps back over UTF-8 continuation bytes to drop a whole character: for "é" (C3
                // A9) the cut moves from A9 to C3 and both bytes go.
                std::size_t cut = text.size() - 1;
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
                text.resize(cut);
                // Moves the cursor back, overwrites the character with a blank and moves back
                // again.
                write_all(echo_fd, "\b \b");
                continue;
            }
            if (key->code.type != Type::Char) continue;
            const char32_t c = key->code.value;
            // In raw mode these arrive as keys, not as signals or a line end, so they are handled
            // here. Other Ctrl combinations are neither stored nor shown.
            if (ctrl) {
                if (c == U'j' || c == U'J') return text;
                if (c == U'c' || c == U'C' || c == U'd' || c == U'D') return std::nullopt;
                continue;
            }
            std::string ch;
            tui::append_utf8(ch, c);
            text += ch;
            // The terminal does not echo in raw mode, so each accepted character is written by
            // hand.
            write_all(echo_fd, ch);
        }
    }
}

// A helper thread does the blocking read while this coroutine waits for that thread or the signal.
// One pipe tells the reader to stop, the other tells the coroutine that the reader has finished.
asio::awaitable<bool> prompt_yes(std::string question, server::signal::ShutdownSignal& signal) {
    // The question may name a branch the app-server reported.
    err_write(console::outside_text(question, console::is_terminal(stderr)));
    terminal::StdTerminalIo io;
    (void)io.enable_raw();

    // The reader reads the terminal itself; it gets its own descriptor so
    // that the shell's stays blocking.
    int tty = ::isatty(STDIN_FILENO) == 1 ? ::dup(STDIN_FILENO) : ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    // The -1 marks descriptors that were never opened, so the closing loop at the end can skip
    // them.
    int wake[2] = {-1, -1};
    int done[2] = {-1, -1};
    std::optional<std::string> answer;
    // When the terminal or a pipe cannot be opened, the answer stays empty and the result is no.
    if (tty >= 0 && ::pipe2(wake, O_CLOEXEC) == 0 && ::pipe2(done, O_CLOEXEC) == 0) {
        // The thread writes `answer` and this coroutine touches it only after the join, so no lock
        // is needed.
        std::thread reader([&answer, tty, rd = wake[0], wr = done[1]] {
            answer = read_answer(tty, rd, STDERR_FILENO);
            // Sent however read_answer ended, since the coroutine waits for this byte and not for
            // the answer itself.
            write_all(wr, "x");
        });
        auto ex = co_await asio::this_coro::executor;
        // The stream descriptor closes what it owns, so it gets a duplicate; done[0] itself is
        // closed by the loop below.
        asio::posix::stream_descriptor finished(ex, ::dup(done[0]));
        auto wait_finished = [&]() -> asio::awaitable<void> {
            std::error_code ec;
            // An error, such as a cancelled wait, goes into `ec` and is not thrown.
            co_await finished.async_wait(asio::posix::stream_descriptor::wait_read,
                                         asio::redirect_error(asio::use_awaitable, ec));
        };
        enum Outcome : std::size_t { kAnswered, kSignalled };
        auto first = co_await rt::race(wait_finished(), signal.wait());
        const bool signalled = first.index() == kSignalled;
        if (signalled) write_all(wake[1], "x");  // the reader stops; nothing is left blocked
        // Does not block for long: the reader has either announced its end or has just been woken.
        reader.join();
        // Enter may have come together with the signal; dropping the answer makes the shutdown
        // count as no.
        if (signalled) answer.reset();
    }
    // Comes after the join, so the reader cannot be using a descriptor when it is closed.
    for (int fd : {tty, wake[0], wake[1], done[0], done[1]})
        if (fd >= 0) ::close(fd);

    (void)io.disable_raw();
    // Enter was not echoed, so the cursor is still on the question's line.
    err_write("\n");
    co_return answer && is_yes(question, *answer);
}

}  // namespace qarv::worktree_exit
