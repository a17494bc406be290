// Voice input: capture from the microphone, streamed to a transcription
// service, the text coming back as VoiceEvents through the voice channel.
//
//   start(config, level, sender)   starts a capture task; fails while no
//                                  capture backend is available
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "common/error.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"
#include "startup/reads.hpp"

namespace qarv::voice {

using Instant = std::chrono::steady_clock::time_point;

namespace event {
struct Finished {};
struct Started {
    std::string recording_id;  // the recorder's identifier of the recording
};
struct Text {
    std::string text;
};
struct Error {
    std::string message;
};
struct Notice {
    std::string text;
};
}  // namespace event

using VoiceEvent = std::variant<event::Finished, event::Started, event::Text, event::Error, event::Notice>;

// Shared between the event loop and the capture task.
struct RecordingShared {
    std::atomic<std::uint64_t> length_ms{0};
    std::atomic<bool> stop{false};
};

struct Recording {
    std::shared_ptr<RecordingShared> shared = std::make_shared<RecordingShared>();
    std::optional<rt::TaskHandle> task;
    Instant started = std::chrono::steady_clock::now();
};

// The audio level (0..1) the capture task writes and the composer draws.
using AudioLevel = std::shared_ptr<std::atomic<float>>;

tl::expected<Recording, Error> start(const startup::reads::TranscriptionConfig& config, AudioLevel level,
                                     rt::Sender<VoiceEvent> sender);

}  // namespace qarv::voice
