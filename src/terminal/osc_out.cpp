#include "terminal/osc_out.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/fd_io.hpp"

namespace qarv::osc_out {

namespace {

Writer& current() {
    static Writer writer;
    return writer;
}

void write_stdout(std::string_view bytes) { (void)fd_io::write_all(STDOUT_FILENO, bytes); }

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
