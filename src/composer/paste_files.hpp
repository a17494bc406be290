// Pasted file paths become image labels and "@" mentions.
//
//   paste_files::insert_images(composer, paths, floor);            // all image paths: at once
//   paste_files::request_probe(app, start, segment, candidates);   // others: probe first
//   paste_files::apply_probed(app, start, segment, resolved);      // the probe's answer
//
// A probe only asks the file system for metadata (stat, links followed); a
// candidate resolves as a regular file or a directory, never as a FIFO,
// socket or device. At most 8 probes are in flight; every failure leaves the
// pasted text as it was, silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "composer/paste_image.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::chat_input {
struct ChatInput;
}

namespace qarv::paste_files {

// One label per path at the cursor (replacing a selection), each an atomic span.
void insert_images(chat_input::ChatInput& input, const std::vector<std::string>& paths, std::uint64_t floor);

// Starts one probe, or nothing without a sender, a runtime or a free slot.
void request_probe(app::App& app, std::size_t start, std::string segment, std::vector<std::string> candidates);

// The probe's task: runs the existence test on the pool and hands the event
// back (the fallback, without resolved candidates, when the test throws).
asio::awaitable<void> spawn_job(std::shared_ptr<rt::BlockingPool> pool, rt::Sender<paste_image::Event> sender,
                                paste_image::Event fallback, std::vector<std::string> candidates,
                                paste_path::list::Exists exists);

void apply_probed(app::App& app, std::size_t start, const std::string& segment,
                  std::optional<std::vector<std::string>> resolved);

// The first occurrence of `segment` with whitespace or the text's edge on both sides.
std::optional<std::size_t> find_standalone(std::string_view text, std::string_view segment);
// A position after the segment [start, end) became `replacement_len` bytes.
std::size_t shift(std::size_t position, std::size_t start, std::size_t end, std::size_t replacement_len);
// Spans over `tokens`, the first at `offset`, each next one a space further on.
void add_mentions(chat_input::ChatInput& input, std::size_t offset, const std::vector<std::string>& tokens);

}  // namespace qarv::paste_files
