/*
 * Paints the setup wizard's current screen into a terminal buffer. The outer draw fills the
 * background, clears the link list and then picks a painter from state.screen. The sign-in, domain
 * and API key painters build a list of rows from top to bottom and hand it to panel::render with a
 * title and subtitle, while the welcome painter places its text in the buffer cell by cell. The
 * painters read the choices, inputs and feedback held in OnboardingState, and the helpers at the
 * end decide when the sign-in URL help appears and how its text reads.
 */
#include <algorithm>
#include <array>

#include "setup/wizard/locations.hpp"
#include "tui/widgets.hpp"
#include "ui/setup/paint.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::setup::wizard::paint {
namespace {

using panel::Row;
using tui::Style;
namespace theme = ui::theme;

constexpr std::array<options::Opt, 2> kAuthMethodOptions = {{
    {"Launch browser", "Recommended", "Sign in to Zorvane AI Tessil and finish setup automatically."},
    {"Use an API key", "", "Already have a key? Paste it manually instead."},
}};
constexpr std::array<options::Opt, 2> kSignInTargetOptions = {{
    {"Zorvane AI", "Recommended", "Sign in to Zorvane AI Tessil."},
    {"Other", "", "Sign in to a Zorvane-compatible deployment on your own domain."},
}};

// Adds in size_t and caps the result, so a coordinate near the edge stays at 65535 instead of
// wrapping to a small one: 65530 + 10 gives 65535, not 4.
std::uint16_t scr_sat_add(std::uint16_t a, std::size_t b) {
    return static_cast<std::uint16_t>(std::min<std::size_t>(static_cast<std::size_t>(a) + b, 65535));
}

Row scr_spacer(std::uint16_t n) { return Row{Row::Spacer{n}}; }

// Shared by the two screens that offer a pair of cards. When replaced holds a domain, a warning
// naming it goes between the cards and the hint; nullopt leaves two blank rows there instead.
void draw_options_screen(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view,
                         std::size_t selected, std::string title, std::string subtitle,
                         const std::array<options::Opt, 2>& opts, std::string back,
                         const std::optional<std::string>& replaced) {
    std::vector<Row> rows;
    rows.push_back(scr_spacer(2));
    rows.push_back(Row{Row::OptionCards{{opts.begin(), opts.end()}, selected}});
    if (replaced) {
        rows.push_back(scr_spacer(1));
        // Wrapped here because the row takes finished lines; a long domain name may push the
        // warning onto further lines.
        rows.push_back(Row{Row::WarningLines{utils::text::wrap_hard(
            "This replaces your configured custom domain (" + *replaced + "). Press Enter again to continue.", 68)}});
    } else {
        rows.push_back(scr_spacer(2));
    }
    rows.push_back(Row{panel::Hint{panel::Hint::Navigate{std::move(back)}}});
    panel::render(state, buf, area, view, view.mascot, title, {std::move(subtitle), panel::SubtitleKind::Muted}, rows);
}

void draw_custom_domain(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view) {
    std::vector<Row> rows;
    rows.push_back(scr_spacer(2));
    // domain_focus 0 marks this input as focused and 1 marks the API base below; another value
    // would focus neither.
    rows.push_back(Row{Row::Input{state.domain_input, "Custom domain", std::string(locations::kDefaultConsoleHost),
                                  state.domain_focus == 0, false, InputCard::Domain}});
    rows.push_back(scr_spacer(1));
    rows.push_back(Row{Row::Input{state.api_base_input, "Browser-auth API base (optional)",
                                  std::string(locations::kApiBasePlaceholder), state.domain_focus == 1, false,
                                  InputCard::ApiBase}});
    // Both inputs share one feedback row. The choice follows feedback_field rather than
    // domain_focus, so a message stays with the input it belongs to when the focus moves. Any
    // value other than 0 selects the API base.
    const ValidationState& f = state.feedback_field == 0 ? state.domain_input.feedback : state.api_base_input.feedback;
    if (f.is_neutral()) {
        rows.push_back(scr_spacer(2));
    } else {
        rows.push_back(scr_spacer(1));
        rows.push_back(Row{Row::Feedback{f}});
        rows.push_back(scr_spacer(2));
    }
    rows.push_back(Row{panel::Hint{panel::Hint::Press{"Esc", " to go back"}}});
    panel::render(state, buf, area, view, view.mascot, "Use a custom domain",
                  {"Point Qarv at a Zorvane-compatible deployment.", panel::SubtitleKind::Muted}, rows);
}

void draw_browser_sign_in(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view) {
    const auto& s = state.sign_in;
    std::vector<Row> rows;
    rows.push_back(scr_spacer(1));
    rows.push_back(Row{Row::StepCards{s, s.step}});
    rows.push_back(scr_spacer(1));
    // Must be checked before *s.url is read below: it returns false when there is no URL, so the
    // dereference relies on this branch.
    if (browser_sign_in::url_help_visible(s, view.now)) {
        // Once the URL has been copied, the full text is spelled out in case the clipboard did not
        // receive it; until then the shorter help row stands in its place.
        if (s.url_copied) {
            rows.push_back(Row{Row::MutedLines{browser_sign_in::reveal_lines(*s.url)}});
        } else {
            rows.push_back(Row{Row::UrlHelp{}});
        }
    } else {
        rows.push_back(scr_spacer(1));
    }
    rows.push_back(scr_spacer(2));
    rows.push_back(Row{panel::Hint{panel::Hint::SignIn{s.variant}}});
    panel::render(state, buf, area, view, view.mascot, "Launch browser",
                  {"Your browser should open automatically", panel::SubtitleKind::Strong}, rows);
}

void draw_api_key(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view) {
    const std::string& name = state.context.provider.name;
    // Exact, case-sensitive match. It decides both whether the console link is shown and which
    // name the subtitle uses.
    const bool builtin = name == "zorvane";
    std::vector<Row> rows;
    rows.push_back(scr_spacer(1));
    if (builtin) {
        // Works on a copy so the configured URL keeps its form. Trailing slashes go first because
        // the path below starts with one: "host//" becomes "host" and then
        // "host/code/extensions?focus=key".
        std::string base = state.context.console_base_url;
        while (!base.empty() && base.back() == '/') base.pop_back();
        rows.push_back(Row{Row::LinkLine{base + "/code/extensions?focus=key"}});
        rows.push_back(scr_spacer(2));
    }
    rows.push_back(Row{Row::Input{state.api_key_input, "Paste API key", "", true, true, InputCard::ApiKey}});
    rows.push_back(scr_spacer(1));
    // Added even when the feedback is neutral, unlike on the custom domain screen, which swaps in
    // blank rows.
    rows.push_back(Row{Row::Feedback{state.api_key_input.feedback}});
    rows.push_back(scr_spacer(2));
    rows.push_back(Row{Row::Note{"Learn more about Qarv configurations"}});
    rows.push_back(Row{Row::LinkLine{std::string(locations::kDocsUrl)}});
    const std::string display = builtin ? "Zorvane Qarv" : "your provider";
    panel::render(state, buf, area, view, view.mascot, "Get your " + api_key::title_provider_name(name) + " API key",
                  {"Visit " + display + " to generate or copy your Qarv key", panel::SubtitleKind::Muted}, rows);
}

}  // namespace

// Paints one frame. The background goes down first because the painters draw over it, and
// view.links is emptied so that links from an earlier frame do not linger.
void draw(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view) {
    buf.set_style(area, Style{}.with_bg(theme::background()));
    view.links.clear();
    // Stays empty unless a replacement awaits confirmation. It is passed to the sign-in target
    // screen alone; the auth method screen gets nullopt.
    std::optional<std::string> replaced;
    if (state.confirm_replace) replaced = state.replaced_domain;
    switch (state.screen) {
        case Screen::Theme:
            theme_selection::draw(state, buf, area, view);
            return;
        case Screen::AuthMethod:
            draw_options_screen(state, buf, area, view, state.auth_method, "Welcome to Zorvane Qarv",
                                "Choose your sign in method", kAuthMethodOptions, "Back", std::nullopt);
            return;
        case Screen::SignInTarget:
            draw_options_screen(state, buf, area, view, state.sign_in_target, "Launch browser",
                                "Where do you sign in?", kSignInTargetOptions, "Back", replaced);
            return;
        case Screen::CustomDomain:
            draw_custom_domain(state, buf, area, view);
            return;
        case Screen::BrowserSignIn:
            draw_browser_sign_in(state, buf, area, view);
            return;
        case Screen::ApiKey:
            draw_api_key(state, buf, area, view);
            return;
        case Screen::Welcome:
        default:
            welcome::draw(state, buf, area);
            return;
    }
}

namespace welcome {

// Draws the greeting box and, once welcome_ready is set, a line below it. The layout is 8 rows: 5
// for the box, 2 blank and 1 for the hint. At height 20 the box starts 6 rows down and the hint
// sits on row 13; below 8 rows the box moves to the top and the hint is dropped.
void draw(const OnboardingState& state, tui::Buffer& buf, tui::Rect area) {
    if (area.height <= 4) return;
    // Number of greeting characters revealed so far, one for each frame counted.
    const std::size_t n = std::min<std::size_t>(state.welcome_frames, kWelcomeFrames);
    const std::uint16_t bw = std::min<std::uint16_t>(area.width, 56);
    const std::uint16_t bx = static_cast<std::uint16_t>(area.x + (area.width - bw) / 2);
    const std::uint16_t by = scr_sat_add(area.y, area.height >= 8 ? (area.height - 8) / 2 : 0);
    // The height is cut near the coordinate limit so that by plus height never exceeds 65535.
    const tui::Rect box{bx, by, bw, static_cast<std::uint16_t>(std::min<std::size_t>(5, 65535 - by))};
    tui::Clear{}.render(box, buf);
    buf.set_style(box, Style{}.with_bg(theme::background()));
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Rounded)
        .border_style(Style{}.with_fg(theme::muted()))
        .render(box, buf);

    tui::Line greeting;
    const Style fg = Style{}.with_fg(theme::foreground());
    const std::string_view text = kGreeting;  // ASCII: one byte per character
    // Splits the revealed text into three parts: characters 0 to 10 plain, 11 to 22 in the
    // gradient, the rest plain. With n = 15 that is 11 plain and 4 coloured. If the greeting's
    // wording changes, 11 and 23 must change with it.
    greeting.push(tui::Span(text.substr(0, std::min<std::size_t>(n, 11)), fg));
    // One span per character, since each takes its own gradient step, counted from 0 at character
    // 11.
    for (std::size_t i = 11; i < std::min<std::size_t>(n, 23); ++i)
        greeting.push(tui::Span(text.substr(i, 1), Style{}.with_fg(gradient(i - 11)).add(tui::Modifier::BOLD)));
    if (n > 23) greeting.push(tui::Span(text.substr(23, n - 23), fg));
    const std::uint16_t inner = bw >= 2 ? bw - 2 : 0;
    // Centres on the n characters shown, not on the full greeting, so the text shifts left as it
    // grows. In a 56-column box, 10 characters start at offset 23 and 30 characters at offset 13.
    const std::uint16_t gx = scr_sat_add(bx, 1 + (inner > n ? (inner - n) / 2 : 0));
    buf.set_line(gx, scr_sat_add(by, 2), greeting, inner);

    if (!state.welcome_ready || static_cast<std::size_t>(by) + 7 >= static_cast<std::size_t>(area.y) + area.height)
        return;
    const std::uint16_t hy = scr_sat_add(by, 7);
    if (state.booting) {
        // 24 is the column width of this message, with the ellipsis as one column; it must follow
        // any change to the text.
        buf.set_string(scr_sat_add(bx, bw >= 24 ? (bw - 24) / 2 : 0), hy, "Starting the app server…",
                       Style{}.with_fg(theme::muted()));
        return;
    }
    // The three pieces take 6, 5 and 2 columns, 13 in all, which gives the offsets 6 and 11 used
    // below.
    const std::uint16_t hx = scr_sat_add(bx, bw >= 13 ? (bw - 13) / 2 : 0);
    buf.set_string(hx, hy, "Press ", fg);
    buf.set_string(scr_sat_add(hx, 6), hy, "Enter", Style{}.with_fg(theme::primary()).add(tui::Modifier::BOLD));
    buf.set_string(scr_sat_add(hx, 11), hy, " ↵", fg);
}

}  // namespace welcome

namespace browser_sign_in {

// Help appears at once when url_shown is set, otherwise after a wait. The elapsed time is
// truncated to whole seconds before the comparison, so 3.9 seconds counts as 3 and the help shows
// from 4 seconds on. A now earlier than the arrival time counts as not yet.
bool url_help_visible(const sign_in::BrowserSignInState& s, std::chrono::steady_clock::time_point now) {
    if (s.variant == sign_in::SignInVariant::Success || !s.url) return false;
    if (s.url_shown) return true;
    if (!s.url_received_at || now < *s.url_received_at) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - *s.url_received_at).count() > 3;
}

// The URL is joined to the sentence before wrapping, so a long one can run over several lines.
std::vector<std::string> reveal_lines(std::string_view url) {
    std::string text = "If copying to the clipboard was not successful, copy the following URL: ";
    text.append(url).append(". ").append(
        "If paste fails, hold Shift (Option in iTerm2, Fn in Terminal.app) while selecting for native copy.");
    return utils::text::wrap_hard(text, 68);
}

}  // namespace browser_sign_in

namespace api_key {

// Raises just a leading ASCII letter, so "zorvane" becomes "Zorvane". An empty name, or one
// starting with any other byte, comes back unchanged.
std::string title_provider_name(std::string_view name) {
    std::string out(name);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

}  // namespace api_key

}  // namespace qarv::setup::wizard::paint
