// The command fakes (a recording app-server connection and an App wired to
// it) with the four pickers' channels connected, for the picker tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "config/log_level_picker.hpp"
#include "config/model_picker.hpp"
#include "config/picker_input.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "observability/level.hpp"
#include "tui/input.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::config::testing {

using server::json::Json;

inline tui::KeyEvent picker_press(tui::KeyCode code, std::uint8_t modifiers = tui::mods::kNone) {
    tui::KeyEvent k;
    k.code = code;
    k.modifiers = modifiers;
    return k;
}
inline tui::KeyEvent picker_press(tui::KeyCode::Type type) { return picker_press(tui::KeyCode::of(type)); }
inline tui::KeyEvent picker_char(char32_t c) { return picker_press(tui::KeyCode::ch(c)); }

// The whole outline the tests build runtimes from: models m1 ("Model One")
// and m2, the active model m1 with two thinking levels.
inline Json picker_runtime() {
    return Json::parse(R"({"runtime":{"config":{
        "models":[{"alias":"m1","displayName":"Model One"},{"alias":"m2"}],
        "defaultModelAlias":"m1","activeModelPinned":false,
        "activeModel":{"alias":"m1","displayName":"Model One","thinking":"low","thinkingLevels":["low","high"]},
        "theme":"auto"}}})");
}

// Puts the active theme back when a test ends.
struct ActiveThemeRestore {
    std::size_t index = ui::theme::registry::active_index();
    ~ActiveThemeRestore() { ui::theme::registry::set_active_index(index); }
};

struct PickerFakes : commands::testing::Fakes {
    explicit PickerFakes(bool with_session = true)
        : Fakes(with_session),
          model_events(connect(app.model_picker->sender)),
          theme_events(connect(app.theme_picker->sender)),
          thinking_events(connect(app.thinking_picker->sender)),
          log_events(connect(app.log_level_picker->sender)) {}

    // A channel of capacity 1, as the event loop makes them: the sender into
    // the picker's slot, the receiver for the test.
    template <typename E>
    static rt::Receiver<E> connect(std::optional<rt::Sender<E>>& slot) {
        auto [tx, rx] = rt::channel<E>(1);
        slot = std::move(tx);
        return std::move(rx);
    }

    // Takes the one event delivered on `rx`, if any.
    template <typename E>
    std::optional<E> take(rt::Receiver<E>& rx) {
        sent();
        auto ev = rx.try_recv();
        if (!ev) return std::nullopt;
        return std::move(*ev);
    }
    void close_connection(const std::string& method) {
        const commands::testing::Request* r = last(method);
        ASSERT_NE(r, nullptr) << method << " was not sent";
        client->connection()->pending.complete(
            r->id, tl::unexpected(server::process::RequestFailure::app_server_closed()));
        sent();
    }
    std::vector<std::string> picker_methods() {
        std::vector<std::string> out;
        for (const auto& r : sent()) out.push_back(r.method);
        return out;
    }

    rt::Receiver<model_picker::Event> model_events;
    rt::Receiver<theme_picker::Event> theme_events;
    rt::Receiver<thinking_picker::Event> thinking_events;
    rt::Receiver<log_level_picker::Event> log_events;
    ActiveThemeRestore restore_theme;  // runtime values and previews change the active theme
};

// A level chain with nothing set, for the test and after it.
struct LevelChainReset {
    LevelChainReset() { clear(); }
    ~LevelChainReset() { clear(); }
    static void clear() {
        ::unsetenv("LOG_LEVEL");
        ::unsetenv("DEBUG_MODE");
        observability::level::set_session_override(std::nullopt);
        observability::level::set_config_log_level(std::nullopt);
    }
};

}  // namespace qarv::config::testing
