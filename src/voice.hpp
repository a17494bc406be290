// Voice transcription settings, as the app-server's configuration reports them.
// They are carried to the voice feature; nothing here uses them.
#pragma once

#include <cstdint>
#include <string>

namespace qarv::voice {

struct TranscriptionConfig {
    std::string model_name;
    std::uint32_t sample_rate = 16000;
    std::string encoding = "pcm_s16le";
    std::uint64_t target_streaming_delay_ms = 500;
    std::string api_base;
    std::string api_key_env_var;
    bool operator==(const TranscriptionConfig&) const = default;
};

}  // namespace qarv::voice
