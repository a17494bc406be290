#include "support/keyring_session.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/scratch.hpp"

namespace qarv::test {
namespace {

constexpr const char* kInnerVar = "QARV_TEST_KEYRING_SESSION";

// Starts the keyring daemon on the private bus, waits until it owns the Secret
// Service name, runs the command and stops the daemon again.
constexpr const char* kSessionScript = R"(
printf 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then kill "$daemon"; echo "keyring daemon did not start"; exit 90; fi
  sleep 0.05
done
"$@"
status=$?
kill "$daemon"
wait "$daemon" 2>/dev/null
exit "$status"
)";

}  // namespace

std::optional<std::string> keyring_session_missing() {
    for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send"}) {
        if (std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) != 0)
            return std::string(program) + " is not installed";
    }
    return std::nullopt;
}

bool in_keyring_session() { return std::getenv(kInnerVar) != nullptr; }

SessionRun run_in_keyring_session(const std::string& filter) {
    ScratchDir home;
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    const auto script = home.write("session.sh", kSessionScript);
    const auto out = home.path() / "out.txt";
    const std::string h = home.path().string();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // GLib keeps its type system and the bus connection until exit, which the
    // leak check of the inner run would report.
    // The inner run starts in a folder of its own: the one this process is in
    // may be an earlier test's, already removed.
    const std::string command =
        "cd '" + h + "' && env -u DBUS_SESSION_BUS_ADDRESS -u ZORVANE_API_KEY -u QARV_TEST_DISABLE_KEYRING HOME='" + h +
        "' XDG_RUNTIME_DIR='" + h + "/run' XDG_DATA_HOME='" + h + "/data' XDG_CONFIG_HOME='" + h +
        "/config' XDG_CACHE_HOME='" + h + "/cache' " + kInnerVar +
        "=1 ASAN_OPTIONS=detect_leaks=0 dbus-run-session -- sh '" + script.string() + "' '" + self +
        "' --gtest_filter='" + filter + "' >'" + out.string() + "' 2>&1";
    SessionRun run;
    run.status = std::system(command.c_str());
    std::ifstream in(out);
    run.output.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

}  // namespace qarv::test
