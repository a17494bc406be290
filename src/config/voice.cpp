#include "config/voice.hpp"

namespace qarv::voice {

tl::expected<Recording, Error> start(const TranscriptionConfig&, AudioLevel, rt::Sender<VoiceEvent>) {
    return tl::unexpected(Error("voice capture is not available"));
}

}  // namespace qarv::voice
