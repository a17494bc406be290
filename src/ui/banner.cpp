/*
 * Draws the block at the top of the transcript and animates its dot picture. The picture is one
 * set of dots: each tick applies the difference lists of the current frame to it and moves the
 * frame index on, while view only reads it, so extra draws do not speed the animation up. Since
 * frames are differences, they must be applied in order and without gaps from the resting picture;
 * one full pass ends on that picture again.
 */
#include "ui/banner.hpp"

#include <array>
#include <initializer_list>
#include <span>

#include "ui/rng.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::banner {

namespace petit_mewlo {

namespace {

using braille_renderer::Dot;

// The resting picture, row by row.
braille_renderer::Dots default_dots() {
    const std::array<std::pair<std::int16_t, std::vector<std::int16_t>>, 9> rows = {{
        {1, {6, 7, 15, 19}},
        {2, {5, 8, 14, 16, 18, 20}},
        {3, {4, 6, 7, 14, 17, 20}},
        {4, {3, 5, 10, 11, 12, 14, 20}},
        {5, {3, 5, 9, 13, 14, 16, 18, 20}},
        {6, {3, 5, 8, 13, 17, 21}},
        {7, {3, 6, 7, 8, 11, 14, 15, 16, 18, 19, 20}},
        {8, {4, 5, 8, 12, 17, 19}},
        {9, {6, 7, 8, 13, 18, 20}},
    }};
    braille_renderer::Dots dots;
    for (const auto& [y, xs] : rows) {
        for (auto x : xs) dots.insert({x, y});
    }
    for (std::int16_t x = 9; x <= 20; ++x) dots.insert({x, 10});
    return dots;
}

using List = std::vector<Dot>;

const List L1 = {{16, 5}, {18, 5}};
const List L2 = {{6, 1}, {7, 1}, {8, 2}, {4, 3}, {6, 3}, {7, 3}, {4, 8}, {5, 8}};
const List L3 = {{4, 1}, {3, 2}, {3, 3}, {5, 3}, {5, 7}, {3, 8}, {4, 9}, {5, 9}};
const List L4 = {{4, 1}, {5, 2}, {3, 3}, {5, 3}, {5, 7}, {3, 8}, {4, 9}, {5, 9}};
const List L5 = {{1, 1}, {2, 1}, {0, 2}, {1, 3}, {2, 3}, {4, 3}, {4, 8}, {5, 8}};
const List L6 = {{16, 5}, {18, 5}, {17, 6}};
const List L7 = {{17, 5}, {19, 5}, {18, 6}};
const List L8 = {{15, 1}, {19, 1}, {14, 2}, {16, 2}, {18, 2}, {20, 2}, {17, 3}, {17, 5}, {19, 5},
                 {13, 6}, {18, 6}, {21, 6}, {14, 7}, {15, 7}, {16, 7}, {19, 7}, {20, 7}};
const List L9 = {{15, 2}, {19, 2}, {16, 3}, {18, 3}, {17, 4}, {14, 6}, {17, 6}, {19, 6}, {20, 6},
                 {13, 7}, {18, 7}, {21, 7}, {14, 8}, {15, 8}, {16, 8}, {18, 8}, {20, 8}};
// Holds {18, 7} although L8 does not: L9 contains that dot too, so removing L9 erases it and this
// list has to bring it back.
const List L10 = {{15, 1}, {19, 1}, {14, 2}, {16, 2}, {18, 2}, {20, 2}, {17, 3}, {17, 5}, {19, 5},
                  {13, 6}, {18, 6}, {21, 6}, {14, 7}, {15, 7}, {16, 7}, {18, 7}, {19, 7}, {20, 7}};
const List L11 = {{17, 6}, {19, 6}};
const List kNone = {};

struct Frame {
    const List& remove;
    const List& add;
};

// Each change is undone later in the same pass, for example L2 to L3 at index 3 and L3 to L2 at
// index 12; an entry without its counterpart would leave the picture altered for good.
const std::array<Frame, kFrameCount>& frames() {
    static const std::array<Frame, kFrameCount> kFrames = {{
        {L1, kNone},  {kNone, L1},   {kNone, kNone}, {L2, L3},       {L6, L7},      {kNone, kNone}, {L4, L5},
        {kNone, kNone}, {L5, L4},    {kNone, kNone}, {L8, L9},       {kNone, kNone}, {L3, L2},      {L11, kNone},
        {kNone, L11}, {kNone, kNone}, {L2, L3},      {kNone, kNone}, {L4, L5},      {kNone, kNone}, {L9, L10},
        {kNone, kNone}, {L5, L4},    {L7, L6},       {kNone, kNone}, {L3, L2},
    }};
    return kFrames;
}

}  // namespace

PetitMewlo::PetitMewlo() : PetitMewlo(rng::clock_seed()) {}

PetitMewlo::PetitMewlo(std::uint64_t seed) : dots_(default_dots()), rng_(seed) {}

bool PetitMewlo::tick(Clock::time_point now) {
    if (paused_until_) {
        if (now < *paused_until_) return false;
        paused_until_.reset();
    }
    bool changed = false;
    const Frame& f = frames()[frame_];
    // Removal goes first because the two lists can share a dot, as L9 and L10 do with {18, 7}; the
    // other order would lose it.
    for (const Dot& d : f.remove) changed |= dots_.erase(d) > 0;
    for (const Dot& d : f.add) changed |= dots_.insert(d).second;
    frame_ = (frame_ + 1) % kFrameCount;
    // After a rest at frame k no new rest can start until the index comes round to k again, 26
    // ticks later. With k = 5 the pass runs through 11, 21, 24 and 0 without stopping, and at 5
    // the checks below apply again.
    if (pause_frame_) {
        if (*pause_frame_ != frame_) return changed;
        pause_frame_.reset();
    }
    // The index has already moved on, so 0 means the last frame was just applied; the rest is
    // certain here and has one chance in four at the other points.
    if (frame_ == 0) {
        pause_between_cycles(now);
    } else if (frame_ == 5 || frame_ == 11 || frame_ == 21 || frame_ == 24) {
        if (rng::random(rng_) < 0.25) pause_between_cycles(now);
    }
    return changed;
}

void PetitMewlo::pause_between_cycles(Clock::time_point now) {
    pause_frame_ = frame_;
    double secs = rng::uniform(rng_, 5.0, 20.0);
    // The clock counts in whole ticks, so the fractional seconds need an explicit cast, which
    // truncates.
    paused_until_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

std::string PetitMewlo::render() const { return braille_renderer::render_braille(dots_, 22, 12); }

}  // namespace petit_mewlo

std::string plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

std::string meta_counts(const BannerConfig& c) {
    if (c.models_count == 0) return {};
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    std::vector<std::string> pieces;
    pieces.push_back(n(c.models_count) + " model" + plural(c.models_count));
    // The noun follows the total, not the first number: 0 of 1 gives "0/1 connector", 1 of 5 gives
    // "1/5 connectors".
    if (c.connectors_connected != c.connectors_total)
        pieces.push_back(n(c.connectors_connected) + "/" + n(c.connectors_total) + " connector" +
                         plural(c.connectors_total));
    else
        pieces.push_back(n(c.connectors_total) + " connector" + plural(c.connectors_total));
    if (c.mcp_servers_enabled != c.mcp_servers_total)
        pieces.push_back(n(c.mcp_servers_enabled) + "/" + n(c.mcp_servers_total) + " MCP server" +
                         plural(c.mcp_servers_total));
    else
        pieces.push_back(n(c.mcp_servers_total) + " MCP server" + plural(c.mcp_servers_total));
    pieces.push_back(n(c.skills_count) + " skill" + plural(c.skills_count));
    // Hooks are left out at zero, while skills are shown even as "0 skills".
    if (c.hooks_count != 0) pieces.push_back(n(c.hooks_count) + " hook" + plural(c.hooks_count));
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += " · ";
        out += pieces[i];
    }
    return out;
}

std::string shown_field(std::string_view text) { return utils::text::ellipsize(text, kFieldColumns); }

std::vector<tui::Line> Banner::view(const BannerConfig& config) const {
    using tui::Line;
    using tui::Span;
    using tui::Style;
    const Style fg = Style{}.with_fg(theme::foreground());
    std::vector<Line> lines;
    lines.emplace_back("");
    std::string art = mascot_.render();
    std::size_t start = 0;
    // Splits at each newline and keeps empty pieces; the last piece has no newline after it and
    // ends the loop, so three picture rows give three lines.
    while (true) {
        auto nl = art.find('\n', start);
        lines.emplace_back(art.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    lines.emplace_back("");
    std::string plan = plan_ ? " · " + shown_field(*plan_) : std::string();
    lines.push_back(Line({Span("Zorvane Qarv", Style{}.with_fg(tui::Color::hex(0xff8205)).add(tui::Modifier::BOLD)),
                          Span(" "), Span("v" + shown_field(config.server_version) + " · " +
                                              shown_field(config.active_model) + plan, fg)}));
    // Without models this is an empty line, so the rows below keep their place.
    lines.push_back(Line(Span(meta_counts(config), fg)));
    lines.push_back(Line({Span("Type ", fg), Span("/help", Style{}.with_fg(theme::secondary())),
                          Span(" for more information", fg)}));
    if (config.show_tui_hint) {
        lines.emplace_back("");
        lines.push_back(Line(Span(kPreviewNotice, Style{}.with_fg(theme::warning()).remove(tui::Modifier::DIM))));
    }
    if (greeting_) {
        lines.emplace_back("");
        lines.push_back(Line(Span(shown_field(*greeting_), fg)));
    }
    return lines;
}

}  // namespace qarv::ui::banner
