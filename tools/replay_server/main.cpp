// qarv-replay: a scripted stand-in for the app-server, for tests and the demo.
//
//   qarv-replay [FIXTURE]
//
// The fixture path is the first argument, else $QARV_REPLAY_FIXTURE; without
// one only the built-in agent answers. Every line read from stdin is appended
// to the record file ($QARV_REPLAY_RECORD, else the fixture's "record"); the
// fixture's state is kept in $QARV_REPLAY_STATE across runs when that is set.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/error.hpp"
#include "fixture.hpp"
#include "server.hpp"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qarv::replay;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        fmt::print("usage: qarv-replay [FIXTURE]\n"
                   "Speaks JSON-RPC on stdin/stdout as scripted by FIXTURE (or $QARV_REPLAY_FIXTURE).\n"
                   "Every line received is appended to $QARV_REPLAY_RECORD when set.\n"
                   "When each write of output ended is appended to $QARV_REPLAY_TIMES when set.\n"
                   "The fixture's state is kept in $QARV_REPLAY_STATE, across runs, when set.\n");
        return 0;
    }
    if (argc > 2) {
        fmt::print(stderr, "qarv-replay: too many arguments (usage: qarv-replay [FIXTURE])\n");
        return 2;
    }
    // A reader that goes away must not kill us; writes then simply stop.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string path = argc > 1 ? argv[1] : env("QARV_REPLAY_FIXTURE");
    Fixture fixture;
    if (!path.empty()) {
        try {
            fixture = load_fixture(path);
        } catch (const qarv::Error& e) {
            fmt::print(stderr, "qarv-replay: {}\n", e.full());
            return 2;
        }
    }
    std::string record = env("QARV_REPLAY_RECORD");
    if (record.empty() && fixture.record) record = *fixture.record;
    int record_fd = -1;
    if (!record.empty()) {
        record_fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (record_fd < 0) {
            fmt::print(stderr, "qarv-replay: cannot open record file {}: {}\n", record, std::strerror(errno));
            return 2;
        }
    }
    Server server(std::move(fixture), record_fd);
    if (const std::string state = env("QARV_REPLAY_STATE"); !state.empty()) {
        try {
            server.keep_state_in(state);
        } catch (const qarv::Error& e) {
            fmt::print(stderr, "qarv-replay: {}\n", e.full());
            return 2;
        }
    }
    if (const std::string times = env("QARV_REPLAY_TIMES"); !times.empty()) {
        const int fd = ::open(times.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            fmt::print(stderr, "qarv-replay: cannot open times file {}: {}\n", times, std::strerror(errno));
            return 2;
        }
        server.set_times_fd(fd);
    }
    return server.run();
}
