/*
 * Turns turn, focus and notification events into a window title and a bell. The methods only
 * change the recorded state and set title_dirty or bell_pending; flush later takes both flags and
 * writes the bytes in one go. The title text is built at that moment, so several changes between
 * two flushes give one title with the latest state. The free functions at the end read the
 * settings and the session title out of JSON.
 */
#include "terminal/terminal_notifier.hpp"

#include <utility>

#include "common/text.hpp"
#include "event_loop/app.hpp"
#include "server/json_pointer.hpp"
#include "terminal/osc_out.hpp"

namespace qarv::terminal_notifier {

namespace {

using server::json::Json;

constexpr std::string_view kDefaultTitle = "Qarv";

bool is_separator_control(char c) { return c >= '\x1c' && c <= '\x1f'; }

std::string_view trim_title(std::string_view s) {
    for (;;) {
        // Each kind of trimming can expose the other, so both repeat until the length stays the
        // same: U+001C, space, "a" loses the control in the first pass and the space in the
        // second.
        const std::size_t before = s.size();
        s = text::trim(s);
        while (!s.empty() && is_separator_control(s.front())) s.remove_prefix(1);
        while (!s.empty() && is_separator_control(s.back())) s.remove_suffix(1);
        if (s.size() == before) return s;
    }
}

bool setting(const Json& runtime, std::string_view pointer) {
    const Json* value = server::json::at_pointer(runtime, pointer);
    // get<bool> throws on another type, so is_boolean is tested first; the string "false"
    // therefore counts as on.
    return value == nullptr || !value->is_boolean() || value->get<bool>();
}

// Removes U+0000 to U+001F and U+007F to U+009F.
std::string strip_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b == 0x7f) {
            ++i;
            continue;
        }
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (b == 0xc2 && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                i += 2;
                continue;
            }
        }
        out += s[i];
        ++i;
    }
    return out;
}

}  // namespace

// Clears the mark when a turn ends as well as when it starts, so a notify about the finished turn
// has to come after this call to stay visible.
void TerminalNotifier::set_running(bool running) {
    tab_state = running ? TabState::Working : TabState::Idle;
    attention = Attention::None;
    title_dirty = true;
}

void TerminalNotifier::set_focus(bool focused_now) {
    focused = focused_now;
    if (focused_now) attention = Attention::None;
    title_dirty = true;
}

std::string TerminalNotifier::title() const {
    std::string text;
    // An attention mark outranks the tab state and shows even with the tab status off.
    if (attention != Attention::None && !focused) {
        text = default_title + " - " + (attention == Attention::ActionRequired ? "Action Required" : "Task Complete");
    } else if (tab_status && tab_state == TabState::Working) {
        text = ">> " + default_title;
    } else if (tab_status && tab_state == TabState::Waiting) {
        text = "? " + default_title;
    } else {
        text = default_title;
    }
    // A BEL or ESC inside the title would end the OSC 0 sequence of take_pending too early.
    return strip_controls(text);
}

std::string take_pending(TerminalNotifier& notifier) {
    const bool bell = std::exchange(notifier.bell_pending, false);
    std::optional<std::string> title;
    if (std::exchange(notifier.title_dirty, false)) title = notifier.title();
    std::string out;
    if (bell) out += '\x07';
    if (title) out += "\x1b]0;" + *title + "\x07";
    return out;
}

void flush(TerminalNotifier& notifier) {
    const std::string bytes = take_pending(notifier);
    if (!bytes.empty()) osc_out::write(bytes);
}

void TerminalNotifier::set_default_title(std::string_view title) {
    std::string_view trimmed = trim_title(title);
    if (trimmed.empty()) trimmed = kDefaultTitle;
    if (trimmed == default_title) return;
    default_title = std::string(trimmed);
    title_dirty = true;
}

void TerminalNotifier::configure(bool enabled_now, bool tab_status_now) {
    // Compared before the assignments below, while the old values are still there.
    if (enabled_now != enabled || tab_status_now != tab_status) title_dirty = true;
    enabled = enabled_now;
    tab_status = tab_status_now;
}

void TerminalNotifier::notify(Attention kind, Instant now) {
    tab_state = kind == Attention::ActionRequired ? TabState::Waiting : TabState::Idle;
    title_dirty = true;
    if (!enabled || focused) return;
    attention = kind;
    // A call within the second still sets the mark but leaves last_bell alone: after a bell at 0
    // s, one at 0.4 s is silent and one at 1.0 s rings.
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
    // Walks from the newest operation back, and the first usable "/title" one decides alone: a
    // replace with "A" followed by a remove gives nothing, not "A". Operations of other kinds,
    // such as "test", are passed over.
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
