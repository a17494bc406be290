// Submission of what the user typed: local message ids, the inputs typed while
// the session was starting, and interrupting the running turn.
//
//   std::string id = submission::new_message_id();   // "rs-" + hexadecimal nanoseconds
#pragma once

#include <cstdint>
#include <string>

#include "config/config_fields.hpp"
#include "rt/channel.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::submission {

// "rs-" and the wall-clock time in nanoseconds since the Unix epoch, lower-case
// hexadecimal. Never the same id twice in one process: when the clock reads the
// last value or earlier, the last value + 1 is taken.
std::string new_message_id();
// The number behind new_message_id for a clock reading and the last value given.
std::uint64_t next_message_stamp(std::uint64_t clock_nanos, std::uint64_t last);

// Replays the inputs typed while the session was starting; true when one of
// them is the exit command. Nothing can be typed before the composer exists, so
// there is nothing to replay yet.
bool flush_pending(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded);

// Interrupts the current turn ("turn/interrupt"). Not built yet: logged only.
void send_interrupt(app::App& app, server::process::Client& client);

}  // namespace qarv::commands::submission
