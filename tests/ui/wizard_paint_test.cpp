// The set-up wizard's frames: screen snapshots and the drawing's edge cases.
#include "ui/setup/paint.hpp"

#include <gtest/gtest.h>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::setup::wizard::paint {
namespace {

using tui::Modifier;

// Three rows of eleven glyphs, all different, so a shifted, swapped or clipped cell of the art
// shows up as a mismatch in the snapshots.
const std::string kWizMascot = "⠁⠂⠃⠄⠅⠆⠇⠈⠉⠊⠋\n⠌⠍⠎⠏⠐⠑⠒⠓⠔⠕⠖\n⠗⠘⠙⠚⠛⠜⠝⠞⠟⠠⠡";

// One drawn frame with the mouse regions and links the drawing recorded for it. The member order
// matters, because wiz_frame fills the struct by position.
struct WizardFrame {
    tui::Buffer buf;
    qarv::ui::mouse::Regions regions;
    std::vector<ui::transcript::VisibleLink> links;
};

// Draws one frame of the wizard into a fresh buffer. The state is taken by non-const reference
// because drawing writes layout back into it: tests read input_cards and theme_rows from the same
// state after the call.
WizardFrame wiz_frame(OnboardingState& state, std::uint16_t w, std::uint16_t h,
                      std::optional<tui::Position> hover = std::nullopt) {
    // The regions and links start empty, so whatever a test finds in them was recorded by this one
    // draw.
    WizardFrame f{tui::Buffer(tui::Rect{0, 0, w, h}), {}, {}};
    // The view is given the frame's own regions and links, so the frame has to exist first. The
    // time is a fixed 1000 seconds instead of the real clock, which keeps the frames the same from
    // run to run.
    PaintView view{f.regions, hover, std::nullopt, f.links, kWizMascot,
                   std::chrono::steady_clock::time_point(std::chrono::seconds(1000))};
    draw(state, f.buf, f.buf.area(), view);
    return f;
}

// The common starting point: an open wizard on the given screen with its welcome text complete.
// That text has 48 characters and one appears per frame, so 48 frames show all of it.
OnboardingState wiz_state(Screen screen) {
    // The active theme is global, so it is set here for each state. Colour checks then don't
    // depend on which test ran before.
    ui::theme::registry::set_active_index(7);  // atom-one-dark
    OnboardingState s;
    s.open = true;
    s.welcome_ready = true;
    s.welcome_frames = 48;
    s.screen = screen;
    return s;
}

// The result of the lookup is dereferenced unchecked, so x and y must lie inside the buffer. The
// reference points into the frame, which must outlive it. Note the order: column first, while the
// row vectors are indexed by row.
const tui::Cell& wiz_cell(const WizardFrame& f, std::uint16_t x, std::uint16_t y) { return *f.buf.cell(x, y); }

// Rows are compared without trailing spaces, so a blank row is an empty string. The box is 56
// columns wide and centred, (80 - 56) / 2 = 12 columns in; its 48 characters of text get 3 columns
// of padding on each side of the 54 inside.
const std::vector<std::string> kWizSnapWelcome = {
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "            ╭──────────────────────────────────────────────────────╮",
    "            │                                                      │",
    "            │   Welcome to Zorvane Qarv - Let's get you started!   │",
    "            │                                                      │",
    "            ╰──────────────────────────────────────────────────────╯",
    "",
    "",
    "                                 Press Enter ↵",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    ""
};

// The selected name sits in the box on row 8, with three names above and three below: the seven
// entries the theme test counts in theme_rows. The preview box spans columns 5 to 74, and its five
// text lines are rows 16 to 20.
const std::vector<std::string> kWizSnapTheme = {
    "",
    "                          Select your preferred theme",
    "",
    "",
    "                                 solarized-dark",
    "                                  textual-dark",
    "                                  tokyo-night",
    "                         ╭────────────────────────────╮",
    "            Navigate ↑↓  │            auto            │  Press Enter ↵",
    "                         ╰────────────────────────────╯",
    "                                   ansi-light",
    "                                 atom-one-light",
    "                                catppuccin-latte",
    "",
    "",
    "     ╭───────────────────────────── Preview ──────────────────────────────╮",
    "     │                                                                    │",
    "     │   Heading                                                          │",
    "     │                                                                    │",
    "     │   Bold, italic, and inline code.                                   │",
    "     │                                                                    │",
    "     ╰────────────────────────────────────────────────────────────────────╯",
    "",
    ""
};

// The 70-column panel starts at (80 - 70) / 2 = 5, where the marker is drawn, and the cards start
// two columns further in. The first card is selected by default. The 100x30 check reuses these
// rows with an offset.
const std::vector<std::string> kWizSnapAuthMethod = {
    "",
    "       ⠁⠂⠃⠄⠅⠆⠇⠈⠉⠊⠋",
    "       ⠌⠍⠎⠏⠐⠑⠒⠓⠔⠕⠖",
    "       ⠗⠘⠙⠚⠛⠜⠝⠞⠟⠠⠡",
    "       Welcome to Zorvane Qarv",
    "       Choose your sign in method",
    "",
    "",
    "       ┌──────────────────────────────────────────────────── Recommended ─┐",
    "     > │ Launch browser                                                   │",
    "       │ Sign in to Zorvane AI Tessil and finish setup automatically.     │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "",
    "       or",
    "",
    "       ┌──────────────────────────────────────────────────────────────────┐",
    "       │ Use an API key                                                   │",
    "       │ Already have a key? Paste it manually instead.                   │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "",
    "",
    "       Use ↑↓ to navigate - Enter Select - Esc Back",
    "",
    ""
};

// The layout matches the sign-in method screen row for row; the titles and card texts differ.
const std::vector<std::string> kWizSnapWhere = {
    "",
    "       ⠁⠂⠃⠄⠅⠆⠇⠈⠉⠊⠋",
    "       ⠌⠍⠎⠏⠐⠑⠒⠓⠔⠕⠖",
    "       ⠗⠘⠙⠚⠛⠜⠝⠞⠟⠠⠡",
    "       Launch browser",
    "       Where do you sign in?",
    "",
    "",
    "       ┌──────────────────────────────────────────────────── Recommended ─┐",
    "     > │ Zorvane AI                                                       │",
    "       │ Sign in to Zorvane AI Tessil.                                    │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "",
    "       or",
    "",
    "       ┌──────────────────────────────────────────────────────────────────┐",
    "       │ Other                                                            │",
    "       │ Sign in to a Zorvane-compatible deployment on your own domain.   │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "",
    "",
    "       Use ↑↓ to navigate - Enter Select - Esc Back",
    "",
    ""
};

// wiz_state fills in neither field, so the addresses in the two boxes are what appears with
// nothing typed. Field text starts three columns right of the box's left edge. The content is
// shorter here, so it begins on row 3.
const std::vector<std::string> kWizSnapCustomDomain = {
    "",
    "",
    "",
    "       ⠁⠂⠃⠄⠅⠆⠇⠈⠉⠊⠋",
    "       ⠌⠍⠎⠏⠐⠑⠒⠓⠔⠕⠖",
    "       ⠗⠘⠙⠚⠛⠜⠝⠞⠟⠠⠡",
    "       Use a custom domain",
    "       Point Qarv at a Zorvane-compatible deployment.",
    "",
    "",
    "       ┌─ Custom domain ──────────────────────────────────────────────────┐",
    "       │  console.zorvane.ai                                              │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "",
    "       ┌─ Browser-auth API base (optional) ───────────────────────────────┐",
    "       │  https://console.example.com/api                                 │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "",
    "",
    "       Press Esc to go back",
    "",
    "",
    "",
    ""
};

// This screen starts at row 0 and stacks its three cards with no blank rows between them. The
// status lines are on rows 8, 12 and 16, and the key hint is on row 22; the sign-in test reads
// cells and rows by these positions.
const std::vector<std::string> kWizSnapBrowser = {
    "       ⠁⠂⠃⠄⠅⠆⠇⠈⠉⠊⠋",
    "       ⠌⠍⠎⠏⠐⠑⠒⠓⠔⠕⠖",
    "       ⠗⠘⠙⠚⠛⠜⠝⠞⠟⠠⠡",
    "       Launch browser",
    "       Your browser should open automatically",
    "",
    "       ┌──────────────────────────────────────────────────────────────────┐",
    "     > │   Open browser                                                   │",
    "       │   Getting things ready...                                        │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "       ┌──────────────────────────────────────────────────────────────────┐",
    "       │   Complete sign-in                                               │",
    "       │   Waiting for authentication...                                  │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "       ┌──────────────────────────────────────────────────────────────────┐",
    "       │   Finished setup                                                 │",
    "       │   Qarv will start automatically                                  │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "",
    "",
    "",
    "",
    "                Press m to enter API key manually - Esc to go back",
    ""
};

// No key is entered, so the input is blank and row 16, where the Enter hint goes for a valid key,
// stays empty. The two addresses are the two links the input test expects to be recorded.
const std::vector<std::string> kWizSnapApiKey = {
    "",
    "",
    "",
    "       ⠁⠂⠃⠄⠅⠆⠇⠈⠉⠊⠋",
    "       ⠌⠍⠎⠏⠐⠑⠒⠓⠔⠕⠖",
    "       ⠗⠘⠙⠚⠛⠜⠝⠞⠟⠠⠡",
    "       Get your Zorvane API key",
    "       Visit Zorvane Qarv to generate or copy your Qarv key",
    "",
    "       https://console.zorvane.ai/code/extensions?focus=key",
    "",
    "",
    "       ┌─ Paste API key ──────────────────────────────────────────────────┐",
    "       │                                                                  │",
    "       └──────────────────────────────────────────────────────────────────┘",
    "",
    "",
    "",
    "",
    "       Learn more about Qarv configurations",
    "       https://docs.zorvane.ai/qarv/configuration",
    "",
    "",
    ""
};

// At 40 columns the panel takes the full width, so the text is indented by 2 instead of 7. In 12
// rows the mascot and titles remain, while the cards and the key hint are left out.
const std::vector<std::string> kWizSnapNarrow = {
    "  ⠁⠂⠃⠄⠅⠆⠇⠈⠉⠊⠋",
    "  ⠌⠍⠎⠏⠐⠑⠒⠓⠔⠕⠖",
    "  ⠗⠘⠙⠚⠛⠜⠝⠞⠟⠠⠡",
    "  Welcome to Zorvane Qarv",
    "  Choose your sign in method",
    "",
    "",
    "",
    "",
    "",
    "",
    ""
};


// Compares whole screens as text at the standard size, then one screen at a smaller and a larger
// size. Colours and modifiers are left to the tests below.
TEST(WizardPaint, ScreenSnapshots) {
    const std::pair<Screen, const std::vector<std::string>*> cases[] = {
        {Screen::Welcome, &kWizSnapWelcome},         {Screen::Theme, &kWizSnapTheme},
        {Screen::AuthMethod, &kWizSnapAuthMethod},   {Screen::SignInTarget, &kWizSnapWhere},
        {Screen::CustomDomain, &kWizSnapCustomDomain}, {Screen::BrowserSignIn, &kWizSnapBrowser},
        {Screen::ApiKey, &kWizSnapApiKey},
    };
    // Each screen gets a state of its own, since drawing writes into it. The number in the failure
    // message is the screen's enum value.
    for (const auto& [screen, expected] : cases) {
        auto s = wiz_state(screen);
        EXPECT_EQ(test::rows_text(wiz_frame(s, 80, 24).buf), *expected) << static_cast<int>(screen);
    }
    // The same state is drawn at 40x12 and then at 100x30, so the second layout must not depend on
    // what the first one stored.
    auto s = wiz_state(Screen::AuthMethod);
    EXPECT_EQ(test::rows_text(wiz_frame(s, 40, 12).buf), kWizSnapNarrow);  // full width, rows dropped
    // 100x30: the same panel, centred: 10 columns and 3 rows further in.
    const auto wide = test::rows_text(wiz_frame(s, 100, 30).buf);
    // Stops here on a wrong row count, because the loop below reads up to row 23 + 3 = 26.
    ASSERT_EQ(wide.size(), 30u);
    for (std::size_t y = 0; y < kWizSnapAuthMethod.size(); ++y) {
        const auto& row = kWizSnapAuthMethod[y];
        // The panel's left edge moves from (80 - 70) / 2 = 5 to (100 - 70) / 2 = 15, and its top
        // moves by (30 - 24) / 2 = 3. Blank rows get no prefix, since their spaces are trimmed
        // from the drawn text as well.
        EXPECT_EQ(wide[y + 3], row.empty() ? "" : std::string(10, ' ') + row) << y;
    }
}

// Checks the colours and single cells the snapshots can't show: the badge in the card's top border
// and the marker beside the selected card.
TEST(WizardPaint, OptionCardsBadgeAndMarker) {
    auto s = wiz_state(Screen::AuthMethod);
    // Selecting the second card separates the two things under test: the badge must stay on the
    // first card while the marker moves.
    s.auth_method = 1;
    const auto f = wiz_frame(s, 80, 24);
    // Panel at 80 columns: left edge 5, content (the cards' left border) at 7, width 68.
    const tui::Color border = tui::Color::hex(kCardBorder);
    // Column 73, the last dash before the corner at column 74. It must look like plain border, not
    // like the badge next to it.
    const auto& dash = wiz_cell(f, 7 + 68 - 2, 8);
    EXPECT_EQ(dash.symbol(), "─");
    EXPECT_EQ(dash.fg, border);
    EXPECT_FALSE(dash.modifier.contains(Modifier::BOLD));
    // Column 61: the eleven letters of the word fill columns 61 to 71, a space follows at 72 and
    // the dash at 73.
    const auto& badge = wiz_cell(f, 7 + 68 - 2 - 12, 8);  // " Recommended ─" ends at the dash
    EXPECT_EQ(badge.symbol(), "R");
    EXPECT_EQ(badge.fg, ui::theme::primary());
    EXPECT_TRUE(badge.modifier.contains(Modifier::BOLD));
    // The second card is selected: ">" two columns left of it, one row below its top.
    EXPECT_EQ(wiz_cell(f, 5, 16).symbol(), ">");
    EXPECT_EQ(wiz_cell(f, 5, 9).symbol(), " ");
    const tui::Color orange = tui::Color::hex(kMarkerOrange);
    // Selection recolours the left border on the card's two text rows, 16 and 17, and leaves its
    // corners alone.
    EXPECT_EQ(wiz_cell(f, 7, 16).fg, orange);
    EXPECT_EQ(wiz_cell(f, 7, 17).fg, orange);
    EXPECT_EQ(wiz_cell(f, 7, 15).fg, border);  // the corner keeps the border colour
    EXPECT_EQ(wiz_cell(f, 7, 9).fg, border);   // the other card's edge too
}

// Covers what the API key field shows for typed text, and how the page's texts and links follow
// the provider.
TEST(WizardPaint, MaskedInputAndCaret) {
    auto s = wiz_state(Screen::ApiKey);
    s.api_key_input.value = "abcde";
    // Five characters with the cursor at 5 put the caret after the last one, where there is no
    // character to cover.
    s.api_key_input.cursor = 5;
    // The verdict is set by hand, so the frame has a valid key to show without running any
    // validation.
    s.api_key_input.feedback = ValidationState::valid();
    const auto f = wiz_frame(s, 80, 24);
    // Drawing fills in this list. The assertion also protects the element access on the next line.
    ASSERT_EQ(s.input_cards.size(), 1u);
    const tui::Rect card = s.input_cards[0].first;
    // Each typed character must appear as a dot. With the box at column 7 and row 12, as in the
    // snapshot, the dots fill columns 10 to 14 of row 13.
    for (std::uint16_t i = 0; i < 5; ++i) EXPECT_EQ(wiz_cell(f, card.x + 3 + i, card.y + 1).symbol(), "•");
    // Offset 3 for the field's margin plus the 5 dots. The caret at the end is a space with the
    // cursor's background colour.
    const auto& caret = wiz_cell(f, card.x + 8, card.y + 1);
    EXPECT_EQ(caret.symbol(), " ");
    EXPECT_EQ(caret.bg, ui::theme::input_cursor_bg());
    // A valid key shows the Enter hint under the card; no key page link outside the default provider.
    EXPECT_EQ(test::row_text(f.buf, card.y + 4).substr(0, 14), "       Press E");
    ASSERT_EQ(f.links.size(), 2u);
    EXPECT_EQ(f.links[0].target, "https://console.zorvane.ai/code/extensions?focus=key");
    // Another provider name drops the key page link and leaves one. The name is shown with a
    // capital letter, and the text points to the provider in general terms.
    s.context.provider.name = "acme";
    const auto g = wiz_frame(s, 80, 24);
    EXPECT_EQ(g.links.size(), 1u);
    // The rows are joined with newlines so that one search can check two neighbouring rows
    // together with their indentation.
    std::string all;
    for (const auto& row : test::rows_text(g.buf)) all += row + "\n";
    EXPECT_NE(all.find("       Get your Acme API key\n       Visit your provider to"), std::string::npos) << all;
}

// Follows the theme screen through its height limits, then checks the preview's scrolling and the
// mouse's effect on the name list.
TEST(WizardPaint, ThemeScreenHeightsScrollbarAndHover) {
    auto s = wiz_state(Screen::Theme);
    // A made-up entry that shows whether drawing touched the list. At 13 rows nothing is drawn and
    // it must survive; at 14 rows the list is rebuilt.
    s.theme_rows = {{tui::Rect{1, 1, 1, 1}, 9}};
    const auto short_frame = wiz_frame(s, 80, 13);
    for (const auto& row : test::rows_text(short_frame.buf)) EXPECT_EQ(row, "");
    EXPECT_EQ(s.theme_rows.size(), 1u);  // left as it was

    const auto fourteen = wiz_frame(s, 80, 14);
    // Seven and not eight: the made-up entry is replaced, not added to. This height has room for
    // the names but not for the preview.
    EXPECT_EQ(s.theme_rows.size(), 7u);
    const auto rows = test::rows_text(fourteen.buf);
    EXPECT_NE(rows[0].find("Select your preferred theme"), std::string::npos);
    for (const auto& row : rows) EXPECT_EQ(row.find("Preview"), std::string::npos);

    // 80x24: the preview shows five lines and a two-column bar inside its right border.
    const auto f = wiz_frame(s, 80, 24);
    // It is enough for one of the five preview rows to report a scrollbar at column 72. The box's
    // right border is at 74, so the bar takes columns 72 and 73.
    bool bar = false;
    for (std::uint16_t y = 16; y <= 20; ++y) bar = bar || f.regions.scrollbar_at(72, y);
    EXPECT_TRUE(bar);
    // The two targets have similar names: row 16 lies in the preview, row 6 in the list of names.
    EXPECT_EQ(f.regions.target_at(40, 16), qarv::ui::mouse::MouseTarget::WizardThemeArea);
    EXPECT_EQ(f.regions.target_at(40, 6), qarv::ui::mouse::MouseTarget::WizardThemes);
    // A scroll position beyond the sample shows its last page.
    s.preview_scroll = 1000;
    // An offset of 1000 is far past the end. The visible rows must still hold the end of the
    // sample, neither blank nor back at its heading.
    const auto last = test::rows_text(wiz_frame(s, 80, 24).buf);
    std::string page;
    for (std::size_t y = 16; y <= 20; ++y) page += last[y] + "\n";
    EXPECT_NE(page.find("Item 1"), std::string::npos) << page;
    EXPECT_EQ(page.find("Heading"), std::string::npos) << page;

    // The row just below the box, hovered: foreground, bold.
    s.preview_scroll = 0;
    // Both frames come from the same state and differ only in the pointer. It is at column 40,
    // while the checked cell is column 35, the first letter of the ten-letter name centred at (80
    // - 10) / 2, so the highlight must reach beyond the cell under the pointer.
    const auto plain = wiz_frame(s, 80, 24);
    const auto hovered = wiz_frame(s, 80, 24, tui::Position{40, 10});
    EXPECT_FALSE(wiz_cell(plain, 35, 10).modifier.contains(Modifier::BOLD));
    EXPECT_TRUE(wiz_cell(hovered, 35, 10).modifier.contains(Modifier::BOLD));
    EXPECT_EQ(wiz_cell(hovered, 35, 10).fg, ui::theme::foreground());

    // On a tall terminal the sample fits: no bar.
    const auto tall = wiz_frame(s, 80, 60);
    for (std::uint16_t y = 0; y < 60; ++y) EXPECT_FALSE(tall.regions.scrollbar_at(72, y)) << y;
}

// Checks the welcome text as it is typed, its colours, and what remains of the screen while
// booting or on a short terminal.
TEST(WizardPaint, WelcomeTypingAndHints) {
    auto s = wiz_state(Screen::Welcome);
    // One character appears per frame. Frame 11 has just typed the space after the second word,
    // frame 17 stops inside a word, and 60 frames go past the 48 characters and must still give
    // the complete text.
    const std::pair<std::uint32_t, std::string> typed[] = {
        {0, ""}, {11, "Welcome to"}, {17, "Welcome to Zorvan"}, {60, "Welcome to Zorvane Qarv - Let's get you started!"}};
    for (const auto& [frames, text] : typed) {
        s.welcome_frames = frames;
        const auto row = test::row_text(wiz_frame(s, 80, 24).buf, 10);
        // The border character takes three bytes in UTF-8, so adding 3 steps over it to the box's
        // inside.
        const auto inner = row.substr(row.find("│") + 3);
        // The wanted text must begin at the first non-space character, so nothing may come before
        // it. Searching for an empty string gives 0, hence the separate case for frame 0.
        EXPECT_EQ(inner.substr(0, inner.rfind("│")).find(text), text.empty() ? 0 : inner.find_first_not_of(' '))
            << frames;
    }
    s.welcome_frames = 17;
    const auto f = wiz_frame(s, 80, 24);
    // The text is centred anew as it grows: 37 / 2 rounds down to 18, so 17 characters start at
    // column 31. The gradient begins at the twelfth character, column 42, and column 47 is five
    // steps along it.
    const std::uint16_t start = static_cast<std::uint16_t>(13 + (54 - 17) / 2);
    EXPECT_EQ(wiz_cell(f, start + 11, 10).fg, gradient(0));
    EXPECT_EQ(wiz_cell(f, start + 16, 10).fg, gradient(5));
    EXPECT_TRUE(wiz_cell(f, start + 16, 10).modifier.contains(Modifier::BOLD));
    // While booting, row 15 shows the start-up message where the Enter hint was.
    s.booting = true;
    EXPECT_NE(test::row_text(wiz_frame(s, 80, 24).buf, 15).find("Starting the app server…"), std::string::npos);
    for (const auto& row : test::rows_text(wiz_frame(s, 80, 4).buf)) EXPECT_EQ(row, "");
    // The five-row box now starts at row 0. The message belongs seven rows below the box's top,
    // which would be row 7, and the last row is 6.
    const auto seven = test::rows_text(wiz_frame(s, 80, 7).buf);
    EXPECT_NE(seven[0].find("╭"), std::string::npos);
    for (const auto& row : seven) EXPECT_EQ(row.find("Starting"), std::string::npos);
}

// Goes from the timing of the URL help through the waiting and failed states to the warning on the
// sign-in target screen.
TEST(WizardPaint, SignInStepsUrlHelpAndWarnings) {
    using std::chrono::milliseconds;
    sign_in::BrowserSignInState st;
    // An arbitrary fixed moment. The current time is passed to url_help_visible as an argument, so
    // the delay is tested without waiting: hidden at 3.5 seconds, shown at 4.
    const auto at = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    st.url = "https://c/x";
    st.url_received_at = at;
    EXPECT_FALSE(browser_sign_in::url_help_visible(st, at + milliseconds(3500)));
    EXPECT_TRUE(browser_sign_in::url_help_visible(st, at + milliseconds(4000)));
    // Success hides the help even though the delay has passed.
    st.variant = sign_in::SignInVariant::Success;
    EXPECT_FALSE(browser_sign_in::url_help_visible(st, at + milliseconds(4000)));

    auto s = wiz_state(Screen::BrowserSignIn);
    s.sign_in.step = sign_in::SignInStep::CompleteSignIn;
    // While the step is waiting, its card keeps its own text and this status must not replace it.
    s.sign_in.status = "ignored while waiting";
    auto f = wiz_frame(s, 80, 24);
    const auto rows = test::rows_text(f.buf);
    EXPECT_NE(rows[12].find("Waiting for authentication..."), std::string::npos) << rows[12];
    // Column 11 is where card text starts: the border at 7, then three spaces. The gradient moves
    // on by one step per column.
    EXPECT_EQ(wiz_cell(f, 7 + 4, 12).fg, gradient(0));
    EXPECT_EQ(wiz_cell(f, 7 + 5, 12).fg, gradient(1));
    EXPECT_EQ(wiz_cell(f, 7, 8).fg, ui::theme::success());  // the first step is done
    // After a failure the stored status does count, and the same cell turns from the gradient to
    // the error colour. The retry hint takes over row 22.
    s.sign_in.variant = sign_in::SignInVariant::Failure;
    s.sign_in.status = "Network down";
    s.sign_in.url = "https://c/x";
    s.sign_in.url_shown = true;
    f = wiz_frame(s, 80, 24);
    EXPECT_EQ(wiz_cell(f, 7 + 4, 12).fg, ui::theme::error());
    const auto failed = test::rows_text(f.buf);
    EXPECT_NE(failed[19].find("If your browser did not open, copy this URL (press c)."), std::string::npos);
    EXPECT_NE(failed[22].find("Press r to retry"), std::string::npos) << failed[22];

    auto w = wiz_state(Screen::SignInTarget);
    w.confirm_replace = true;
    w.replaced_domain = "https://c.example";
    const auto wf = wiz_frame(w, 80, 24);
    const auto wrows = test::rows_text(wf.buf);
    // The warning is found by its text, because its row depends on the layout above it.
    std::size_t line = 0;
    for (; line < wrows.size(); ++line)
        if (wrows[line].find("This replaces") != std::string::npos) break;
    // Guards the row accesses below, which would run past the end if the warning were absent.
    ASSERT_LT(line, wrows.size());
    EXPECT_EQ(wrows[line - 1], "");
    EXPECT_NE(wrows[line - 2].find("┘"), std::string::npos);  // one blank row after the cards
    // The key name may have wrapped, so it is looked for on the warning's first row and otherwise
    // taken to be on the next.
    const auto enter = wrows[line].find("Enter") != std::string::npos ? line : line + 1;
    // The search gives a byte offset, which equals the column as long as the text before it is
    // plain ASCII.
    const auto col = static_cast<std::uint16_t>(7 + (wrows[enter].find("Enter") - 7));
    EXPECT_TRUE(wiz_cell(wf, col, static_cast<std::uint16_t>(enter)).modifier.contains(Modifier::BOLD));
}

// A start that failed: the whole reason wraps inside its card, whose right
// border stays whole on every row, and nothing below says it waits.
TEST(WizardPaint, AFailedStartWrapsInsideItsCard) {
    // 94 and 67 characters. A 70-column panel leaves 62 columns for status text, so both messages
    // have to wrap at each of the widths tried.
    const std::string messages[] = {
        "Failed to start browser sign-in: Could not resolve host: console.zorvane.ai (after 3 attempts)",
        "Failed to start browser sign-in: the sign-in address must use https",
    };
    for (const auto& message : messages) {
        // At 120 and 80 columns the panel is 70 wide; at 40 it shrinks to the terminal. The 40
        // rows of height leave room for the extra lines.
        for (const std::uint16_t width : {120, 80, 40}) {
            SCOPED_TRACE(std::to_string(width) + " " + message);
            auto s = wiz_state(Screen::BrowserSignIn);
            s.sign_in.step = sign_in::SignInStep::OpenBrowser;
            s.sign_in.variant = sign_in::SignInVariant::Failure;
            s.sign_in.status = message;
            const auto f = wiz_frame(s, width, 40);
            const auto rows = test::rows_text(f.buf);
            // Repeats the panel's geometry to find the card's borders: columns 27 and 94 at width
            // 120, 7 and 74 at 80, 2 and 39 at 40.
            const std::uint16_t panel = std::min<std::uint16_t>(width, 70);
            const auto left = static_cast<std::uint16_t>((width - panel) / 2 + 2);
            const auto right = static_cast<std::uint16_t>((width - panel) / 2 + panel - 1);
            std::size_t row = 0;
            while (row < rows.size() && rows[row].find("Failed to start") == std::string::npos) ++row;
            ASSERT_LT(row, rows.size());
            // The status rows, read between the text column and the right border.
            std::string shown;
            std::size_t end = row;
            // Walks down from the first status row while the left border continues, and so ends on
            // the card's bottom edge however many rows the message took.
            for (; end < rows.size() && wiz_cell(f, left, static_cast<std::uint16_t>(end)).symbol() == "│"; ++end) {
                const auto y = static_cast<std::uint16_t>(end);
                EXPECT_EQ(wiz_cell(f, right, y).symbol(), "│") << rows[end];
                // The column before the right border must stay blank, so text that runs up to the
                // border fails as well.
                EXPECT_EQ(wiz_cell(f, static_cast<std::uint16_t>(right - 1), y).symbol(), " ") << rows[end];
                std::string line;
                for (auto c = static_cast<std::uint16_t>(left + 4); c < right; ++c) line += wiz_cell(f, c, y).symbol();
                // Removes the padding. For a blank line the search gives npos, and adding 1 wraps
                // to 0, so the whole line is erased.
                line.erase(line.find_last_not_of(' ') + 1);
                // Wrapping removes the space at each break, so one is put back between lines. The
                // result equals the message only if it was broken at spaces and nothing was cut
                // off.
                shown += (shown.empty() ? "" : " ") + line;
            }
            EXPECT_EQ(shown, message);
            EXPECT_EQ(wiz_cell(f, left, static_cast<std::uint16_t>(end)).symbol(), "└") << "the card closes below";
            EXPECT_EQ(wiz_cell(f, static_cast<std::uint16_t>(left + 4), static_cast<std::uint16_t>(row)).fg,
                      ui::theme::error());
            for (const auto& r : rows) EXPECT_EQ(r.find("Waiting for authentication"), std::string::npos) << r;
            // The card's bottom edge is at end, the next card's top at end + 1 and its title at
            // end + 2.
            ASSERT_LT(end + 2, rows.size());
            EXPECT_NE(rows[end + 2].find("Complete sign-in"), std::string::npos) << "the later steps keep their titles";
        }
    }
}

}  // namespace
}  // namespace qarv::setup::wizard::paint
