/*
 * Runs the fixed upgrade commands one after the other and interprets what they printed. For each
 * command, spawn_update_command prepares and starts the child, then wait_update_command reads both
 * pipes and watches the exit at the same time, all three following one cancel flag. Every path
 * ends in an UpdateCommandOutcome, with the failure text as its output when the command could not
 * run. The reading functions take the finished list and let the install source's own command
 * decide, looking at the others only where it gives no answer.
 */
#include "update_notifier/upgrade.hpp"

#include <signal.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/text.hpp"
#include "observability/log.hpp"
#include "rt/race.hpp"
#include "rt/time.hpp"
#include "server/json.hpp"
#include "update_notifier/version.hpp"

namespace qarv::update_notifier::update {

namespace {

constexpr std::string_view kUpgradeTarget = "qarv_rs::update_notifier::update";
// Bounds how long the pipes are read after a cancel, since a surviving descendant could hold them
// open and the end of the stream would not come.
constexpr auto kReadOnAfterCancel = std::chrono::seconds(2);
constexpr auto kTermGrace = std::chrono::seconds(2);
// With a grace of 2 s this makes about 40 checks before the group is killed.
constexpr auto kExitPoll = std::chrono::milliseconds(50);

// Splits at spaces only, with no quoting. Runs of spaces give no empty words: "uv  tool " becomes
// "uv" and "tool".
std::vector<std::string> words(std::string_view command) {
    std::vector<std::string> out;
    while (!command.empty()) {
        const auto space = command.find(' ');
        if (space != 0) out.emplace_back(command.substr(0, space));
        if (space == std::string_view::npos) break;
        command.remove_prefix(space + 1);
    }
    return out;
}

using ReadResult = std::tuple<asio::error_code, std::size_t>;

// as_tuple returns the error as a value instead of throwing, so the end of the stream arrives as
// an error code with 0 bytes. The pipe and the buffer are references and must outlive the read.
asio::awaitable<ReadResult> read_some(asio::posix::stream_descriptor& pipe, std::array<char, 8192>& buffer) {
    co_return co_await pipe.async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
}

// The lines of a text: split at "\n", a "\r" before it dropped, no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Follows the line rule of lines_of without building the list: "a\r\nb" gives "a". A text that
// begins with a newline gives an empty string.
std::string first_line(std::string_view text) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return std::string(text);
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// Unicode lower case of the ASCII letters; other letters cannot start the
// evidence text, so they need no mapping for the prefix test.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> version_in(const UpdateCommandOutcome& outcome) {
    for (auto line : lines_of(outcome.output))
        if (auto v = version_after_arrow(line)) return v;
    return std::nullopt;
}

}  // namespace

// Each round reads in one of three ways: racing the cancel flag, against the deadline once a
// cancel was seen, or plainly when the flag can no longer change. A missing pipe gives an empty
// text.
asio::awaitable<std::string> read_pipe(std::optional<asio::posix::stream_descriptor> pipe, CancelFlag cancel) {
    std::string bytes;
    if (!pipe) co_return bytes;
    std::array<char, 8192> buffer{};
    std::optional<rt::Clock::time_point> deadline;
    bool watching = true;
    for (;;) {
        ReadResult read;
        if (deadline) {
            // The deadline is a fixed point in time, not a span per read, so a child that keeps
            // printing cannot extend it. What was read so far is still returned.
            auto r = co_await rt::timeout_at(*deadline, read_some(*pipe, buffer));
            if (!r) break;
            read = *r;
        } else if (watching) {
            auto first = co_await rt::race(read_some(*pipe, buffer), cancel.changed());
            if (first.index() == 1) {
                // A false result means that no further change will be reported. Racing again would
                // let the flag win each round at once, so the watch is dropped.
                if (!std::get<1>(first))
                    watching = false;
                else if (cancel.borrow())
                    deadline = rt::Clock::now() + kReadOnAfterCancel;
                // The flag won, so there is no read result in this round; the next one picks the
                // way to read anew.
                continue;
            }
            read = std::get<0>(first);
        } else {
            read = co_await read_some(*pipe, buffer);
        }
        const auto [ec, n] = read;
        // The bytes are appended before the error is looked at, so any that came with it are kept;
        // at the end of the stream n is 0 and nothing is added.
        bytes.append(buffer.data(), n);
        if (ec || n == 0) break;
    }
    co_return bytes;
}

// Asks first, so that a package manager can tidy up, and kills only when the grace runs out. The
// exit status is not returned here; watch_child collects it afterwards.
asio::awaitable<void> terminate_child(server::child::ChildHandle& child) {
    child.signal_group(SIGTERM);
    const auto deadline = rt::Clock::now() + kTermGrace;
    while (rt::Clock::now() < deadline) {
        if (child.has_exited()) co_return;
        co_await rt::sleep_for(kExitPoll);
    }
    child.kill_tree();
}

namespace {

// Waits for the exit while listening for a cancel, and returns the status in both cases, so a
// terminated child is waited for as well.
asio::awaitable<std::optional<server::child::ExitStatus>> watch_child(server::child::ChildHandle& child,
                                                                      CancelFlag cancel) {
    // A flag that is already up needs no further change to act on, so this case goes straight to
    // termination.
    if (!cancel.borrow()) {
        auto first = co_await rt::race(child.wait_exit(), cancel.changed());
        if (first.index() == 0) co_return std::get<0>(first);
        if (std::get<1>(first) && cancel.borrow()) co_await terminate_child(child);
    } else {
        co_await terminate_child(child);
    }
    // Reached after a termination, or when the flag stopped changing or changed without being
    // raised; from here on only the child's exit matters.
    co_return co_await child.wait_exit();
}

}  // namespace

asio::awaitable<UpdateCommandOutcome> wait_update_command(std::string command, server::child::ChildHandle& child,
                                                          CancelFlag cancel) {
    using namespace asio::experimental::awaitable_operators;
    // All three must run together: a child that fills one pipe blocks until it is read, so reading
    // the pipes in turn or waiting for the exit first could hang. The && operator resumes when all
    // have finished.
    auto [out, err, status] = co_await (read_pipe(child.take_stdout(), cancel) &&
                                        read_pipe(child.take_stderr(), cancel) && watch_child(child, cancel));
    if (!status) {
        const std::string error = "the command's exit status could not be read";
        // The log entry uses command, so it has to come before the move below.
        observability::log(observability::Level::Warn, kUpgradeTarget, "update command failed to report a status",
                           {{"err", error}, {"command", command}});
        co_return UpdateCommandOutcome{std::move(command), error, false};
    }
    co_return UpdateCommandOutcome{std::move(command), combine_command_output(out, err), status->success()};
}

asio::awaitable<UpdateCommandOutcome> spawn_update_command(std::string command, CancelFlag cancel,
                                                           tools::Settings settings) {
    // After a cancel during the first command, do_update still calls this for the second, which
    // then reports "update cancelled" without starting a child.
    if (cancel.borrow()) co_return UpdateCommandOutcome{std::move(command), "update cancelled", false};
    auto argv = words(command);
    // An empty command leaves argv empty, where front and erase would be undefined; the lookup
    // then gets an empty name.
    const std::string program = argv.empty() ? std::string() : argv.front();
    if (!argv.empty()) argv.erase(argv.begin());
    auto prepared = tools::tool_command(settings, program, std::move(argv), {{"HOMEBREW_NO_AUTO_UPDATE", "1"}});
    if (!prepared) {
        const std::string error = program + ": not found";
        observability::log(observability::Level::Warn, kUpgradeTarget, "update command could not run",
                           {{"err", error}, {"command", command}});
        co_return UpdateCommandOutcome{std::move(command), error, false};
    }
    // With the null device as input a command that asks a question reads end of file instead of
    // waiting for the user. The two pipes are what wait_update_command takes from the child.
    prepared->stdin_mode = server::child::Stdio::Null;
    prepared->stdout_mode = server::child::Stdio::Piped;
    prepared->stderr_mode = server::child::Stdio::Piped;
    auto ex = co_await asio::this_coro::executor;
    auto child = server::child::ChildHandle::spawn(ex, *prepared);
    if (!child) {
        const std::string error = child.error().message();
        observability::log(observability::Level::Warn, kUpgradeTarget, "update command could not run",
                           {{"err", error}, {"command", command}});
        co_return UpdateCommandOutcome{std::move(command), error, false};
    }
    // The child is passed by reference and stays in this coroutine's frame, which lives until the
    // awaited call ends.
    co_return co_await wait_update_command(std::move(command), *child, std::move(cancel));
}

asio::awaitable<std::vector<UpdateCommandOutcome>> do_update(CancelFlag cancel, tools::Settings settings) {
    std::vector<UpdateCommandOutcome> outcomes;
    outcomes.reserve(kUpdateCommands.size());
    // Each round gets its own copy of the flag and the settings, as the next command needs them
    // again. The list holds one outcome per command, in the order of kUpdateCommands.
    for (auto command : kUpdateCommands)
        outcomes.push_back(co_await spawn_update_command(std::string(command), cancel, settings));
    co_return outcomes;
}

// The space in the prefix keeps other programs out: "uvx run" is not a uv command. Whatever
// matches neither prefix counts as PyPI.
gateway::UpdateSource command_source(std::string_view command) {
    if (command.starts_with("uv ")) return gateway::UpdateSource::Uv;
    if (command.starts_with("brew ")) return gateway::UpdateSource::Brew;
    return gateway::UpdateSource::PyPI;
}

// The pointer refers into the given vector and is valid only while that is neither changed nor
// destroyed. It is null when no command belongs to the source.
const UpdateCommandOutcome* own_outcome(const std::vector<UpdateCommandOutcome>& outcomes,
                                        gateway::UpdateSource source) {
    for (const auto& o : outcomes)
        if (command_source(o.command) == source) return &o;
    return nullptr;
}

// Standard output comes first, so first_line prefers it. "a\n" and "b\n" give "a\nb"; with one
// side blank no separator is added.
std::string combine_command_output(std::string_view out, std::string_view err) {
    std::string result(text::trim_end(server::json::to_valid_utf8(out)));
    const std::string err_text(text::trim_end(server::json::to_valid_utf8(err)));
    if (!err_text.empty()) {
        if (!result.empty()) result += '\n';
        result += err_text;
    }
    return result;
}

// The line is lowered but the distribution name is not, so the name has to be lower case to match.
// The wording must open the line, after an optional "==> ", which keeps a mention further along
// from counting.
bool upgrade_evidence_in_line(std::string_view line) {
    std::string lowered = ascii_lower(text::trim_start(line));
    std::string_view rest = lowered;
    if (rest.starts_with("==> ")) rest.remove_prefix(4);
    const std::string name(gateway::kDistribution);
    return rest.starts_with("updated " + name) || rest.starts_with("upgrading " + name);
}

// A failed command is no upgrade, even if it printed an upgrade line before failing.
bool performed_upgrade(const UpdateCommandOutcome& outcome) {
    if (!outcome.success) return false;
    for (auto line : lines_of(outcome.output))
        if (upgrade_evidence_in_line(line)) return true;
    return false;
}

// When the source has a command of its own, that alone decides: if uv changed nothing but brew
// upgraded, the answer for a uv install is false, because another copy was upgraded.
bool any_command_upgraded(const std::vector<UpdateCommandOutcome>& outcomes, gateway::UpdateSource source) {
    if (const auto* own = own_outcome(outcomes, source)) return performed_upgrade(*own);
    for (const auto& o : outcomes)
        if (performed_upgrade(o)) return true;
    return false;
}

std::optional<std::string> version_after_arrow(std::string_view line) {
    if (!upgrade_evidence_in_line(line)) return std::nullopt;
    // The last arrow is used, since the new version follows it. With "2.26.0 -> v2.27.0 (3 files)"
    // the rest is "v2.27.0 (3 files)", the word up to the space "v2.27.0", and the result
    // "2.27.0".
    const auto arrow = line.rfind("->");
    if (arrow == std::string_view::npos) return std::nullopt;
    std::string_view rest = text::trim_start(line.substr(arrow + 2));
    std::size_t end = 0;
    while (end < rest.size() && text::leading_space_len(rest.substr(end)) == 0) ++end;
    std::string_view word = rest.substr(0, end);
    while (!word.empty() && word.front() == 'v') word.remove_prefix(1);
    // Text after an arrow that is not a version, such as a path, is refused here.
    if (word.empty() || !version::parse_version(word)) return std::nullopt;
    return std::string(word);
}

std::optional<std::string> upgraded_version(const std::vector<UpdateCommandOutcome>& outcomes,
                                            gateway::UpdateSource source) {
    // A failed own command gives no version, and the others are not asked, as their version would
    // describe another copy.
    if (const auto* own = own_outcome(outcomes, source)) return own->success ? version_in(*own) : std::nullopt;
    for (const auto& o : outcomes)
        if (o.success)
            if (auto v = version_in(o)) return v;
    return std::nullopt;
}

// Prefers the own command's first line whether it succeeded or not, then that of a successful
// command, then that of a failed one. For a uv install with "uv: not found" and a brew message,
// the uv text is returned. Empty outputs are passed over.
std::string not_updated_reason(const std::vector<UpdateCommandOutcome>& outcomes, gateway::UpdateSource source) {
    if (const auto* own = own_outcome(outcomes, source); own && !own->output.empty()) return first_line(own->output);
    for (const auto& o : outcomes)
        if (o.success && !o.output.empty()) return first_line(o.output);
    for (const auto& o : outcomes)
        if (!o.success && !o.output.empty()) return first_line(o.output);
    return "no update command reported an upgrade";
}

// Success here means the exit status alone; a command that found nothing to upgrade can succeed
// too, which performed_upgrade tells apart.
bool own_command_succeeded(const std::vector<UpdateCommandOutcome>& outcomes, gateway::UpdateSource source) {
    if (const auto* own = own_outcome(outcomes, source)) return own->success;
    for (const auto& o : outcomes)
        if (o.success) return true;
    return false;
}

}  // namespace qarv::update_notifier::update
