/*
 * Builds the property objects for a recording's telemetry from one set of fields, with elapsed_ms
 * supplying the durations counted from the start.
 */
#include "config/voice/tracking.hpp"

namespace qarv::voice::tracking {

using server::json::Json;

std::uint64_t RecordingTracking::elapsed_ms(Instant now) const {
    if (!started_at || now < *started_at) return 0;
    // The cast drops fractions: 1999 microseconds count as 1 ms.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_at).count();
    if (ms < 0) return 0;
    return static_cast<std::uint64_t>(ms);
}

Json RecordingTracking::start_properties() const { return Json{{"recording_id", recording_id}}; }

Json RecordingTracking::done_properties(Instant now) const {
    // Read once, so both durations are equal when the recording was never stopped.
    const std::uint64_t elapsed = elapsed_ms(now);
    return Json{{"recording_id", recording_id},
                {"transcript_length", transcript_length},
                {"transcription_duration_ms", elapsed},
                {"recording_duration_ms", recording_duration_ms.value_or(elapsed)}};
}

Json RecordingTracking::error_properties(const std::string& error, Instant now) const {
    Json props{{"recording_id", recording_id},
               {"error_message", error},
               {"transcription_duration_ms", elapsed_ms(now)},
               {"recording_duration_ms", nullptr}};
    // Replaces the null set above once a stop has fixed the length.
    if (recording_duration_ms) props["recording_duration_ms"] = *recording_duration_ms;
    return props;
}

Json RecordingTracking::cancel_properties(Instant now) const {
    // A stored recording_duration_ms plays no part here.
    return Json{{"recording_id", recording_id}, {"recording_duration_ms", elapsed_ms(now)}};
}

}  // namespace qarv::voice::tracking
