/*
 * Runs the log-level picker from opening to the result of its write. Opening copies the current
 * level chain into two drafts, and moving or toggling changes only the picker. On close, apply
 * puts both drafts in force at once and, if there is something to store, spawns write_config,
 * whose Event comes back to apply_event. The in-flight guard travels with the task and its event,
 * so each spawned write must end in apply_event for its count to be released there.
 */
#include "config/log_level_picker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "rt/deliver.hpp"
#include "config/config_write.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "ui/toast/toast.hpp"
#include "event_loop/overlays.hpp"

namespace qarv::log_level_picker {

using server::json::Json;

namespace {

constexpr std::uint64_t kNoticeSeconds = 4;

void notify(app::App& app, std::string text) {
    ui::notice::show_with_severity(app.overlays->notice, std::move(text), kNoticeSeconds, 0);
}

}  // namespace

std::string_view selected_level(const LogLevelPicker& picker) {
    return kLevels[std::min(picker.selected, kLevels.size() - 1)];
}

std::size_t index_of(std::string_view level) {
    const auto it = std::find(kLevels.begin(), kLevels.end(), level);
    return it == kLevels.end() ? 0 : static_cast<std::size_t>(it - kLevels.begin());
}

LogLevelChain draft_chain(const LogLevelPicker& picker) {
    LogLevelChain out;
    out.session_override = picker.session_draft;
    out.env_level = picker.chain.env_level;
    out.config_level = picker.config_draft;
    // The environment level has no draft and comes from the chain read at open. With no session
    // draft, "ERROR" in the environment and "DEBUG" as the configured draft, the result is
    // "ERROR".
    out.effective = out.session_override ? *out.session_override
                    : out.env_level      ? *out.env_level
                    : out.config_level   ? *out.config_level
                                         : std::string("WARNING");
    return out;
}

void open(app::App& app, server::process::Client&) {
    auto& p = *app.log_level_picker;
    p.chain = observability::level::get_log_level_chain();
    p.selected = index_of(p.chain.session_override ? *p.chain.session_override : p.chain.effective);
    // Both drafts start as the levels read just now, so closing without a toggle applies the same
    // values again.
    p.session_draft = p.chain.session_override;
    p.config_draft = p.chain.config_level;
    p.badge = "session";
    p.open = true;
}

void navigate(LogLevelPicker& picker, bool down) {
    if (down) {
        // Movement stops at both ends and doesn't wrap around.
        picker.selected = std::min(picker.selected + 1, kLevels.size() - 1);
    } else if (picker.selected > 0) {
        --picker.selected;
    }
}

void focus_badge(LogLevelPicker& picker, std::string_view badge) { picker.badge = std::string(badge); }

void toggle_badge(LogLevelPicker& picker) {
    const std::string level(selected_level(picker));
    // Any badge text other than "session" selects the configured draft.
    auto& draft = picker.badge == "session" ? picker.session_draft : picker.config_draft;
    // An unset draft equals no level, so it gets filled. With "INFO" highlighted, a draft of
    // "INFO" is dropped and one of "ERROR" becomes "INFO".
    if (draft == level) {
        draft.reset();
    } else {
        draft = level;
    }
}

std::string feedback(const LogLevelChain& before, const LogLevelChain& now, bool cleared, bool saved) {
    std::vector<std::string> parts;
    // An override in force is listed even when it didn't change; the cleared text needs one before
    // and none now.
    if (now.session_override) {
        parts.push_back("session override → " + *now.session_override);
    } else if (before.session_override) {
        parts.emplace_back("session override cleared");
    }
    const char* unsaved = saved ? "" : " (not saved)";
    if (cleared) {
        parts.push_back(fmt::format("config.toml cleared{}", unsaved));
    } else if (now.config_level) {
        // Only a level that would have been written can be unsaved.
        parts.push_back(fmt::format("config.toml → {}{}", *now.config_level, unsaved));
    }
    if (parts.empty()) parts.emplace_back("Log level unchanged");
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += "  ";
        joined += part;
    }
    // With an "INFO" override dropped and "ERROR" configured and saved, the text reads "session
    // override cleared  config.toml → ERROR  (effective: ERROR)".
    return fmt::format("{}  (effective: {})", joined, now.effective);
}

void apply(app::App& app, server::process::Client& client) {
    auto& p = *app.log_level_picker;
    const auto session_draft = p.session_draft;
    const auto config_draft = p.config_draft;
    const LogLevelChain before = p.chain;
    p.open = false;
    // Both levels are set before the chain is read again for the notice below, so that its
    // effective level is the new one.
    observability::level::set_session_override(session_draft);
    observability::level::set_config_log_level(config_draft);
    const bool cleared = !config_draft && before.config_level;
    // An unchanged configured level is still written again. Only when there was none before and
    // none is wanted now is there nothing to write, and the notice then gets saved as true to keep
    // "(not saved)" out.
    const bool wanted = config_draft || before.config_level;
    const bool saved = wanted && app.session.id.has_value();
    if (saved && app.executor) {
        // The guard is taken before the spawn and moved into the task, so the write counts as in
        // flight from here on.
        auto guard = app.commit_started();
        // The session id can be dereferenced because saved implies it is set. The level from
        // before goes along so that a failure can restore it.
        rt::spawn(app.executor, write_config(client.shared_from_this(), *app.session.id, config_draft,
                                             before.config_level, p.sender, std::move(guard), cleared));
    }
    notify(app, feedback(before, observability::level::get_log_level_chain(), cleared, saved || !wanted));
}

asio::awaitable<void> write_config(std::shared_ptr<server::process::Client> client, std::string session_id,
                                   std::optional<std::string> level, std::optional<std::string> previous,
                                   std::optional<rt::Sender<Event>> sender, rt::InFlight::Guard guard, bool cleared) {
    // Each inner pair starts with a string, so the nested braces build a JSON object and not an
    // array. As apply calls this, level is set whenever cleared is false, and the empty fallback
    // isn't reached.
    Json op = cleared ? Json{{"op", "remove"}, {"path", "/log_level"}, {"targetLayer", nullptr}}
                      : config_write::set_op("/log_level", level.value_or(""));
    std::vector<Json> ops;
    ops.push_back(std::move(op));
    auto outcome = co_await config_write::write(client, std::move(session_id), std::move(ops), "log level picker");
    // The event goes out after success as well as failure, since it carries the guard back to be
    // released.
    Event event{std::move(guard), std::nullopt};
    if (!outcome) event.failure = Failure{std::move(outcome.error()), std::move(previous)};
    co_await rt::deliver(std::move(event), std::move(sender));
}

void apply_event(app::App& app, Event event) {
    if (event.failure) {
        // Only the configured level is rolled back; the session override stays as apply set it.
        // Success needs no step here, as the level is already in force.
        observability::level::set_config_log_level(event.failure->previous);
        notify(app, "Failed to persist log level: " + event.failure->error);
    }
    app.commit_finished(event.guard);
}

}  // namespace qarv::log_level_picker
