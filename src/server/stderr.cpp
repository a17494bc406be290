/*
 * Splits a byte stream into lines for the log: drain gathers a line's bytes across reads, and emit
 * turns them into one record.
 */
#include "server/stderr.hpp"

#include <array>
#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <string>

#include "common/text.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace qarv::server::stderr {

void emit(std::string_view kept) {
    const std::string decoded = utf8::to_valid(kept);
    const std::string_view line = qarv::text::trim_end(decoded);
    if (line.empty()) return;
    std::string message(line);
    // Tests the raw bytes, since decoding and trimming can change the length.
    if (kept.size() == kLineCap) message += kTruncationMarker;
    log::write(log::Level::Warn, kTarget, message);
}

asio::awaitable<void> drain(asio::posix::stream_descriptor stream) {
    std::array<char, 8192> buffer;
    std::string line;
    line.reserve(kLineCap);
    for (;;) {
        std::error_code ec;
        const std::size_t n = co_await stream.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0) break;
        std::string_view piece(buffer.data(), n);
        while (!piece.empty()) {
            const std::size_t newline = piece.find('\n');
            const std::string_view part = piece.substr(0, newline);
            // Bytes past the cap are dropped while the search for the newline goes on: with 4090
            // held, a 10-byte part adds 6 and later parts add none.
            line.append(part.substr(0, kLineCap - line.size()));
            if (newline == std::string_view::npos) break;
            emit(line);
            line.clear();
            piece.remove_prefix(newline + 1);
        }
    }
    // When the stream ended in a newline, the buffer is empty here and emit logs nothing.
    emit(line);
}

}  // namespace qarv::server::stderr
