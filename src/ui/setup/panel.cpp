/*
 * Paints a wizard panel as a centred block of at most 70 columns: a five-row header, then typed
 * rows from top to bottom until one no longer fits whole. panel::render asks the rows for their
 * heights to centre the block, and again while placing them, so Row::height and the drawing
 * helpers must agree on wrapping and row counts. The helpers write straight into the buffer; input
 * cards and links also leave mouse regions and hit data in the view and the wizard state.
 * Positions are 16-bit, and wiz_add saturates where plain addition would wrap back to the left or
 * top.
 */
#include <algorithm>
#include <array>

#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/setup/paint.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::setup::wizard::paint {
namespace {

using tui::Modifier;
using tui::Style;
namespace theme = ui::theme;

Style wiz_fg(tui::Color c) { return Style{}.with_fg(c); }
Style wiz_bold(tui::Color c) { return Style{}.with_fg(c).add(Modifier::BOLD); }
tui::Color wiz_hex(std::uint32_t v) { return tui::Color::hex(v); }

// Saturates at 65535, so an oversized count stays at the far edge instead of wrapping round to a
// small coordinate.
std::uint16_t wiz_sat(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }
std::uint16_t wiz_add(std::uint16_t a, std::size_t b) { return wiz_sat(static_cast<std::size_t>(a) + b); }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). Callers use the result as a
// number of screen columns, which holds for characters one column wide.
std::size_t wiz_chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The text's characters, one string each.
std::vector<std::string> wiz_split_chars(std::string_view s) {
    // Each piece is one byte plus the continuation bytes after it, so the pieces joined together
    // give the input back and their number matches wiz_chars for valid UTF-8.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
        out.emplace_back(s.substr(i, len));
        i += len;
    }
    return out;
}

void wiz_card_block(tui::Buffer& buf, tui::Rect rect, tui::Color border) {
    tui::Block().borders(tui::Borders::ALL).border_type(tui::BorderType::Plain).border_style(wiz_fg(border)).render(
        rect, buf);
}

void wiz_put(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::string_view s, Style st) {
    buf.set_string(x, y, s, st);
}

// ---- option cards, step cards, hints ----

void wiz_draw_option_cards(tui::Buffer& buf, std::uint16_t left, tui::Rect r, const panel::Row::OptionCards& cards) {
    const tui::Color border = wiz_hex(kCardBorder);
    const tui::Color marker = wiz_hex(kMarkerOrange);
    for (std::size_t i = 0; i < cards.options.size(); ++i) {
        const auto& opt = cards.options[i];
        // A card takes 4 rows and 3 rows separate it from the next, so tops lie 7 apart.
        // Row::height counts on the same spacing.
        const std::uint16_t y = wiz_add(r.y, 7 * i);
        // Two rows above this card is the middle of the gap: with the first card on rows 0 to 3
        // and the second from row 7, "or" lands on row 5.
        if (i > 0) wiz_put(buf, r.x, static_cast<std::uint16_t>(y - 2), "or", theme::muted_style());
        const bool selected = i == cards.selected;
        // The marker goes in the two-column gutter between left and the card, which is why left is
        // passed in beside the card rectangle.
        if (selected) wiz_put(buf, left, wiz_add(y, 1), ">", wiz_fg(marker));
        const tui::Rect card{r.x, y, r.width, 4};
        tui::Block block;
        block.borders(tui::Borders::ALL).border_type(tui::BorderType::Plain).border_style(wiz_fg(border));
        if (!opt.badge.empty()) {
            block.title(tui::Line(" " + std::string(opt.badge) + " ─", wiz_bold(theme::primary()))
                            .aligned(tui::Alignment::Right));
        }
        block.render(card, buf);
        // The title ends in a dash drawn in the badge's bold colour. This repaints the cell just
        // inside the right corner in the border's colour, so the line appears to continue past the
        // badge.
        if (!opt.badge.empty() && r.width >= 2) {
            if (auto* cell = buf.cell(static_cast<std::uint16_t>(r.x + r.width - 2), y)) {
                cell->set_symbol("─");
                cell->set_style(Style{}.with_fg(border).remove(Modifier::BOLD));
            }
        }
        // Recolours the left border on the two text rows only; the corners keep the card's colour.
        // It has to come after the block is rendered, or the border would cover it.
        if (selected) {
            wiz_put(buf, r.x, wiz_add(y, 1), "│", wiz_fg(marker));
            wiz_put(buf, r.x, wiz_add(y, 2), "│", wiz_fg(marker));
        }
        wiz_put(buf, wiz_add(r.x, 2), wiz_add(y, 1), opt.label, wiz_bold(theme::foreground()));
        wiz_put(buf, wiz_add(r.x, 2), wiz_add(y, 2), opt.description, theme::muted_style());
    }
}

// Texts of one sign-in card: pending shows while the step is still ahead, done once it has been
// passed. The active card shows the live status in their place.
struct WizStepText {
    std::string_view title;
    std::string_view pending;
    std::string_view done;
};
// Indexed by the numeric value of SignInStep, so the entries must stay in the order of that enum.
constexpr std::array<WizStepText, 3> kWizSteps = {{
    {"Open browser", "Your browser should open automatically", "Browser opened"},
    {"Complete sign-in", "Waiting for authentication...", "Sign-in confirmed."},
    {"Finished setup", "Qarv will start automatically", "Setup complete."},
}};

// True while the user is expected to finish in the browser. The status text is then replaced by an
// animated-looking line in gradient colours, so wiz_status_lines and wiz_draw_active_detail both
// ask here.
bool wiz_waiting_detail(const panel::Row::StepCards& cards) {
    return cards.step == sign_in::SignInStep::CompleteSignIn &&
           cards.sign_in.variant == sign_in::SignInVariant::InProgress;
}

// The active card's status (an error message from the network, say) wrapped
// to end a column short of the card's right border, on at most
// kWizStatusRows rows, the last one cut with "…" when more is left.
constexpr std::size_t kWizStatusRows = 5;
std::vector<std::string> wiz_status_lines(const panel::Row::StepCards& cards, std::uint16_t card_width) {
    // One empty line stands in for the gradient text, which keeps the active card at 3 + 1 = 4
    // rows like its neighbours.
    if (wiz_waiting_detail(cards)) return {""};
    // Text starts 4 columns into the card, and the right border and one blank column follow it. A
    // card 40 wide leaves 34: columns 4 to 37, blank 38, border 39. Very narrow cards still wrap
    // at 1 rather than underflow.
    const std::size_t width = card_width > 6 ? card_width - 6 : 1;
    auto lines = utils::text::wrap_hard(utils::text::multi_line(cards.sign_in.status), width);
    if (lines.size() > kWizStatusRows) {
        // Appending the mark first and then shortening to width makes the last row end in an
        // ellipsis even when it was already full.
        lines.resize(kWizStatusRows);
        lines.back() = utils::text::ellipsize(lines.back() + " …", width);
    }
    return lines;
}

void wiz_draw_active_detail(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                            const panel::Row::StepCards& cards, const std::vector<std::string>& lines) {
    using sign_in::SignInVariant;
    if (wiz_waiting_detail(cards)) {
        tui::Line line;
        const auto chars = wiz_split_chars("Waiting for authentication...");
        // One span per character, since each takes its own gradient colour from its index.
        for (std::size_t i = 0; i < chars.size(); ++i) line.push(tui::Span(chars[i], wiz_bold(gradient(i))));
        buf.set_line(x, y, line, width);
        return;
    }
    // Orange while in progress, the error colour after a failure, and the success colour for what
    // remains.
    const tui::Color c = cards.sign_in.variant == SignInVariant::InProgress ? wiz_hex(kMarkerOrange)
                         : cards.sign_in.variant == SignInVariant::Failure  ? theme::error()
                                                                            : theme::success();
    // The lines were already wrapped for the card's width by wiz_status_lines, so no clipping is
    // done here.
    for (std::size_t i = 0; i < lines.size(); ++i) wiz_put(buf, x, wiz_add(y, i), lines[i], wiz_bold(c));
}

void wiz_draw_step_cards(tui::Buffer& buf, std::uint16_t left, tui::Rect r, const panel::Row::StepCards& cards) {
    const std::size_t s = static_cast<std::size_t>(cards.step);
    // Computed from the same cards and width as in Row::height, so the rows drawn match the rows
    // reserved.
    const auto status = wiz_status_lines(cards, r.width);
    std::uint16_t y = r.y;
    for (std::size_t i = 0; i < kWizSteps.size(); ++i) {
        // The active card grows with its status; the others are 4 rows.
        const std::size_t height = i == s ? 3 + status.size() : 4;
        wiz_card_block(buf, {r.x, y, r.width, wiz_sat(height)}, wiz_hex(kCardBorder));
        const std::uint16_t tx = wiz_add(r.x, 4);
        // Cards before the active step are shown as passed, with a green-style success bar over
        // the left border and the done text.
        if (i < s) {
            wiz_put(buf, r.x, wiz_add(y, 1), "│", wiz_fg(theme::success()));
            wiz_put(buf, r.x, wiz_add(y, 2), "│", wiz_fg(theme::success()));
            wiz_put(buf, tx, wiz_add(y, 1), kWizSteps[i].title, wiz_bold(theme::foreground()));
            wiz_put(buf, tx, wiz_add(y, 2), kWizSteps[i].done, theme::muted_style());
        } else if (i == s) {
            wiz_put(buf, left, wiz_add(y, 1), ">", wiz_fg(wiz_hex(kMarkerOrange)));
            wiz_put(buf, tx, wiz_add(y, 1), kWizSteps[i].title, wiz_bold(theme::foreground()));
            // The guard matters because the width is unsigned 16-bit: subtracting 4 from a smaller
            // width would turn into a huge one.
            wiz_draw_active_detail(buf, tx, wiz_add(y, 2), r.width >= 4 ? r.width - 4 : 0, cards, status);
        } else {
            wiz_put(buf, tx, wiz_add(y, 1), kWizSteps[i].title, theme::muted_style().add(Modifier::BOLD));
            // A sign-in that failed waits for nothing.
            const bool stale_wait = i == static_cast<std::size_t>(sign_in::SignInStep::CompleteSignIn) &&
                                    cards.sign_in.variant == sign_in::SignInVariant::Failure;
            if (!stale_wait) wiz_put(buf, tx, wiz_add(y, 2), kWizSteps[i].pending, theme::muted_style());
        }
        // Cards are stacked without a gap; a taller active card simply pushes the later ones down.
        y = wiz_add(y, height);
    }
}

void wiz_draw_url_help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y) {
    const Style muted = theme::muted_style();
    // The offsets that follow are running lengths of the pieces: 30 for this one, then 13, 8 and
    // 1, giving 43, 51 and 52. Changing a text means changing each offset after it.
    wiz_put(buf, x, y, "If your browser did not open, ", muted);
    wiz_put(buf, wiz_add(x, 30), y, "copy this URL", theme::dim(theme::primary()));
    wiz_put(buf, wiz_add(x, 43), y, " (press ", muted);
    wiz_put(buf, wiz_add(x, 51), y, "c", wiz_bold(theme::primary()));
    wiz_put(buf, wiz_add(x, 52), y, ").", muted);
}

void wiz_draw_hint(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, const panel::Hint& hint) {
    if (const auto* press = std::get_if<panel::Hint::Press>(&hint.kind)) {
        input::draw_press_hint(buf, x, y, press->key, press->rest);
    } else if (const auto* nav = std::get_if<panel::Hint::Navigate>(&hint.kind)) {
        const Style fg = wiz_fg(theme::foreground());
        const Style key = wiz_bold(theme::primary());
        // As in the URL help, each column is the sum of the lengths before it: 4, 6, 21, 26, 36,
        // 39. The arrows count as two columns although they take six bytes. Only the back text
        // varies, and it comes last, so nothing depends on its length.
        wiz_put(buf, x, y, "Use ", fg);
        wiz_put(buf, wiz_add(x, 4), y, "↑↓", key);
        wiz_put(buf, wiz_add(x, 6), y, " to navigate - ", fg);
        wiz_put(buf, wiz_add(x, 21), y, "Enter", key);
        wiz_put(buf, wiz_add(x, 26), y, " Select - ", fg);
        wiz_put(buf, wiz_add(x, 36), y, "Esc", key);
        wiz_put(buf, wiz_add(x, 39), y, " " + nav->back, fg);
    } else {
        using sign_in::SignInVariant;
        // Hint::kind has three alternatives and two were ruled out above, so this get finds
        // SignIn.
        const auto variant = std::get<panel::Hint::SignIn>(hint.kind).variant;
        // Pairs of text and whether it is a key to emphasise. Keeping the line in pieces lets its
        // whole length be measured before anything is drawn.
        std::vector<std::pair<std::string_view, bool>> segs;
        if (variant == SignInVariant::Success) {
            segs = {{"Finishing setup...", false}};
        } else if (variant == SignInVariant::Failure) {
            segs = {{"Press ", false}, {"r", true}, {" to retry - Press ", false}, {"m", true},
                    {" to enter API key manually - ", false}, {"Esc", true}, {" to go back", false}};
        } else {
            segs = {{"Press ", false}, {"m", true}, {" to enter API key manually - ", false}, {"Esc", true},
                    {" to go back", false}};
        }
        std::size_t total = 0;
        for (const auto& [text, _] : segs) total += wiz_chars(text);
        // Unlike the other hints this one is centred. "Finishing setup..." is 18 characters, so at
        // width 68 it starts 25 columns in. A text that is too long starts at x, since width -
        // total would wrap below zero.
        std::uint16_t col = total >= width ? x : wiz_add(x, (width - total) / 2);
        for (const auto& [text, bold] : segs) {
            wiz_put(buf, col, y, text, bold ? wiz_bold(theme::primary()) : theme::muted_style());
            col = wiz_add(col, wiz_chars(text));
        }
    }
}

void wiz_draw_warning_lines(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, const std::vector<std::string>& lines) {
    const Style plain = wiz_fg(theme::error());
    const Style bold = plain.add(Modifier::BOLD);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::uint16_t col = x;
        const std::uint16_t row = wiz_add(y, i);
        while (!line.empty()) {
            // Splits the line at each "Enter" to draw that word bold. In "Press Enter now" the
            // plain part fills columns 0 to 5, the bold word starts at 6, and " now" at 11.
            const std::size_t at = line.find("Enter");
            // When nothing is found, at is npos and substr returns the whole rest, which is drawn
            // before the loop breaks.
            const std::string_view before = line.substr(0, at);
            if (!before.empty()) {
                wiz_put(buf, col, row, before, plain);
                col = wiz_add(col, wiz_chars(before));
            }
            if (at == std::string_view::npos) break;
            wiz_put(buf, col, row, "Enter", bold);
            col = wiz_add(col, 5);
            // Dropping the part already drawn is what makes the loop end; a line that ends in
            // "Enter" becomes empty here.
            line.remove_prefix(at + 5);
        }
    }
}

// A panel link: underlined, clickable, hand under the pointer.
void wiz_draw_link(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, const std::string& url, PaintView& view) {
    wiz_put(buf, x, y, url, Style{}.with_fg(theme::md_link()).add(Modifier::UNDERLINED));
    // The width is the URL's byte count, which equals its columns as long as the URL is plain
    // ASCII.
    const tui::Rect rect{x, y, wiz_sat(url.size()), 1};
    view.regions.register_region(rect, qarv::ui::mouse::MouseTarget::WizardPanel);
    const std::uint16_t right = static_cast<std::uint16_t>(buf.area().x + buf.area().width);
    // The link's hit area stops at the buffer's right edge. Comparing x with right first keeps the
    // difference from going negative.
    const std::uint16_t width = x >= right ? 0 : std::min<std::uint16_t>(rect.width, right - x);
    if (width == 0) return;
    // Carries the full URL even where the drawn text is cut, so what opens does not depend on the
    // terminal's width.
    ui::transcript::VisibleLink link{url, ui::transcript::LinkKind::Web, {{y, x, width}}};
    if (view.hover && link.covers(view.hover->x, view.hover->y)) {
        for (std::uint16_t c = x; c < x + width; ++c) {
            // Patches the style over the one already set, so this must follow the drawing of the
            // text above.
            if (auto* cell = buf.cell(c, y)) cell->set_style(cell->style().patch(theme::link_hover_style()));
        }
    }
    // The link is moved into the list, so the hover test has to come before this.
    view.links.push_back(std::move(link));
}

}  // namespace

// The colours climb to the sixth entry and come back down, so repeating them after ten characters
// shows no jump: index 9 is one shade from index 0. Larger indexes wrap round.
tui::Color gradient(std::size_t index) {
    static constexpr std::array<std::uint32_t, 10> kColors = {0xFF6B00, 0xFF7B00, 0xFF8C00, 0xFF9D00, 0xFFAE00,
                                                              0xFFBF00, 0xFFAE00, 0xFF9D00, 0xFF8C00, 0xFF7B00};
    return tui::Color::hex(kColors[index % kColors.size()]);
}

namespace panel {

// Tells the layout how many rows to reserve. It must give the same count as the matching branch in
// render draws; otherwise rows would overlap or leave holes, and the centring would be off.
std::uint16_t Row::height(std::uint16_t width) const {
    return std::visit(
        [&](const auto& r) -> std::uint16_t {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Spacer>) {
                return r.count;
            } else if constexpr (std::is_same_v<R, Input>) {
                // Top border, one line of text, bottom border.
                return 3;
            } else if constexpr (std::is_same_v<R, Feedback>) {
                if (const auto* bad = std::get_if<ValidationState::Invalid>(&r.feedback.kind))
                    return wiz_sat(utils::text::wrap_hard(bad->text, width).size());
                if (const auto* warn = std::get_if<ValidationState::Warning>(&r.feedback.kind))
                    return wiz_sat(utils::text::wrap_hard(warn->text, width).size());
                // Feedback without a message still reserves one row, whether it holds the submit
                // hint or stays blank, so the rows below do not shift when a hint appears.
                return 1;
            } else if constexpr (std::is_same_v<R, Note>) {
                return wiz_sat(utils::text::wrap_hard(r.text, width).size());
            } else if constexpr (std::is_same_v<R, OptionCards>) {
                // The last card has no gap after it, hence minus 3: two cards take 11 rows.
                // Without the empty check, no cards would give 0 - 3, which wraps to a huge size
                // and saturates.
                return r.options.empty() ? 0 : wiz_sat(7 * r.options.size() - 3);
            } else if constexpr (std::is_same_v<R, StepCards>) {
                // Two cards of 4 rows plus the active one's 3 fixed rows make 11, and the status
                // lines come on top: 12 with a single line, 16 at most.
                return wiz_sat(11 + wiz_status_lines(r, width).size());
            } else if constexpr (std::is_same_v<R, WarningLines> || std::is_same_v<R, MutedLines>) {
                return wiz_sat(r.lines.size());
            } else {
                return 1;  // LinkLine, UrlHelp, Hint
            }
        },
        kind);
}

void render(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view, const std::string& mascot,
            const std::string& title, const Subtitle& subtitle, const std::vector<Row>& rows) {
    // In an area 100 wide, w is 70, left is 15 columns in, x is 17 and the content is 68 wide. The
    // two columns between left and x hold the ">" markers.
    const std::uint16_t w = std::min<std::uint16_t>(area.width, 70);
    const std::uint16_t left = static_cast<std::uint16_t>(area.x + (area.width - w) / 2);
    const std::uint16_t x = wiz_add(left, 2);
    const std::uint16_t width = w >= 2 ? w - 2 : 0;
    // Starts with the header: three mascot rows, the title and the subtitle.
    std::size_t total = 5;
    for (const auto& row : rows) total += row.height(width);
    // Centred vertically when everything fits; otherwise pinned to the top, so the header survives
    // and rows are lost at the bottom.
    const std::uint16_t top =
        wiz_add(area.y, (total >= area.height ? 0 : area.height - total) / 2);
    const std::size_t bottom = static_cast<std::size_t>(area.y) + area.height;

    // Each header part is drawn only if its last row lies inside the area, so a short area keeps
    // the mascot first, then the title, then the subtitle.
    if (top + 3u <= bottom) {
        const auto lines = utils::text::wrap_hard(mascot, 0);
        // The cap of three keeps a taller mascot off the title's row.
        for (std::size_t i = 0; i < lines.size() && i < 3; ++i)
            wiz_put(buf, x, wiz_add(top, i), lines[i], wiz_fg(theme::foreground()));
    }
    if (top + 4u <= bottom) wiz_put(buf, x, wiz_add(top, 3), title, wiz_bold(wiz_hex(kTitleOrange)));
    if (top + 5u <= bottom) {
        const Style st = subtitle.kind == SubtitleKind::Strong ? wiz_bold(theme::foreground()) : theme::muted_style();
        wiz_put(buf, x, wiz_add(top, 4), subtitle.text, st);
    }

    std::vector<std::pair<tui::Rect, InputCard>> cards;
    // Held wider than 16 bits so that adding a row's height cannot wrap before it is compared with
    // bottom.
    std::size_t y = static_cast<std::size_t>(top) + 5;
    for (const auto& row : rows) {
        std::size_t h = row.height(width);
        // Stops at the first row that does not fit whole. Later rows are not tried even if
        // shorter, so the visible ones are always an unbroken run from the top.
        if (std::min<std::size_t>(y + h, 65535) > bottom) break;
        // Limits the height so that y + h stays within 65535 and the casts below lose nothing.
        h = std::min<std::size_t>(h, 65535 - y);
        const tui::Rect r{x, static_cast<std::uint16_t>(y), width, static_cast<std::uint16_t>(h)};
        // Draws the row by its type. Spacer has no branch, so it paints nothing and only moves y
        // on.
        std::visit(
            [&](const auto& item) {
                using R = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<R, Row::Input>) {
                    // The rectangle is recorded with the card's identity, so input handling can
                    // tell which field lies under the pointer.
                    cards.emplace_back(r, item.card);
                    view.regions.register_region(r, qarv::ui::mouse::MouseTarget::WizardFields);
                    input::draw_input_card(buf, r, item.input, item.focused, item.label, item.placeholder,
                                           item.masked);
                } else if constexpr (std::is_same_v<R, Row::Feedback>) {
                    input::draw_validation_feedback(buf, r.x, r.y, width, item.feedback);
                } else if constexpr (std::is_same_v<R, Row::Note>) {
                    // Wrapped again with the same width as in Row::height, which is what makes the
                    // line count match h.
                    const auto lines = utils::text::wrap_hard(item.text, width);
                    for (std::size_t i = 0; i < lines.size(); ++i)
                        wiz_put(buf, r.x, wiz_add(r.y, i), lines[i], theme::muted_style());
                } else if constexpr (std::is_same_v<R, Row::MutedLines>) {
                    for (std::size_t i = 0; i < item.lines.size(); ++i)
                        wiz_put(buf, r.x, wiz_add(r.y, i), item.lines[i], theme::muted_style());
                } else if constexpr (std::is_same_v<R, Row::WarningLines>) {
                    wiz_draw_warning_lines(buf, r.x, r.y, item.lines);
                } else if constexpr (std::is_same_v<R, Row::LinkLine>) {
                    wiz_draw_link(buf, r.x, r.y, item.url, view);
                } else if constexpr (std::is_same_v<R, Row::OptionCards>) {
                    // Both kinds of card also get left, because their marker is drawn outside r.
                    wiz_draw_option_cards(buf, left, r, item);
                } else if constexpr (std::is_same_v<R, Row::StepCards>) {
                    wiz_draw_step_cards(buf, left, r, item);
                } else if constexpr (std::is_same_v<R, Row::UrlHelp>) {
                    wiz_draw_url_help(buf, r.x, r.y);
                } else if constexpr (std::is_same_v<R, Hint>) {
                    wiz_draw_hint(buf, r.x, r.y, width, item);
                }
            },
            row.kind);
        y += h;
    }
    // Replaces the list as a whole after the loop. A frame that drew no input card leaves the
    // state's list untouched.
    if (!cards.empty()) state.input_cards = std::move(cards);
}

}  // namespace panel

namespace input {

tui::Style input_cursor_style() {
    if (theme::is_ansi()) return Style{}.with_fg(tui::Color::named(0)).with_bg(tui::Color::named(7));
    return Style{}.with_fg(theme::input_cursor_bg()).with_bg(theme::input_cursor_bg());
}

void draw_input_card(tui::Buffer& buf, tui::Rect rect, const OnboardingInput& in, bool focused,
                     std::string_view label, std::string_view placeholder, bool masked) {
    // Clears the rectangle first so that nothing drawn there earlier shows between the border and
    // the text; the background is then set again over the emptied cells.
    tui::Clear{}.render(rect, buf);
    buf.set_style(rect, Style{}.with_bg(theme::background()));
    tui::Color border = wiz_hex(kCardBorder);
    // The feedback holds one kind at a time, so at most one of these three tests applies; with
    // none of them the border keeps its neutral colour.
    if (std::holds_alternative<ValidationState::Valid>(in.feedback.kind)) border = theme::success();
    if (std::holds_alternative<ValidationState::Invalid>(in.feedback.kind)) border = theme::error();
    if (std::holds_alternative<ValidationState::Warning>(in.feedback.kind)) border = theme::warning();
    wiz_card_block(buf, rect, border);
    // Written over the top border after the block is drawn; the padding spaces cut the line on
    // both sides of the label.
    wiz_put(buf, wiz_add(rect.x, 2), rect.y, " " + std::string(label) + " ", wiz_bold(theme::foreground()));

    std::string shown;
    Style shown_style = wiz_fg(theme::foreground());
    // A masked field never shows its placeholder, so an empty one is blank.
    const bool placeholder_shown = !masked && in.value.empty();
    if (masked) {
        // One bullet per character, not per byte, so the cursor's character index below fits the
        // masked text as well as the plain one.
        for (std::size_t i = 0, n = wiz_chars(in.value); i < n; ++i) shown += "•";
    } else if (placeholder_shown) {
        shown = placeholder;
        shown_style = theme::muted_style();
    } else {
        shown = in.value;
    }
    const std::uint16_t tx = wiz_add(rect.x, 3);
    const std::uint16_t ty = wiz_add(rect.y, 1);
    wiz_put(buf, tx, ty, shown, shown_style);
    if (!focused) return;
    // With the placeholder on show the cursor is held at 0, on the placeholder's first character,
    // whatever in.cursor says.
    const std::size_t n = placeholder_shown ? 0 : in.value.size();
    // in.cursor is a byte offset, while the screen needs characters. For "né", which is 3 bytes, a
    // cursor of 3 becomes 2. The min keeps substr within the value when the cursor lies beyond its
    // end.
    std::size_t c = wiz_chars(std::string_view(in.value).substr(0, std::min(in.cursor, n)));
    if (c >= 65536) c = 0;
    const auto chars = wiz_split_chars(shown);
    // Behind the last character there is nothing to draw over, so a space carries the cursor's
    // colours.
    const std::string under = c < chars.size() ? chars[c] : " ";
    wiz_put(buf, wiz_add(tx, c), ty, under, input_cursor_style());
}

// Draws the submit hint for a valid value and the wrapped message for an invalid one or a warning.
// Other kinds draw nothing, leaving blank the row that Row::height reserves.
void draw_validation_feedback(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                              const ValidationState& feedback) {
    if (std::holds_alternative<ValidationState::Valid>(feedback.kind)) {
        draw_press_hint(buf, x, y, "Enter", " to submit ↵");
    } else if (const auto* bad = std::get_if<ValidationState::Invalid>(&feedback.kind)) {
        draw_wrapped(buf, x, y, width, bad->text, theme::error());
    } else if (const auto* warn = std::get_if<ValidationState::Warning>(&feedback.kind)) {
        draw_wrapped(buf, x, y, width, warn->text, theme::warning());
    }
}

void draw_wrapped(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, std::string_view text,
                  tui::Color color) {
    // Uses the same wrapping as Row::height, so a message passed at the row's width fills exactly
    // the rows reserved for it. No limit on lines is applied here.
    const auto lines = utils::text::wrap_hard(text, width);
    for (std::size_t i = 0; i < lines.size(); ++i) wiz_put(buf, x, wiz_add(y, i), lines[i], wiz_fg(color));
}

void draw_press_hint(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::string_view key, std::string_view rest) {
    wiz_put(buf, x, y, "Press ", wiz_fg(theme::foreground()));
    wiz_put(buf, wiz_add(x, 6), y, key, wiz_bold(theme::primary()));
    // The rest follows "Press " (6 columns) and the key: with "Enter" it starts at 11. key.size()
    // counts bytes, so the key must be ASCII for the text to join up without a gap.
    wiz_put(buf, wiz_add(x, 6 + key.size()), y, rest, wiz_fg(theme::foreground()));
}

}  // namespace input

}  // namespace qarv::setup::wizard::paint
