// The welcome banner at the top of the transcript and its braille mascot.
//
//   ui::banner::Banner banner;
//   auto lines = banner.view(counts);      // on every transcript draw
//   if (banner.tick(now)) redraw();        // mascot timer, 160 ms
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.hpp"
#include "tui/text.hpp"
#include "ui/braille_renderer.hpp"

namespace qarv::ui::banner {

namespace petit_mewlo {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kFrameCount = 26;

// The mascot: dots on a 22 x 12 grid changed frame by frame, resting 5 to 20 s
// between cycles.
class PetitMewlo {
public:
    PetitMewlo();  // seeded from the clock
    explicit PetitMewlo(std::uint64_t seed);

    // Applies the next frame unless resting; true when the dots changed.
    bool tick(Clock::time_point now);
    // Three lines of 11 braille characters.
    std::string render() const;

    const braille_renderer::Dots& dots() const { return dots_; }
    std::size_t frame() const { return frame_; }
    const std::optional<Clock::time_point>& paused_until() const { return paused_until_; }

private:
    void pause_between_cycles(Clock::time_point now);

    braille_renderer::Dots dots_;
    std::size_t frame_ = 0;
    std::optional<Clock::time_point> paused_until_;
    std::optional<std::size_t> pause_frame_;
    std::uint64_t rng_;
};

}  // namespace petit_mewlo

// The start-up configuration values the banner shows.
struct BannerConfig {
    std::string server_version;
    std::string active_model;
    std::uint64_t models_count = 0;
    std::uint64_t connectors_connected = 0;
    std::uint64_t connectors_total = 0;
    std::uint64_t mcp_servers_enabled = 0;
    std::uint64_t mcp_servers_total = 0;
    std::uint64_t skills_count = 0;
    std::uint64_t hooks_count = 0;
    // The preview notice; a scripted replay turns it off (replay::show_tui_hint).
    bool show_tui_hint = true;
};

// "" for 1, else "s".
std::string plural(std::uint64_t count);
// "1 model · 2/5 connectors · 3 MCP servers · 0 skills"; empty without models.
std::string meta_counts(const BannerConfig& config);

// The most columns the banner gives one text from outside (the version, the
// model, the plan, the greeting): it is rebuilt, measured and wrapped on every
// draw, so a longer one is cut with "…" first.
inline constexpr std::size_t kFieldColumns = 200;
// The text as the banner shows it: cut to kFieldColumns.
std::string shown_field(std::string_view text);

inline constexpr const char* kPreviewNotice =
    "This full-screen interface is an experimental preview. Unset QARV_CLI or set QARV_CLI=classic to return to "
    "the classic interface.";

class Banner {
public:
    std::vector<tui::Line> view(const BannerConfig& config) const;
    bool tick(petit_mewlo::Clock::time_point now) { return mascot_.tick(now); }
    void set_account(std::optional<std::string> plan, std::optional<std::string> greeting) {
        plan_ = std::move(plan);
        greeting_ = std::move(greeting);
    }
    std::string chat_frame() const { return mascot_.render(); }
    petit_mewlo::PetitMewlo& mascot() { return mascot_; }

private:
    petit_mewlo::PetitMewlo mascot_;
    std::optional<std::string> plan_;
    std::optional<std::string> greeting_;
};

}  // namespace qarv::ui::banner
