// The voice capture's state in `App`: the settings it runs with, the recording
// under way and its tracking, the audio level the meter draws, the events'
// sender and the voice settings dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "config/voice.hpp"
#include "config/voice/tracking.hpp"
#include "config/voice_app.hpp"
#include "rt/channel.hpp"
#include "startup/reads.hpp"

namespace qarv::app {

enum class RecordingState { Idle, Capturing, Transcribing };
using voice::Recording;

using voice::tracking::RecordingTracking;

struct Voice {
    bool enabled = false;  // voice mode switched on in the settings
    std::optional<startup::reads::TranscriptionConfig> transcription;
    RecordingState state = RecordingState::Idle;
    std::optional<Recording> recording;
    RecordingTracking tracking;
    voice::AudioLevel level = std::make_shared<std::atomic<float>>(0.0f);
    std::optional<rt::Sender<voice::VoiceEvent>> sender;
    std::uint64_t animation_frame = 0;
    voice_app::Dialog dialog;  // the voice settings dialog
};

}  // namespace qarv::app
