#include "terminal/terminal_notifier.hpp"

#include "common/text.hpp"
#include "event_loop/app.hpp"
#include "startup/reads.hpp"

namespace qarv::terminal_notifier {

namespace {

using server::json::Json;

constexpr std::string_view kDefaultTitle = "Qarv";

bool is_separator_control(char c) { return c >= '\x1c' && c <= '\x1f'; }

std::string_view trim_title(std::string_view s) {
    for (;;) {
        const std::size_t before = s.size();
        s = text::trim(s);
        while (!s.empty() && is_separator_control(s.front())) s.remove_prefix(1);
        while (!s.empty() && is_separator_control(s.back())) s.remove_suffix(1);
        if (s.size() == before) return s;
    }
}

bool setting(const Json& runtime, std::string_view pointer) {
    const Json* value = startup::reads::value_at(runtime, pointer);
    return value == nullptr || !value->is_boolean() || value->get<bool>();
}

}  // namespace

void TerminalNotifier::set_running(bool running) {
    tab_state = running ? TabState::Working : TabState::Idle;
    attention = Attention::None;
    title_dirty = true;
}

void TerminalNotifier::set_default_title(std::string_view title) {
    std::string_view trimmed = trim_title(title);
    if (trimmed.empty()) trimmed = kDefaultTitle;
    if (trimmed == default_title) return;
    default_title = std::string(trimmed);
    title_dirty = true;
}

void TerminalNotifier::configure(bool enabled_now, bool tab_status_now) {
    if (enabled_now != enabled || tab_status_now != tab_status) title_dirty = true;
    enabled = enabled_now;
    tab_status = tab_status_now;
}

void TerminalNotifier::notify(Attention kind, Instant now) {
    tab_state = kind == Attention::ActionRequired ? TabState::Waiting : TabState::Idle;
    title_dirty = true;
    if (!enabled || focused) return;
    attention = kind;
    if (!last_bell || (*last_bell <= now && now - *last_bell >= std::chrono::seconds(1))) {
        last_bell = now;
        bell_pending = true;
    }
}

void configure(app::App& app, const Json& runtime) {
    app.notifier.configure(setting(runtime, "/runtime/config/enableNotifications"),
                           setting(runtime, "/runtime/config/experimentalEnableTabStatus"));
}

std::optional<std::string> updated_title(const Json& params) {
    const Json* patch = server::json::member(params, "patch");
    if (patch == nullptr || !patch->is_array()) return std::nullopt;
    for (auto it = patch->rbegin(); it != patch->rend(); ++it) {
        const Json* path = server::json::member(*it, "path");
        const Json* op = server::json::member(*it, "op");
        if (path == nullptr || *path != "/title" || op == nullptr || !op->is_string()) continue;
        const auto& kind = op->get_ref<const std::string&>();
        if (kind != "add" && kind != "replace" && kind != "remove") continue;
        if (kind == "remove") return std::nullopt;
        const Json* value = server::json::member(*it, "value");
        if (value == nullptr || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace qarv::terminal_notifier
