/*
 * Waits for a session's worktree to settle by reading notifications one at a time and probing each
 * one's JSON for a directory, a worktree record or an error text. The probes only read the
 * parameters and return nothing when the shape does not match. absorb_until_settled runs them on
 * each notification and keeps what it read in arrival order. The default timeout can be replaced
 * through a file-wide value that a scoped object sets and restores. The remaining functions build
 * and print the progress lines.
 */
#include "startup/worktree/worktree_gate.hpp"

#include <variant>

#include <asio/this_coro.hpp>

#include "rt/race.hpp"
#include "server/record.hpp"
#include "startup/worktree/worktree_exit.hpp"

namespace qarv::worktree_gate {

namespace {

using server::json::member;
namespace types = server::types;


std::optional<rt::Clock::duration> g_settle_timeout;

// Walks the pointer one segment at a time: "/state/status" (13 characters) looks up "state", then
// "status". Segments are matched as written, without the ~0 and ~1 escapes of JSON Pointer. The
// result points into `value`, so it must not outlive it.
const std::string* text_at(const Json& value, std::string_view pointer) {
    const Json* found = &value;
    std::size_t start = 1;
    while (found != nullptr && start <= pointer.size()) {
        std::size_t end = pointer.find('/', start);
        // The last segment has no slash after it; this makes the next start size + 1, which ends
        // the loop.
        if (end == std::string_view::npos) end = pointer.size();
        found = member(*found, pointer.substr(start, end - start));
        start = end + 1;
    }
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

const Json* patch_of(const Json& params) {
    return params.is_object() ? member(params, "patch") : nullptr;
}

}  // namespace

rt::Clock::duration settle_timeout() { return g_settle_timeout.value_or(kSettleTimeout); }

// The old value is saved before it is replaced, so nested scopes work as long as they end in
// reverse order.
ScopedSettleTimeout::ScopedSettleTimeout(rt::Clock::duration timeout) : previous_(g_settle_timeout) {
    g_settle_timeout = timeout;
}

ScopedSettleTimeout::~ScopedSettleTimeout() { g_settle_timeout = previous_; }

std::optional<std::string> settle_cwd(const Json& params) {
    const Json* patch = patch_of(params);
    if (patch == nullptr) return std::nullopt;
    std::optional<std::string> cwd;
    bool worktree = false;
    for (const auto& [path, value] : worktree::replace_ops(*patch)) {
        if (path == "/cwd") {
            cwd = value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
        } else if (path == "/worktree") {
            // A later null clears an earlier record. A patch that replaces only "/cwd" leaves this
            // false, so a plain directory change does not end the wait.
            worktree = !value.is_null();
        }
    }
    return worktree ? cwd : std::nullopt;
}

std::optional<worktree::WorktreeInfo> settle_worktree(const Json& params) {
    const Json* patch = patch_of(params);
    if (patch == nullptr) return std::nullopt;
    for (const auto& [path, value] : worktree::replace_ops(*patch)) {
        if (path != "/worktree") continue;
        auto record = server::record::decode<types::PublicSessionWorktree>(value);
        // The first replacement decides even when it does not decode; later ones are not tried,
        // whereas settle_cwd lets the last one win.
        if (!record) return std::nullopt;
        return worktree::WorktreeInfo::from_record(*record);
    }
    return std::nullopt;
}

std::optional<std::string> failed_message(const Json& params) {
    const Json* entry = params.is_object() ? member(params, "entry") : nullptr;
    if (entry == nullptr) return std::nullopt;
    const std::string* kind = text_at(*entry, "/detail/kind");
    const std::string* status = text_at(*entry, "/state/status");
    const std::string* message = text_at(*entry, "/state/error/message");
    // A failed entry without a message text does not count as a failure here, so the wait goes on.
    if (kind == nullptr || *kind != "worktree" || status == nullptr || *status != "failed" || message == nullptr)
        return std::nullopt;
    return *message;
}

asio::awaitable<SettleResult> absorb_until_settled(NextNotification next_notification,
                                                   rt::Clock::time_point deadline) {
    Waited waited;
    for (;;) {
        // The deadline is a fixed point in time, so a steady flow of notifications does not extend
        // the wait.
        auto next = co_await rt::timeout_at(deadline, next_notification());
        // The deadline passed, or the app-server's stream ended: no result, no error.
        if (!next || !*next) co_return std::pair{Settled{}, std::move(waited)};
        Notification notification = std::move(**next);
        // All three probes run before the notification is moved into the backlog, because they
        // read its parameters.
        auto cwd = settle_cwd(notification.params);
        auto info = settle_worktree(notification.params);
        auto failure = failed_message(notification.params);
        waited.backlog.push_back(std::move(notification));
        // Failure is tested before the directory, and the error carries only the text: the backlog
        // is dropped. A worktree record without a directory does not end the wait.
        if (failure) co_return tl::unexpected(std::move(*failure));
        if (cwd) co_return std::pair{Settled{std::move(cwd), std::move(info)}, std::move(waited)};
    }
}

asio::awaitable<SettleResult> absorb_until_settled(rt::Receiver<Notification>& notifications,
                                                   rt::Clock::time_point deadline) {
    co_return co_await absorb_until_settled([&notifications] { return notifications.recv(); }, deadline);
}

std::optional<std::string> preparing_text(const types::WorktreeInput* request) {
    if (request == nullptr) return std::nullopt;
    std::string suffix;
    if (const auto* create = std::get_if<types::WorktreeCreate>(request)) suffix = " '" + create->name + "'";
    return "Preparing worktree" + suffix + "...";
}

void print_preparing(const types::WorktreeInput* request) {
    if (auto text = preparing_text(request)) worktree_exit::print_dim(*text);
}

void print_using(std::string_view dir) { worktree_exit::print_dim("Using worktree: " + std::string(dir)); }

}  // namespace qarv::worktree_gate
