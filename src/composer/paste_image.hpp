// Probes of pasted file paths, and the insertion of image labels.
//
//   paste_image::State& s = *app.pasted_images;   // sender, jobs in flight (at most 8)
//   paste_image::apply_event(app, std::move(ev)); // one probe's result, on the loop
//   auto [start, end] = paste_image::insert_image_token(text, cursor, anchor, "[Image #1]");
//
// A probe checks on the blocking pool whether the paths of a paste name
// existing files or directories; its result comes back through the channel
// and turns the still-unchanged pasted text into labels and "@" mentions
// (paste_files::apply_probed).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "composer/paste_path.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::rt {
class BlockingPool;
}

namespace qarv::paste_image {

inline constexpr std::size_t kMaxJobs = 8;

// One probe's result; the guard keeps the probe counted in flight until the
// event loop takes the event.
struct Event {
    rt::InFlight::Guard guard;
    std::string segment;  // the pasted text as it stood when the probe was asked for
    std::size_t start = 0;
    std::optional<std::vector<std::string>> resolved;  // every candidate resolved
};

struct State {
    std::optional<rt::Sender<Event>> sender;
    std::size_t jobs = 0;  // probes started and not yet applied
    std::shared_ptr<rt::BlockingPool> pool;  // made on first use
    // The existence test of the probe; empty: the file system's (tests replace it).
    paste_path::list::Exists exists;
    // A bracketed paste handed out in pieces, until its last piece arrives.
    std::string pieces;

    bool has_slot() const { return jobs < kMaxJobs; }
};

// Applies one probe result (the loop has given back its in-flight count).
void apply_event(app::App& app, Event event);

// Inserts `token` at the cursor, replacing a selection, with a space before
// and after where there is no whitespace; the cursor ends after the inserted
// text. Returns the token's byte range.
std::pair<std::size_t, std::size_t> insert_image_token(std::string& text, std::size_t& cursor,
                                                       std::optional<std::size_t>& anchor, std::string_view token);

}  // namespace qarv::paste_image
