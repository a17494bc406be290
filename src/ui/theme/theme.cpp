/*
 * Holds a constant table of colour themes and turns the active one into the colours and styles
 * that drawers ask for. Two atomics carry the state, the active index and the detected one;
 * set_active resolves a name against the table and stores the index, and the accessors look it up
 * again on each call. RGB themes derive many colours with blend and tint, while the two ansi
 * themes mostly take slots or named colours directly, because named colours cannot be mixed.
 * prepare_active belongs before drawing, as the initial indices are only placeholders.
 */
#include "ui/theme/theme.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "observability/log.hpp"

namespace qarv::ui::theme {

namespace {

using tui::Color;
using tui::Modifier;
using tui::Style;
namespace c = tui::colors;

constexpr Color H(std::uint32_t v) { return Color::hex(v); }
constexpr Color R = Color::reset();

// The colours stand in the order of the slot constants, followed by the dark flag. Row positions
// matter as well: the index constants and the initial atomic values below refer to them, so
// inserting or moving a row means updating those. In both ansi rows background, foreground,
// surface and text_dim are the reset colour, which is why several accessors treat ansi apart.
constexpr std::array<Theme, kThemeCount> kThemes{{
    {"ansi-light", {R, R, c::Blue, c::Magenta, c::Cyan, c::LightRed, c::Red, c::Green, c::Green, c::Red, R, R, c::Cyan, c::Cyan, c::Blue, c::White, R, c::LightBlue, c::Gray, c::Gray}, false},
    {"atom-one-light", {H(0xfafafa), H(0x383a42), H(0x4078f2), H(0xbf9232), H(0xa626a4), H(0xd7d938), H(0xf13f3f), H(0x6bf23f), H(0x479f29), H(0x9f2929), H(0xe0e0e0), H(0x85868b), H(0x9db9f6), H(0xbacdfc), H(0x4078f2), H(0xe6edfd), H(0x383a42), H(0xa2b8e9), H(0xe4e4e4), H(0xe1e1e1)}, false},
    {"catppuccin-latte", {H(0xeff1f5), H(0x4c4f69), H(0x8839ef), H(0xfe640b), H(0xdb8a78), H(0xde8e1d), H(0xd10f39), H(0x40a02b), H(0x2a691c), H(0x8a0925), H(0xe6e9ef), H(0x8d8fa1), H(0xbb95f2), H(0xceaff9), H(0x8839ef), H(0xefe5fc), H(0x4c4f69), H(0xb89ae5), H(0xd9dbdf), H(0xe1e5ef)}, false},
    {"rose-pine-dawn", {H(0xfaf4ed), H(0x575279), H(0x907aa9), H(0xd7827e), H(0x286983), H(0xe99d34), H(0xb4637a), H(0x56949f), H(0x386168), H(0x764150), H(0xfffaf3), H(0x9892a7), H(0xc5b7cb), H(0xdfdad9), H(0x575279), H(0xfaf4ed), H(0x575279), H(0xc2b6c4), H(0xe4ded7), H(0xfffef6)}, false},
    {"solarized-light", {H(0xfdf6e3), H(0x586e75), H(0x268bd2), H(0x6c71c4), H(0x2aa198), H(0xca4b16), H(0xdb322f), H(0x849900), H(0x576400), H(0x91211f), H(0xeee8d5), H(0x9aa4a1), H(0x91c0da), H(0xb3d2e4), H(0x268bd2), H(0xe2eff9), H(0x586e75), H(0x99becf), H(0xe7e0cd), H(0xfffdea)}, false},
    {"textual-light", {H(0xe0e0e0), H(0x1f1f1f), H(0x004578), H(0xffa62b), H(0x0178d4), H(0xfea62b), H(0xb93c5b), H(0x4ebf71), H(0x337e4a), H(0x7a273c), H(0xd8d8d8), H(0x6c6c6c), H(0x7092ac), H(0x94a8be), H(0x004578), H(0xdde6ed), H(0x1f1f1f), H(0x7994a9), H(0xcacaca), H(0xe5e5e5)}, false},
    {"ansi-dark", {R, R, c::Blue, c::Green, c::Cyan, c::Yellow, c::Red, c::Green, c::Green, c::Red, R, R, c::LightBlue, c::LightBlue, c::Gray, c::Black, c::Black, c::Blue, c::Black, c::Black}, true},
    {"atom-one-dark", {H(0x282c34), H(0xabb2bf), H(0x61afef), H(0xa378c2), H(0xc678dd), H(0xddb25b), H(0xef6262), H(0x62f062), H(0x97f597), H(0xf59797), H(0x3b414d), H(0x767c87), H(0x446d91), H(0x476885), H(0x61afef), H(0x0c161f), H(0xabb2bf), H(0x355674), H(0x181c23), H(0x616878)}, true},
    {"catppuccin-frappe", {H(0x303446), H(0xc6d0f5), H(0xca9ee6), H(0xf4b8e4), H(0xee9f76), H(0xe4c890), H(0xe68284), H(0xa6d189), H(0xc4e0b1), H(0xefacad), H(0x414559), H(0x8a91af), H(0x7c6895), H(0x4e5369), H(0xca9ee6), H(0x292c3c), H(0xf2d5cf), H(0x63547b), H(0x1f2435), H(0x63697f)}, true},
    {"catppuccin-macchiato", {H(0x24273a), H(0xcad3f5), H(0xc6a0f6), H(0xf5bde6), H(0xf4a97f), H(0xeed49f), H(0xed8796), H(0xa6da95), H(0xc4e6b9), H(0xf3afb9), H(0x363a4f), H(0x878eaa), H(0x746397), H(0x40455a), H(0xc6a0f6), H(0x1e2030), H(0xf4dbd6), H(0x5b4d7b), H(0x141729), H(0x5a5e76)}, true},
    {"catppuccin-mocha", {H(0x181825), H(0xcdd6f4), H(0xf5c2e7), H(0xfab387), H(0xcba6f7), H(0xfae3b0), H(0xf28fad), H(0xabe9b3), H(0xc7f0cc), H(0xf6b5c8), H(0x313244), H(0x848aa1), H(0x866c85), H(0x3c3e4f), H(0xf5c2e7), H(0x1e1e2e), H(0xf5e0dc), H(0x644e69), H(0x040216), H(0x56586c)}, true},
    {"dracula", {H(0x282a36), H(0xf8f8f2), H(0xbd93f9), H(0xff79c6), H(0x6272a4), H(0xfeb86c), H(0xfe5555), H(0x50fa7b), H(0x8bfba7), H(0xff8e8e), H(0x2b2e3b), H(0xa4a5a6), H(0x725e97), H(0x6c5c86), H(0xbd93f9), H(0x181320), H(0xf8f8f2), H(0x5a4a79), H(0x181a25), H(0x414453)}, true},
    {"flexoki", {H(0x100f0f), H(0xfffcf0), H(0x205ea6), H(0x9b76c8), H(0x24837b), H(0xac8301), H(0xae3029), H(0x65800b), H(0x9aab5d), H(0xca7671), H(0x1c1b1a), H(0x9f9d96), H(0x17365a), H(0x31302e), H(0x205ea6), H(0xe2eaf3), H(0xfffcf0), H(0x0c2542), H(0x000000), H(0x383736)}, true},
    {"gruvbox", {H(0x282828), H(0xfbf1c7), H(0x85a598), H(0xfabd2f), H(0xa89a85), H(0xfd8019), H(0xfa4934), H(0xb7bb26), H(0xd0d26f), H(0xfc8679), H(0x3c3836), H(0xa6a087), H(0x56665f), H(0x384538), H(0x85a598), H(0xfbf1c7), H(0xfbf1c7), H(0x43504b), H(0x181818), H(0x615a56)}, true},
    {"monokai", {H(0x272822), H(0xd6d6d6), H(0xae81ff), H(0x66d9ef), H(0xf82672), H(0xfc971f), H(0xf82672), H(0xa5e22e), H(0xc4eb75), H(0xfb6fa1), H(0x2e2e2e), H(0x797979), H(0x6a5490), H(0x424445), H(0xae81ff), H(0x161021), H(0xd6d6d6), H(0x534270), H(0x171812), H(0x4f4e42)}, true},
    {"nord", {H(0x2e3440), H(0xd8dee9), H(0x88c0d0), H(0xb48ead), H(0x81a1c1), H(0xeacb8b), H(0xbe616a), H(0xa3be8c), H(0xc2d4b3), H(0xd4969c), H(0x3b4252), H(0x949aa5), H(0x5a7987), H(0x4b5a6d), H(0x88c0d0), H(0x2e3440), H(0xd8dee9), H(0x48626f), H(0x1e242f), H(0x545d70)}, true},
    {"rose-pine", {H(0x191724), H(0xe0def4), H(0xc4a7e7), H(0xebbcba), H(0x31748f), H(0xf5c177), H(0xea6f92), H(0x9ccfd8), H(0xbddfe5), H(0xf19fb7), H(0x1f1d2e), H(0x908ea0), H(0x6e5e85), H(0x403d52), H(0xc4a7e7), H(0x191724), H(0xf4ede8), H(0x524269), H(0x060015), H(0x36324b)}, true},
    {"rose-pine-moon", {H(0x232136), H(0xe0def4), H(0xc4a7e7), H(0xea9a97), H(0x3e8fb0), H(0xf5c177), H(0xea6f92), H(0x9ccfd8), H(0xbddfe5), H(0xf19fb7), H(0x2a273f), H(0x9492a8), H(0x73638e), H(0x44415a), H(0xc4a7e7), H(0x232136), H(0xf4ede8), H(0x594d72), H(0x131125), H(0x4a4564)}, true},
    {"solarized-dark", {H(0x002b36), H(0x839496), H(0x268bd2), H(0x6c71c4), H(0x2aa198), H(0xca4b16), H(0xdb322f), H(0x849900), H(0xaebb56), H(0xe77775), H(0x073642), H(0x4e6a6f), H(0x125a83), H(0x073642), H(0x268bd2), H(0xe2eff9), H(0x839496), H(0x0f476a), H(0x001b25), H(0x1d4653)}, true},
    {"textual-dark", {H(0x121212), H(0xe0e0e0), H(0x0178d4), H(0xffa62b), H(0x004578), H(0xfea62b), H(0xb93c5b), H(0x4ebf71), H(0x8ad4a1), H(0xd17e92), H(0x1e1e1e), H(0x8d8d8d), H(0x094472), H(0x204268), H(0x0178d4), H(0xddedf9), H(0xe0e0e0), H(0x003054), H(0x000000), H(0x343f49)}, true},
    {"tokyo-night", {H(0x1a1b26), H(0xa9b1d6), H(0xbb9af7), H(0xff9e64), H(0x7aa2f7), H(0xdfaf68), H(0xf6768e), H(0x9ece6a), H(0xbede9c), H(0xf9a4b4), H(0x24283b), H(0x6f758f), H(0x6a5a8e), H(0x62557c), H(0xbb9af7), H(0x181420), H(0xa9b1d6), H(0x4f4270), H(0x070817), H(0x53597a)}, true},
}};

// Positions in kThemes, to be kept in step with it.
constexpr std::size_t kAnsiLight = 0;
constexpr std::size_t kAnsiDark = 6;
constexpr std::size_t kTextualDark = 19;
constexpr std::size_t kLast = kThemeCount - 1;

// Relaxed order is enough: each value is a lone index into a constant table, and no other data is
// published through it.
std::atomic<std::size_t> g_active{11};        // dracula until a theme is set
std::atomic<std::size_t> g_auto_resolved{6};  // ansi-dark until detection runs

const Theme& t() { return registry::active(); }
Color s(std::size_t n) { return t()[n]; }

}  // namespace

namespace registry {

const std::array<Theme, kThemeCount>& themes() { return kThemes; }

std::optional<std::size_t> index_of(std::string_view name) {
    for (std::size_t i = 0; i < kThemes.size(); ++i) {
        if (kThemes[i].name == name) return i;
    }
    return std::nullopt;
}

// "auto" always yields an index; only another name can come back empty.
std::optional<std::size_t> resolve(std::string_view name) {
    if (name == "auto") return std::min(g_auto_resolved.load(std::memory_order_relaxed), kLast);
    return index_of(name);
}

// Goes through index_of, not resolve, so "auto" is just an unknown name here and cannot refer to
// itself.
void set_auto(std::string_view name) {
    if (auto i = index_of(name)) g_auto_resolved.store(*i, std::memory_order_relaxed);
}

void set_active_index(std::size_t index) {
    if (index <= kLast) g_active.store(index, std::memory_order_relaxed);
}

std::size_t stored_active_index() { return g_active.load(std::memory_order_relaxed); }
// Clamping keeps the table access in active() within bounds whatever is stored.
std::size_t active_index() { return std::min(stored_active_index(), kLast); }
const Theme& active() { return kThemes[active_index()]; }

// The ansi foreground slot is the reset colour, so a concrete black or white is given instead.
Color selection_fg() {
    if (is_ansi()) return stored_active_index() == kAnsiDark ? c::Black : c::White;
    return s(slot::foreground);
}

// The ansi background slot is the reset colour and names no real shade. This gives a concrete one,
// which link_hover_style uses as its text colour.
Color ansi_background() { return is_dark() ? c::Black : c::Gray; }
Color toast_background() { return s(slot::toast_bg); }

}  // namespace registry

void set_active(std::string_view name) {
    auto index = registry::resolve(name);
    if (!index) {
        observability::log(observability::Level::Warn, "qarv_rs::ui::theme", "unknown theme; falling back to auto",
                           {{"theme", name}});
        // Falls back to the detected theme rather than keeping the previous one, so a mistyped
        // name still changes the active theme.
        index = std::min(g_auto_resolved.load(std::memory_order_relaxed), kLast);
    }
    g_active.store(*index, std::memory_order_relaxed);
}

void prepare_active(std::string_view name, std::string_view detected) {
    // The detected theme must be stored first, because set_active reads it for "auto" and for
    // unknown names. With "auto" and "ansi-light" this stores 0 and then activates 0; the other
    // way round, the first call would activate the initial 6, ansi-dark.
    registry::set_auto(detected);
    set_active(name);
}

bool is_ansi() {
    auto i = registry::stored_active_index();
    return i == kAnsiLight || i == kAnsiDark;
}
bool is_dark() { return t().dark; }
Color auto_contrast() { return is_dark() ? H(0xffffff) : H(0x000000); }

// The parameter t hides the accessor t() in this function. At t = 0 the result is a, at t = 1 it
// is b; the cast drops the fraction, so 0 toward 255 at 0.5 gives 127.5 and then 127.
Color blend(Color a, Color b, float t) {
    if (is_ansi() || a.kind != Color::Kind::Rgb || b.kind != Color::Kind::Rgb) return a;
    auto mix = [t](std::uint8_t x, std::uint8_t y) {
        float fx = static_cast<float>(x);
        float v = fx + (static_cast<float>(y) - fx) * t;
        v = std::clamp(v, 0.0f, 255.0f);
        return static_cast<std::uint8_t>(v);
    };
    return Color::rgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

Color tint(Color col) {
    // Needed although blend has its own ansi test: blend would return its first argument, here the
    // contrast colour instead of col.
    if (is_ansi()) return col;
    // Starts at the contrast colour and goes 66 % of the way to col: in a dark theme a channel of
    // 0 becomes 255 - 168.3 = 86.7, stored as 86.
    return blend(auto_contrast(), col, 0.66f);
}

Color background() { return s(slot::background); }
Color foreground() { return s(slot::foreground); }
Color primary() { return s(slot::primary); }
Color secondary() { return s(slot::secondary); }
Color warning() { return s(slot::warning); }
Color error() { return s(slot::error); }
Color success() { return s(slot::success); }
Color status_ready() { return s(slot::success); }
Color surface() { return s(slot::surface); }
Color popup_border() { return s(slot::text_dim); }
Color selection_bg() { return s(slot::selection_bg); }
Color block_cursor_bg() { return s(slot::highlight_bg); }
Color block_cursor_fg() { return s(slot::highlight_fg); }
Color scrollbar() { return s(slot::scrollbar_thumb); }
Color scrollbar_bg() { return s(slot::scrollbar_track); }
// Success and error have text slots of their own in the table; the other text colours below are
// computed with tint.
Color text_success() { return s(slot::success_text); }
Color text_error() { return s(slot::error_text); }
Color text_primary() { return tint(s(slot::primary)); }
Color text_accent() { return tint(s(slot::accent)); }
Color text_secondary() { return tint(s(slot::secondary)); }
Color text_warning() { return tint(s(slot::warning)); }

// In ansi themes this is the reset colour, the same as the foreground slot, so only the DIM added
// by muted_style sets it apart. In RGB themes it lies 60 % of the way from background to contrast:
// dracula's green channel 42 becomes 42 + 213 * 0.6 = 169.8, stored as 169.
Color muted() {
    if (is_ansi()) return s(slot::background);
    return blend(s(slot::background), auto_contrast(), 0.6f);
}
Color text_muted() { return is_ansi() ? s(slot::background) : auto_contrast(); }
// The verb and the message are both mixed at 0.55 from the background, toward primary and
// foreground, so they fade equally.
Color effect_verb() {
    if (is_ansi()) return s(slot::primary);
    return blend(s(slot::background), s(slot::primary), 0.55f);
}
Color effect_message() {
    if (is_ansi()) return s(slot::background);
    return blend(s(slot::background), s(slot::foreground), 0.55f);
}
// The ansi text_dim slot is the reset colour, so black is named outright.
Color border_blurred() { return is_ansi() ? c::Black : s(slot::text_dim); }
Color code_plain() { return is_ansi() ? s(slot::foreground) : auto_contrast(); }
Color md_code_inline() { return s(slot::success); }
Color md_quote_bar() { return s(slot::text_dim); }
Color md_rule() { return s(slot::secondary); }
Color md_link() {
    if (is_ansi()) return s(slot::primary);
    return blend(s(slot::background), auto_contrast(), 0.87f);
}
Color md_table_border() {
    if (is_ansi()) return s(slot::background);
    return blend(s(slot::background), s(slot::foreground), 0.2f);
}
// Dark themes use primary and light ones secondary. md_widget_quote_bar makes the same choice, so
// a change here usually belongs there too.
Color md_widget_marker() {
    if (is_ansi()) return registry::stored_active_index() == kAnsiDark ? s(slot::primary) : s(slot::secondary);
    return is_dark() ? tint(s(slot::primary)) : tint(s(slot::secondary));
}
Color md_widget_quote_bar() {
    if (is_ansi()) return registry::stored_active_index() == kAnsiDark ? s(slot::primary) : s(slot::secondary);
    // Only dark themes sink the bar halfway into the background; light ones show the full tint.
    if (is_dark()) return blend(s(slot::background), tint(s(slot::primary)), 0.5f);
    return tint(s(slot::secondary));
}
// Empty means there is no fence colour to paint, as in ansi themes. Otherwise the background moves
// away from the text colour: textual-light's 224 becomes 224 + 31 * 0.3 = 233.3, stored as 233.
std::optional<Color> md_widget_fence_bg() {
    if (is_ansi()) return std::nullopt;
    if (is_dark()) return blend(s(slot::background), H(0x000000), 0.1f);
    return blend(s(slot::background), H(0xffffff), 0.3f);
}
// Light RGB themes ignore their cursor_bg slot and take a mix 70 % of the way from background to
// foreground.
Color input_cursor_bg() {
    if (is_ansi() || is_dark()) return s(slot::cursor_bg);
    return blend(s(slot::background), s(slot::foreground), 0.7f);
}
Color input_cursor_line_bg() {
    // Textual-dark alone gets a lifted cursor line: its 18 becomes 18 + 237 * 10 / 255 = 27.3,
    // stored as 27. Elsewhere the line equals the background.
    if (!is_ansi() && registry::active_index() == kTextualDark) {
        return blend(s(slot::background), H(0xffffff), 10.0f / 255.0f);
    }
    return s(slot::background);
}
bool input_cursor_reverse() { return is_ansi(); }

std::pair<Color, Color> md_widget_code_inline() {
    if (is_ansi()) {
        bool dark = registry::stored_active_index() == kAnsiDark;
        return {dark ? s(slot::warning) : s(slot::error), s(slot::background)};
    }
    if (is_dark()) {
        // The background is mixed first because the text colour is blended from it, not from the
        // theme's own background; at 0.95 the text keeps a trace of it.
        Color bg = blend(s(slot::background), s(slot::warning), 0.1f);
        return {blend(bg, tint(s(slot::warning)), 0.95f), bg};
    }
    Color bg = blend(s(slot::background), s(slot::error), 0.05f);
    // error_text goes in untinted, unlike the warning colour in the dark branch.
    return {blend(bg, s(slot::error_text), 0.95f), bg};
}

// RGB themes use primary at every level, so only modifiers tell levels apart: 1 and 4 are bold, 2
// and 6 underlined, 3 and 5 add nothing. Ansi themes also vary the colour down to level 4. A level
// outside 1 to 6 is accepted and adds no modifier.
std::pair<Color, Modifier> md_heading(int level) {
    Color col = s(slot::primary);
    if (is_ansi()) {
        col = level <= 1 ? c::Magenta : level == 2 ? c::LightBlue : level == 3 ? c::Blue : c::Cyan;
    }
    Modifier m;
    if (level == 1 || level == 4) m = Modifier::BOLD;
    if (level == 2 || level == 6) m = Modifier::UNDERLINED;
    return {col, m};
}

// Removes DIM explicitly, so that dimness already set underneath does not carry over to this text.
Style text(Color col) { return Style{}.with_fg(col).remove(Modifier::DIM); }
// RGB themes express dimness through the colour passed in, so the modifier is added only in ansi
// themes.
Style dim(Color col) {
    if (is_ansi()) return Style{}.with_fg(col).add(Modifier::DIM);
    return text(col);
}
Style muted_style() { return dim(muted()); }
Style screen_style() {
    Style st;
    st.bg = s(slot::background);
    // Clears all modifiers as well as setting the background, so leftovers such as bold or
    // underline do not show through; the foreground is left unset.
    st.sub_modifier = Modifier::ALL;
    return st;
}
Style link_hover_style() {
    if (is_ansi()) {
        // Both branches remove the underline, so a hovered link stands out by its background
        // instead.
        return Style{}.with_fg(registry::ansi_background()).with_bg(tui::colors::LightBlue).remove(Modifier::UNDERLINED);
    }
    return Style{}.with_fg(s(slot::foreground)).with_bg(s(slot::primary)).add(Modifier::BOLD).remove(Modifier::UNDERLINED);
}

}  // namespace qarv::ui::theme
