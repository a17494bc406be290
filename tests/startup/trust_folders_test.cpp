/*
 * Drives the dialog that asks whether to trust a workspace folder: opening it, choosing with keys,
 * scrolling, fitting screen positions into its text, and passing the choice to the waiting startup
 * handshake. The state lives in the app; a test opens the dialog from a details record, feeds it
 * input, then looks at the state and, where a choice matters, at the receiving end of the gate
 * channel. The gate has to be in the app before a decision, because the first decision uses it up.
 * Scrolling and positions depend on what the last draw left behind, which a helper fills in by
 * hand.
 */
#include "startup/trust_folders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_loop/app.hpp"
#include "startup/events.hpp"
#include "tui/layout.hpp"
#include "ui/selection/state.hpp"

namespace qarv::trust_folders {
namespace {

using server::proto_trust::WorkspaceTrustDetails;
using tui::KeyCode;
using tui::KeyEvent;
namespace mods = tui::mods;

// The folder is fixed at /r/p, so a root of "/r" is a parent of it and "/r/p" is the folder
// itself. The count sets how many file names are listed: 2 gives AGENTS0.md and AGENTS1.md.
WorkspaceTrustDetails details(std::optional<std::string> root, std::vector<std::string> decisions,
                              std::size_t files = 1) {
    WorkspaceTrustDetails d;
    d.cwd = "/r/p";
    d.repo_root = std::move(root);
    d.available_decisions = std::move(decisions);
    for (std::size_t i = 0; i < files; ++i) d.detected_files.push_back("AGENTS" + std::to_string(i) + ".md");
    d.settings_path = "/h/settings.toml";
    return d;
}

// An option is a pair of the decision that gets sent and the label shown. The order is kept
// because digit keys pick by position.
std::vector<std::string> labels(const TrustFolders& t) {
    std::vector<std::string> out;
    for (const auto& o : t.options) out.push_back(o.second);
    return out;
}

KeyEvent key(KeyCode code, std::uint8_t m = mods::kNone) { return KeyEvent{code, m, tui::KeyKind::Press}; }
KeyEvent ch(char32_t c, std::uint8_t m = mods::kNone) { return key(KeyCode::ch(c), m); }

// What a draw of the dialog leaves for its handlers: the body's scroll limit
// and the text rectangle with its scrolling body (rows 7-16 of columns 10-58).
void drawn(app::App& app, std::size_t max_scroll) {
    app.trust_folders->max_scroll = max_scroll;
    auto& region = app.selection->regions[ui::selection::region::kDocument];
    region.area = tui::Rect(10, 5, 50, 30);
    // One column narrower than the area, which reaches column 59. The selection test relies on
    // that difference to tell the two limits apart.
    region.content = tui::Rect(10, 7, 49, 10);
}

TEST(TrustDialogOpen, OptionsAndHighlight) {
    struct Case {
        const char* name;
        WorkspaceTrustDetails d;
        std::vector<std::string> labels;
        std::size_t selected;
        std::string title;
    };
    // The repository is offered when there is a root, it differs from the folder, and the
    // decisions hold exactly "trust_repo"; other case or a trailing space does not match. The
    // other two options appear even when the details don't list them. With the repository in
    // front, the folder moves from index 0 to 1 and the highlight moves with it.
    const Case cases[] = {
        {"repository offered", details("/r", {"trust_repo", "trust_cwd"}),
         {"Trust full repo", "Trust folder", "Don't trust"}, 1, "Trust folder or repository?"},
        {"root equals the folder", details("/r/p", {"trust_repo"}), {"Trust folder", "Don't trust"}, 0,
         "Trust this folder?"},
        {"no root", details(std::nullopt, {"trust_repo"}), {"Trust folder", "Don't trust"}, 0, "Trust this folder?"},
        {"repository not available", details("/r", {"trust_cwd", "decline"}), {"Trust folder", "Don't trust"}, 0,
         "Trust this folder?"},
        {"near miss of the decision name", details("/r", {"Trust_repo", "trust_repo "}),
         {"Trust folder", "Don't trust"}, 0, "Trust this folder?"},
    };
    for (const auto& c : cases) {
        app::App app;
        // A leftover offset from an earlier dialog, which opening has to reset.
        app.trust_folders->scroll = 7;
        open(app, c.d);
        EXPECT_TRUE(app.trust_folders->is_open) << c.name;
        EXPECT_EQ(labels(app.trust_folders), c.labels) << c.name;
        EXPECT_EQ(app.trust_folders->selected, c.selected) << c.name;
        // In both layouts the highlight starts on the folder, so pressing Enter straight away does
        // not extend trust to the whole repository.
        EXPECT_EQ(app.trust_folders->options[app.trust_folders->selected].first, "trust_cwd") << c.name;
        EXPECT_EQ(app.trust_folders->title(), c.title) << c.name;
        EXPECT_EQ(app.trust_folders->scroll, 0u) << c.name;
    }
}

// One row of key presses and their outcome. The selected index is compared only for rows that
// leave the dialog open.
struct KeyCase {
    const char* name;
    bool repo;  // three options
    std::vector<KeyEvent> keys;
    std::size_t selected;
    std::optional<std::string> sent;  // what reached the handshake
    bool open;
};

TEST(TrustDialogKeys, NavigateAndDecide) {
    // Three options start at index 1: Left twice goes 1, 0, 2 and Right twice goes 1, 2, 0. Two
    // options start at 0, so Right twice goes 0, 1, 0. Digits count from one and decide at once
    // without moving the highlight first, so "2" means decline with two options but the folder
    // with three.
    const KeyCase cases[] = {
        {"Left wraps to the last", true, {key(KeyCode::of(KeyCode::Type::Left)), key(KeyCode::of(KeyCode::Type::Left))},
         2, std::nullopt, true},
        {"Right wraps to the first", true, {key(KeyCode::of(KeyCode::Type::Right)), key(KeyCode::of(KeyCode::Type::Right))},
         0, std::nullopt, true},
        {"Right with two options", false, {key(KeyCode::of(KeyCode::Type::Right)), key(KeyCode::of(KeyCode::Type::Right))},
         0, std::nullopt, true},
        {"Enter takes the highlighted option", true, {key(KeyCode::of(KeyCode::Type::Enter))}, 1, "trust_cwd", false},
        {"Alt+Enter decides like Enter", false, {key(KeyCode::of(KeyCode::Type::Enter), mods::kAlt)}, 0, "trust_cwd",
         false},
        {"3 with two options does nothing", false, {ch(U'3')}, 0, std::nullopt, true},
        {"2 with two options declines", false, {ch(U'2')}, 0, "decline", false},
        {"1 with three options trusts the repository", true, {ch(U'1')}, 1, "trust_repo", false},
        {"3 with three options declines", true, {ch(U'3')}, 1, "decline", false},
        {"Esc does nothing", true, {key(KeyCode::of(KeyCode::Type::Esc))}, 1, std::nullopt, true},
        {"Tab, Home and letters do nothing", true,
         {key(KeyCode::of(KeyCode::Type::Tab)), key(KeyCode::of(KeyCode::Type::Home)), ch(U'y')}, 1, std::nullopt,
         true},
        {"Ctrl+1 is no digit", true, {ch(U'1', mods::kControl)}, 1, std::nullopt, true},
    };
    for (const auto& c : cases) {
        app::App app;
        auto [tx, rx] = startup::trust_gate();
        app.trust_folders->gate = tx;
        open(app, c.repo ? details("/r", {"trust_repo"}) : details(std::nullopt, {}));
        // The return value tells the caller to quit, so it stays false even for a key that decides
        // and closes the dialog.
        for (const auto& k : c.keys) EXPECT_FALSE(handle_key(app, k)) << c.name;
        auto got = rx.try_recv();
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.sent) << c.name;
        EXPECT_EQ(app.trust_folders->is_open, c.open) << c.name;
        if (c.open) {
            EXPECT_EQ(app.trust_folders->selected, c.selected) << c.name;
        }
    }
}

TEST(TrustDialogKeys, QuitAndCopyKeysSendNoDecision) {
    // Quitting needs Ctrl with a lower-case c or q and no Shift; Alt on top makes no difference.
    // Upper-case C does not quit even when Shift is not reported.
    const struct {
        const char* name;
        KeyEvent key;
        bool quit;
    } cases[] = {
        {"Ctrl+C", ch(U'c', mods::kControl), true},
        {"Ctrl+Q", ch(U'q', mods::kControl), true},
        {"Ctrl+Alt+C", ch(U'c', mods::kControl | mods::kAlt), true},
        {"Ctrl with upper-case C, no Shift", ch(U'C', mods::kControl), false},
        {"Ctrl+Shift+C copies", ch(U'C', mods::kControl | mods::kShift), false},
        {"Ctrl+Shift+c copies", ch(U'c', mods::kControl | mods::kShift), false},
        {"Ctrl+Shift+Q", ch(U'Q', mods::kControl | mods::kShift), false},
        {"Ctrl+D", ch(U'd', mods::kControl), false},
        {"Ctrl+Y copies", ch(U'y', mods::kControl), false},
    };
    for (const auto& c : cases) {
        app::App app;
        auto [tx, rx] = startup::trust_gate();
        app.trust_folders->gate = tx;
        open(app, details("/r", {"trust_repo"}));
        EXPECT_EQ(handle_key(app, c.key), c.quit) << c.name;
        EXPECT_FALSE(rx.try_recv()) << c.name << ": quitting or copying answers nothing";
        EXPECT_TRUE(app.trust_folders->is_open) << c.name;
    }
}

TEST(TrustDialogScroll, KeysAndWheelStayWithinTheDrawnLimit) {
    app::App app;
    open(app, details("/r", {"trust_repo"}, 40));
    handle_key(app, key(KeyCode::of(KeyCode::Type::Down)));
    EXPECT_EQ(app.trust_folders->scroll, 0u) << "nothing is known to scroll before the first draw";

    drawn(app, 30);
    // From here the offset goes 0, 1 with Down, 3 with the wheel, back to 1 with the wheel, 0 with
    // Up, and the second Up stays at 0.
    const std::size_t max = app.trust_folders->max_scroll;
    handle_key(app, key(KeyCode::of(KeyCode::Type::Down)));
    EXPECT_EQ(app.trust_folders->scroll, 1u);
    wheel(app, false);
    EXPECT_EQ(app.trust_folders->scroll, 3u) << "a wheel notch is two rows";
    wheel(app, true);
    handle_key(app, key(KeyCode::of(KeyCode::Type::Up)));
    handle_key(app, key(KeyCode::of(KeyCode::Type::Up)));
    EXPECT_EQ(app.trust_folders->scroll, 0u);
    // The result is the distance really moved after clamping, not the one asked for: 30 from the
    // top, then -30 from the bottom.
    EXPECT_EQ(scroll_by(app, 1'000'000), static_cast<std::int32_t>(max));
    EXPECT_EQ(app.trust_folders->scroll, max);
    // The smallest 64-bit value has no positive counterpart, so an implementation that negated it
    // or added to it carelessly would overflow before clamping.
    EXPECT_EQ(scroll_by(app, INT64_MIN), -static_cast<std::int32_t>(max));
    EXPECT_EQ(app.trust_folders->scroll, 0u);

    // Column 1, row 1 lies outside the dialog, yet the wheel scrolls it.
    tui::MouseEvent down{tui::MouseKind::ScrollDown, tui::MouseButton::Left, 1, 1, 0};
    std::optional<std::size_t> composer_selection;
    handle_mouse(app, down, composer_selection);
    EXPECT_EQ(app.trust_folders->scroll, 2u);
}

TEST(TrustDialogDecide, OnceOnlyAndALostHandshakeHalts) {
    {
        app::App app;
        auto [tx, rx] = startup::trust_gate();
        app.trust_folders->gate = std::move(tx);
        open(app, details(std::nullopt, {}));
        decide(app, 0);
        // The first decision closed the dialog, so it is opened again to let a second one through.
        open(app, details(std::nullopt, {}));
        decide(app, 1);
        EXPECT_EQ(*rx.try_recv(), "trust_cwd");
        EXPECT_FALSE(rx.try_recv()) << "the second decision finds no gate";
        EXPECT_FALSE(app.trust_folders->is_open);
        // An already used gate is no failure: the second decision closes the dialog and startup
        // simply goes on.
        EXPECT_EQ(app.session.status.kind(), app::Status::Kind::Starting);
    }
    {
        app::App app;
        auto [tx, rx] = startup::trust_gate();
        app.trust_folders->gate = std::move(tx);
        rx.close();  // the handshake task has ended
        open(app, details(std::nullopt, {}));
        decide(app, 0);
        EXPECT_FALSE(app.trust_folders->is_open);
        // With nobody left to receive the answer, startup could never continue, so the app halts
        // with an error instead of waiting in Starting.
        EXPECT_EQ(app.session.status.kind(), app::Status::Kind::Halted);
        EXPECT_EQ(app.session.startup_error, std::optional<std::string>("trust gate lost the handshake"));
    }
    {
        app::App app;
        auto [tx, rx] = startup::trust_gate();
        // The gate holds a single message. With that place taken the decision cannot be delivered,
        // which counts the same as a lost handshake.
        ASSERT_TRUE(tx.try_send("trust_cwd"));  // full
        app.trust_folders->gate = tx;
        open(app, details(std::nullopt, {}));
        decide(app, 1);
        EXPECT_EQ(app.session.status.kind(), app::Status::Kind::Halted);
    }
    {
        app::App app;
        open(app, details(std::nullopt, {}));
        // Two options exist here, so 5 is out of range. The dialog has to stay open so that the
        // user can still decide.
        decide(app, 5);
        EXPECT_TRUE(app.trust_folders->is_open) << "an index beyond the options changes nothing";
    }
}

TEST(TrustDialogSelection, PositionsClampIntoTheTextColumn) {
    app::App app;
    open(app, details("/r", {"trust_repo"}, 40));
    drawn(app, 30);
    const auto& region = app.selection->regions[0];
    // The helper fills the region at kDocument while this reads index 0, so both must name the
    // same slot; a region without size stops the test here.
    ASSERT_GT(region.area.width, 0);
    ASSERT_GT(region.content.height, 0);
    using Pos = std::pair<std::uint16_t, std::uint16_t>;
    const std::uint16_t in_row = static_cast<std::uint16_t>(region.area.y + 1);
    const std::uint16_t in_col = static_cast<std::uint16_t>(region.area.x + 2);
    // Column 12, row 6 is above the body but inside the area, so it comes back unchanged. On a
    // body row, column 0 becomes 10 and 79 becomes 58, the last text column. On row 0, outside the
    // body, the wider area applies and 79 becomes 59.
    EXPECT_EQ(selection_position(app, in_col, in_row), Pos(in_col, in_row));
    EXPECT_EQ(selection_position(app, 0, region.content.y).first, region.content.x);
    EXPECT_EQ(selection_position(app, 79, region.content.y).first, region.content.x + region.content.width - 1);
    EXPECT_EQ(selection_position(app, 79, 0), Pos(static_cast<std::uint16_t>(region.area.x + region.area.width - 1), 0))
        << "rows are never changed";
}

}  // namespace
}  // namespace qarv::trust_folders
