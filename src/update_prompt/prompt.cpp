#include "update_prompt/prompt.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "ui/theme.hpp"
#include "update_notifier/update.hpp"
#include "update_prompt/ansi.hpp"

namespace qarv::update_prompt {

namespace {

std::string paint(const tui::Style& style, std::string_view text, bool colour) {
    return colour ? ansi::sgr(style, text) : std::string(text);
}

}  // namespace

Finish finish(const UpdatePromptState& state, const UpdatePromptResult& result, bool record_dismissal,
              update_notifier::cache::UpdateCacheRepository& repo, bool colour) {
    namespace update = update_notifier::update;
    Finish done;
    if (std::holds_alternative<result::Continue>(result)) {
        if (record_dismissal) update::mark_update_as_dismissed(repo, state.latest_version);
    } else if (const auto* updated = std::get_if<result::Updated>(&result)) {
        update::record_revision_upgrade(repo, state.latest_version);
        const std::string version =
            update::upgraded_version(updated->outcomes, state.source).value_or(state.latest_version);
        done.printed = fmt::format(
            "{}\n  Run {} to start using the new version.\n",
            paint(ui::theme::text(ui::theme::success()),
                  fmt::format("✔ Qarv was updated from {} to {}.", state.current_version, version), colour),
            paint(tui::Style{}.add(tui::Modifier::BOLD), "qarv", colour));
        done.status = 0;
    } else if (const auto* not_updated = std::get_if<result::NotUpdated>(&result)) {
        const std::string line =
            "✗ Qarv was not updated: " + update::not_updated_reason(not_updated->outcomes, state.source);
        if (update::own_command_succeeded(not_updated->outcomes, state.source)) {
            done.printed = paint(tui::Style{}.with_fg(tui::Color::rgb(255, 130, 5)), line, colour) + "\n";
            if (state.mode == UpdatePromptMode::Startup)
                update::mark_update_as_dismissed(repo, state.latest_version);
            else
                done.status = 1;
        } else {
            done.printed = paint(ui::theme::text(ui::theme::error()), line, colour) + "\n";
            done.status = 1;
        }
    } else if (std::holds_alternative<result::Quit>(result)) {
        done.status = 0;
    }
    // Unavailable: the user saw nothing and decided nothing.
    return done;
}

asio::awaitable<UpdatePromptResult> ask_update_prompt(UpdatePromptState /*state*/) {
    co_return result::Unavailable{};
}

asio::awaitable<std::optional<int>> show_update_prompt(UpdatePromptState state, bool record_dismissal) {
    const UpdatePromptResult result = co_await ask_update_prompt(state);
    update_notifier::cache::FileSystemUpdateCacheRepository repo;
    const bool colour = ansi::enabled();
    Finish done = finish(state, result, record_dismissal, repo, colour);
    if (!done.printed.empty()) {
        std::fwrite(done.printed.data(), 1, done.printed.size(), stdout);
        std::fflush(stdout);
    }
    co_return done.status;
}

}  // namespace qarv::update_prompt
