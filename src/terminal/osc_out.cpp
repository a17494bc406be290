#include "terminal/osc_out.hpp"

#include <unistd.h>

#include <cerrno>

namespace qarv::osc_out {

namespace {

Writer& current() {
    static Writer writer;
    return writer;
}

void write_stdout(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void set_writer(Writer writer) { current() = std::move(writer); }

void write(std::string_view bytes) {
    try {
        if (current()) {
            current()(bytes);
        } else {
            write_stdout(bytes);
        }
    } catch (...) {
        // A failed terminal write shows up on the next frame; these bytes are best effort.
    }
}

}  // namespace qarv::osc_out
