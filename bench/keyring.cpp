// One keyring lookup as start-up makes it (a thread, the Secret Service search,
// the join). With no session bus the answer must come without asking GLib.
//
// The Secret Service case needs a private session with an unlocked keyring:
//   dbus-run-session -- sh -c "printf pw | gnome-keyring-daemon --unlock --components=secrets
//       --daemonize >/dev/null; build/release/bench/bench_keyring"   (one line)
// Without one it is skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "credentials/keyring.hpp"

namespace {

using namespace qarv::credentials;

const qarv::EnvLookup& no_env() {
    static const qarv::EnvLookup env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    return env;
}

void BM_LookupWithoutBus(benchmark::State& state) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string address = saved ? saved : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime_dir = runtime ? runtime : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    for (auto _ : state) benchmark::DoNotOptimize(keyring::get_api_key_from_keyring("ZORVANE_API_KEY", no_env()));
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (runtime) setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
}
BENCHMARK(BM_LookupWithoutBus)->Unit(benchmark::kMicrosecond);

void BM_LookupInSecretService(benchmark::State& state) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("no session bus: run inside a private session (see the top of this file)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(keyring::get_api_key_from_keyring("ZORVANE_API_KEY", no_env()));
}
BENCHMARK(BM_LookupInSecretService)->Unit(benchmark::kMillisecond);

}  // namespace
