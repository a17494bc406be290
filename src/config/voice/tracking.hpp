// What the transcription telemetry events report of one recording: its
// length, the recorder's identifier, its start and the transcript received.
// The builders return JSON objects that `telemetry::enqueue` sorts by key.
//
//   tracking.done_properties(now);   // {"recording_id", "transcript_length", ...}
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "server/json.hpp"

namespace qarv::voice::tracking {

using Instant = std::chrono::steady_clock::time_point;

struct RecordingTracking {
    std::optional<std::uint64_t> recording_duration_ms;  // set when the recording is stopped
    std::string recording_id;                            // as the recorder reported it when it started
    std::optional<Instant> started_at;
    std::uint64_t transcript_length = 0;  // Unicode scalar values received

    // Milliseconds since `started_at`, 0 without it or when the clock went back.
    std::uint64_t elapsed_ms(Instant now = std::chrono::steady_clock::now()) const;
    server::json::Json start_properties() const;
    // "recording_duration_ms" is the elapsed time when the recording was never stopped.
    server::json::Json done_properties(Instant now = std::chrono::steady_clock::now()) const;
    // "recording_duration_ms" is null when the recording was never stopped.
    server::json::Json error_properties(const std::string& error,
                                        Instant now = std::chrono::steady_clock::now()) const;
    // "recording_duration_ms" measured from the start to now.
    server::json::Json cancel_properties(Instant now = std::chrono::steady_clock::now()) const;
};

}  // namespace qarv::voice::tracking
