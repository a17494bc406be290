/*
 * Chooses the bottom-bar texts by asking the given lookup about two variables; both are judged by
 * presence and not by content, so a value of "0" switches them on too.
 */
#include "ui/replay.hpp"

#include "ui/bottom_bar.hpp"

namespace qarv::ui::replay {

bool replaying(const EnvLookup& env) { return env("QARV_REPLAY_FIXTURE").has_value(); }

std::string footer_cwd(std::string cwd, const EnvLookup& env) {
    return replaying(env) ? std::string(ui::bottom_bar::kReplayCwd) : cwd;
}

std::string footer_pid_label(std::string label, const EnvLookup& env) {
    return replaying(env) ? std::string(ui::bottom_bar::kReplayPidLabel) : label;
}

bool show_tui_hint(const EnvLookup& env) {
    if (!replaying(env)) return true;
    return env("QARV_TEST_SHOW_TUI_HINT").has_value();
}

}  // namespace qarv::ui::replay
