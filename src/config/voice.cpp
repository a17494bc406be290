#include "config/voice.hpp"

namespace qarv::voice {

tl::expected<Recording, Error> start(const startup::reads::TranscriptionConfig&, AudioLevel level,
                                     rt::Sender<VoiceEvent> sender) {
    // No capture backend: the copies of the level and the sender go at once.
    level.reset();
    { auto released = std::move(sender); }
    return tl::unexpected(Error("Voice capture is not available in this build."));
}

}  // namespace qarv::voice
