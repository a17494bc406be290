// Arbitrary bytes through the frame reader: cut into reads of varying sizes, framed,
// and routed (replies, notifications into a small queue that parks, server requests
// and callbacks, denied or not). Nothing may crash or hang; frames are valid UTF-8
// without a newline; the unterminated tail and the parked text stay within bounds.
#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/text.hpp"
#include "server/reader.hpp"

namespace reader = qarv::server::reader;
namespace process = qarv::server::process;
namespace rt = qarv::rt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const bool deny = data[1] & 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    static asio::io_context io;  // one for every run: denial waiters finish in poll()
    auto conn = std::make_shared<process::Connection>();
    conn->deny_callbacks = deny;
    for (std::uint64_t id = 1; id <= 4; ++id) {
        auto [tx, rx] = rt::oneshot<process::Reply>();
        conn->pending.insert(id, std::move(tx));
    }
    auto [notif_tx, notif_rx] = rt::channel<process::Notification>(4);
    auto [writer_tx, writer_rx] = rt::channel<process::WriterItem>(rt::kUnbounded);
    reader::NotifSink sink(notif_tx);
    reader::RouteContext ctx{io.get_executor(), conn, &sink, &writer_tx};

    reader::ReadBuffer buffer;
    bool open = true;
    while (open && !bytes.empty()) {
        const std::string_view piece = bytes.substr(0, chunk);
        bytes.remove_prefix(piece.size());
        buffer.append(piece);
        while (auto frame = reader::next_frame(buffer)) {
            if (frame->find('\n') != std::string::npos || !qarv::text::is_valid_utf8(*frame)) std::abort();
            if (!reader::accept_frame(*frame, ctx)) {
                open = false;
                break;
            }
            if (sink.parked_bytes() > reader::MAX_BACKLOG_BYTES) std::abort();
        }
        if (buffer.size() > reader::MAX_FRAME) open = false;
        if (notif_rx.size() == 4) (void)notif_rx.try_recv();
        if (data[1] & 2) (void)sink.flush();
    }
    if (open && !buffer.empty()) (void)reader::accept_frame(buffer.take_rest(), ctx);
    conn->pending.close();
    io.restart();
    io.poll();
    while (writer_rx.try_recv()) {
    }
    return 0;
}
