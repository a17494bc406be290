/*
 * Keeps at most one pending quit confirmation and judges its age against the `now` passed in. The
 * queries change nothing, so an expired confirmation stays stored until it is replaced or
 * cancelled.
 */
#include "event_loop/quit_manager.hpp"

#include <fmt/format.h>

namespace qarv::quit_manager {

std::string quit_warning_extra(std::size_t queued) {
    if (queued == 0) return {};
    if (queued == 1) return "1 queued message will be discarded";
    return fmt::format("{} queued messages will be discarded", queued);
}

void QuitManager::request_confirmation(QuitKind kind, std::size_t queued, Instant now) {
    pending_ = Confirmation{quit_warning_extra(queued), now, kind};
}

bool QuitManager::active(Instant now) const {
    if (!pending_) return false;
    if (pending_->armed_at > now) return true;
    // The bound is strict: 999 ms after arming still counts, exactly 1 s does not.
    return now - pending_->armed_at < kWindow;
}

bool QuitManager::is_confirmed(QuitKind kind, Instant now) const {
    return active(now) && pending_->kind == kind;
}

std::optional<Hint> QuitManager::hint(Instant now) const {
    if (!active(now)) return std::nullopt;
    return Hint{pending_->kind == QuitKind::CtrlC ? "Ctrl+C" : "Ctrl+D", pending_->extra};
}

}  // namespace qarv::quit_manager
