// The update dialog's keys, what each result comes to, and console colouring.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/env.hpp"
#include "ui/theme/theme.hpp"
#include "update_prompt/ansi.hpp"
#include "update_prompt/prompt.hpp"
#include "update_prompt/state.hpp"

namespace {

using namespace qarv;
using namespace qarv::update_prompt;
using update_notifier::cache::UpdateCache;
using update_notifier::gateway::UpdateSource;
using update_notifier::update::UpdateCommandOutcome;
using Type = tui::KeyCode::Type;

// Keeps one cache record in memory, so that finish can be run without a file and its effect on the
// record read back.
class MemoryRepo final : public update_notifier::cache::UpdateCacheRepository {
public:
    std::optional<UpdateCache> get() override { return record; }
    tl::expected<void, Error> modify(update_notifier::cache::Change change) override {
        // An empty answer from the change leaves the record as it was. The call is still counted
        // below, so writes is the number of modify calls and not of stored changes.
        if (auto next = change(record)) record = std::move(next);
        ++writes;
        return {};
    }
    // The record starts with the version that the dialog offers and sets no dismissed version, so
    // one found after finish was put there by finish.
    std::optional<UpdateCache> record = UpdateCache{.latest_version = "2.27.0", .stored_at_timestamp = 5};
    int writes = 0;
};

tui::KeyEvent key(tui::KeyCode code, std::uint8_t mods = tui::mods::kNone) { return {code, mods, tui::KeyKind::Press}; }

// Each row feeds its keys in order to a new state and checks both the result and what the keys
// left in the state. Left twice goes from UpdateNow to KeepCurrent and back, as there are two
// choices. Once Enter has set updating, Right no longer moves the selection and a second Enter
// gives no result.
TEST(UpdatePromptKeys, ApplyKey) {
    const struct {
        const char* name;
        std::vector<tui::KeyEvent> keys;
        bool ends;
        // Empty in the rows where no key ends the dialog. The index follows the order of the
        // variant's alternatives, so 0 is Continue and 3 is Quit.
        std::optional<std::size_t> result;  // variant index
        UpdateChoice selected;
        bool updating;
    } cases[] = {
        {"Enter on Update now", {key(tui::KeyCode::of(Type::Enter))}, false, std::nullopt, UpdateChoice::UpdateNow, true},
        {"Right then Enter", {key(tui::KeyCode::of(Type::Right)), key(tui::KeyCode::of(Type::Enter))}, true, 0,
         UpdateChoice::KeepCurrent, false},
        {"Left twice", {key(tui::KeyCode::of(Type::Left)), key(tui::KeyCode::of(Type::Left))}, false, std::nullopt,
         UpdateChoice::UpdateNow, false},
        {"Up, Down, Esc, Tab and letters do nothing",
         {key(tui::KeyCode::of(Type::Up)), key(tui::KeyCode::of(Type::Down)), key(tui::KeyCode::of(Type::Esc)),
          key(tui::KeyCode::of(Type::Tab)), key(tui::KeyCode::ch(U'q'))},
         false, std::nullopt, UpdateChoice::UpdateNow, false},
        {"Ctrl+C", {key(tui::KeyCode::ch(U'c'), tui::mods::kControl)}, true, 3, UpdateChoice::UpdateNow, false},
        {"Ctrl+Q", {key(tui::KeyCode::ch(U'q'), tui::mods::kControl)}, true, 3, UpdateChoice::UpdateNow, false},
        {"arrows while updating",
         {key(tui::KeyCode::of(Type::Enter)), key(tui::KeyCode::of(Type::Right)), key(tui::KeyCode::of(Type::Enter))},
         false, std::nullopt, UpdateChoice::UpdateNow, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = UpdatePromptState::make("2.26.0", "2.27.0", UpdatePromptMode::Startup, UpdateSource::PyPI);
        std::optional<UpdatePromptResult> done;
        // Keys after the one that gave a result are skipped, so a later key cannot overwrite it.
        for (const auto& k : c.keys)
            if (!done) done = apply_key(state, k);
        EXPECT_EQ(done.has_value(), c.ends);
        if (done && c.result) {
            EXPECT_EQ(done->index(), *c.result);
        }
        EXPECT_EQ(state.selected, c.selected);
        EXPECT_EQ(state.updating, c.updating);
    }
    // The same choice is worded by mode: at start-up it carries on with the program, in the
    // console check it calls the upgrade off.
    EXPECT_EQ(label(UpdateChoice::KeepCurrent, UpdatePromptMode::Startup), "Continue with current version");
    EXPECT_EQ(label(UpdateChoice::KeepCurrent, UpdatePromptMode::CheckUpgrade), "Cancel upgrade");
}

TEST(UpdatePromptResults, CacheTextAndStatus) {
    // The output names 2.27.1 while the state offers 2.27.0, and the expected message says 2.27.1.
    // This pins that the version reported comes from the command's output and not from the offer.
    const std::vector<UpdateCommandOutcome> upgraded = {
        {"uv tool upgrade zorvane-qarv", "Updated zorvane-qarv v2.26.0 -> v2.27.1", true},
        {"brew upgrade zorvane-qarv", "brew: not found", false}};
    // The uv command has a true flag but no version change in its output. At start-up that
    // dismisses 2.27.0 and gives no status; in the console check it dismisses nothing and gives 1.
    const std::vector<UpdateCommandOutcome> ran_without_upgrade = {
        {"uv tool upgrade zorvane-qarv", "Nothing to upgrade", true},
        {"brew upgrade zorvane-qarv", "brew: not found", false}};
    // Here the uv flag is false as well, so even at start-up nothing is dismissed and the status
    // is 1; the offer can come up again.
    const std::vector<UpdateCommandOutcome> failed = {{"uv tool upgrade zorvane-qarv", "error: boom", false},
                                                      {"brew upgrade zorvane-qarv", "brew: not found", false}};
    const struct {
        const char* name;
        UpdatePromptMode mode;
        UpdatePromptResult result;
        // True in the start-up rows and false in the console ones. It permits a dismissal but does
        // not force one: the unavailable, updated, failed and quit rows pass true and still expect
        // none.
        bool record_dismissal;
        std::optional<std::string> dismissed;
        std::string printed;
        // No value differs from 0 here: Continue and Unavailable give none, while Updated and Quit
        // give 0.
        std::optional<int> status;
    } cases[] = {
        {"continue at start-up", UpdatePromptMode::Startup, result::Continue{}, true, "2.27.0", "", std::nullopt},
        {"cancel in the console check", UpdatePromptMode::CheckUpgrade, result::Continue{}, false, std::nullopt, "",
         std::nullopt},
        {"unavailable at start-up", UpdatePromptMode::Startup, result::Unavailable{}, true, std::nullopt, "",
         std::nullopt},
        {"unavailable in the console check", UpdatePromptMode::CheckUpgrade, result::Unavailable{}, false,
         std::nullopt, "", std::nullopt},
        {"updated", UpdatePromptMode::Startup, result::Updated{upgraded}, true, std::nullopt,
         "✔ Qarv was updated from 2.26.0 to 2.27.1.\n  Run qarv to start using the new version.\n", 0},
        {"own command ran without upgrading, start-up", UpdatePromptMode::Startup,
         result::NotUpdated{ran_without_upgrade}, true, "2.27.0", "✗ Qarv was not updated: Nothing to upgrade\n",
         std::nullopt},
        {"own command ran without upgrading, console", UpdatePromptMode::CheckUpgrade,
         result::NotUpdated{ran_without_upgrade}, false, std::nullopt,
         "✗ Qarv was not updated: Nothing to upgrade\n", 1},
        {"own command failed", UpdatePromptMode::Startup, result::NotUpdated{failed}, true, std::nullopt,
         "✗ Qarv was not updated: error: boom\n", 1},
        {"quit", UpdatePromptMode::Startup, result::Quit{}, true, std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new repository for each row, so a dismissal recorded by one cannot show up in the
        // next.
        MemoryRepo repo;
        // The source is Uv, so the uv line is the install's own command, and its output is the one
        // quoted; the brew failure beside it is not printed.
        auto state = UpdatePromptState::make("2.26.0", "2.27.0", c.mode, UpdateSource::Uv);
        // Both trailing flags are false and the expected texts hold no escape codes. ColouredLines
        // passes true for both.
        const Finish done = finish(state, c.result, c.record_dismissal, repo, false, false);
        EXPECT_EQ(done.printed, c.printed);
        EXPECT_EQ(done.status, c.status);
        // Stops the row before the dereference below if finish emptied the record.
        ASSERT_TRUE(repo.record);
        EXPECT_EQ(repo.record->dismissed_version, c.dismissed);
    }
}

TEST(UpdatePromptResults, ColouredLines) {
    // The expected colour comes from the active theme, so the theme is set first instead of
    // relying on what an earlier test left.
    ui::theme::set_active("ansi-dark");
    MemoryRepo repo;
    auto state = UpdatePromptState::make("2.26.0", "2.27.0", UpdatePromptMode::Startup, UpdateSource::PyPI);
    const std::vector<UpdateCommandOutcome> ran = {{"brew upgrade zorvane-qarv", "Nothing", true}};
    // The colour covers the mark and the message, and the reset comes before the newline, so the
    // colour does not run on into the next line.
    EXPECT_EQ(finish(state, result::NotUpdated{ran}, true, repo, true, true).printed,
              "\x1b[38;2;255;130;5m✗ Qarv was not updated: Nothing\x1b[0m\n");
    // No outcomes are passed, so the check leaves the first line open and looks for the second,
    // where bold surrounds the command name alone.
    const std::string updated = finish(state, result::Updated{}, true, repo, true, true).printed;
    EXPECT_NE(updated.find("\n  Run \x1b[1mqarv\x1b[0m to start using the new version.\n"), std::string::npos)
        << updated;
}

// Colour and modifiers share one escape sequence, joined by a semicolon: white and bold gives
// 97;1. The basic colours use their short codes, an indexed one 38;5;n and an RGB one 38;2;r;g;b.
// Each styled text ends with a full reset.
TEST(ConsoleColour, ColorSpan) {
    const tui::Style bold = tui::Style{}.add(tui::Modifier::BOLD);
    const struct {
        const char* name;
        tui::Style style;
        bool tty;
        // The variables are handed in through this map, so a NO_COLOR set where the tests run does
        // not affect the rows. An empty NO_COLOR still turns styling off, so its presence counts
        // and not its value.
        std::map<std::string, std::string> env;
        std::string want;
    } cases[] = {
        {"red", tui::Style{}.with_fg(tui::colors::Red), true, {}, "\x1b[31mx\x1b[0m"},
        {"white and bold", tui::Style{}.with_fg(tui::colors::White).add(tui::Modifier::BOLD), true, {},
         "\x1b[97;1mx\x1b[0m"},
        {"dark gray", tui::Style{}.with_fg(tui::colors::DarkGray), true, {}, "\x1b[90mx\x1b[0m"},
        {"reset", tui::Style{}.with_fg(tui::Color::reset()), true, {}, "\x1b[39mx\x1b[0m"},
        {"indexed", tui::Style{}.with_fg(tui::Color::indexed(208)), true, {}, "\x1b[38;5;208mx\x1b[0m"},
        {"rgb", tui::Style{}.with_fg(tui::Color::rgb(1, 2, 3)), true, {}, "\x1b[38;2;1;2;3mx\x1b[0m"},
        {"bold only", bold, true, {}, "\x1b[1mx\x1b[0m"},
        {"NO_COLOR empty", bold, true, {{"NO_COLOR", ""}}, "x"},
        {"not a terminal", bold, false, {{"TERM", "xterm-256color"}}, "x"},
        {"TERM=dumb is not consulted", bold, true, {{"TERM", "dumb"}}, "\x1b[1mx\x1b[0m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ansi::color_span_for(c.style, "x", c.tty, test::fake_env(c.env)), c.want) << c.name;
}

}  // namespace
