// Arbitrary bytes, cut into reads at arbitrary places, through the decoder and
// the colour-reply filter: never crashes, never holds more than its bounds.
#include "terminal/terminal_input_filter.hpp"
#include "tui/input.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qarv::tui::InputDecoder decoder;
    qarv::terminal_input_filter::TerminalInputFilter filter;
    const auto now = qarv::terminal_input_filter::Clock::now();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t i = 0;
    while (i < input.size()) {
        // The first byte of each read says how long the read is; 0 is a quiet wait.
        const std::size_t len = static_cast<unsigned char>(input[i]) % 32;
        ++i;
        auto events = len == 0 ? decoder.flush_timeout() : decoder.feed(input.substr(i, len));
        if (len) i += len;
        for (auto& e : events) {
            (void)qarv::tui::describe(e);
            (void)filter.push(std::move(e), now);
        }
        if (decoder.held() > qarv::tui::InputDecoder::kMaxSequence + qarv::tui::InputDecoder::kMaxPasteChunk)
            std::abort();
    }
    (void)decoder.flush_timeout();
    return 0;
}
