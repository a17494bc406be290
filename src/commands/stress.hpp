// "/stress [entries]": a load test of transcript rendering. Synthetic history
// entries go into the client's notification queue as "history/entryAdded", so
// they take the same road as the app-server's; nothing is sent to it. A second
// "/stress" (or Ctrl+C) stops a run.
//
//   stress::toggle(app, client, "250");
//   if (stress::stop(app)) ...    // Ctrl+C took the key
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::stress {

inline constexpr std::uint64_t kDefaultEntries = 100;
inline constexpr std::uint64_t kMaxEntries = 100000;
inline constexpr std::size_t kTemplates = 59;
inline constexpr auto kPeriod = std::chrono::microseconds(100);

// The entry count of the arguments: a signed decimal (one "+" or "-"), clamped
// to 1..100000; an empty, unreadable or out-of-range text gives 100.
std::uint64_t entry_count(std::string_view args);
// The 59 templates: the demo prompt, 40 connector calls, 18 demo entries.
std::vector<server::json::Json> entries();
// The connector calls' output texts A, B and C.
std::string generated(char which);
// "stress-{:06}-{id}".
std::string stress_id(std::uint64_t i, std::string_view id);
// Entry number i: template i modulo the count, with its id made unique.
server::json::Json stress_entry(const std::vector<server::json::Json>& templates, std::uint64_t i);

// Starts a run, or only stops the one in progress.
void toggle(app::App& app, server::process::Client& client, std::string_view args);
// Aborts a running run; false when none was running.
bool stop(app::App& app);
// A run is in progress.
bool running(const app::App& app);

}  // namespace qarv::commands::stress
