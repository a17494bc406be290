// Commands whose result is a text in the transcript.
//
//   simple::add_text(app, "Done.");              // a "command_result" entry
//   std::string md = simple::whoami_text(reads);
#pragma once

#include <string>
#include <string_view>

#include "startup/post_ready.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::commands::simple {

// Adds a local "command_result" message entry with a new message id.
void add_text(app::App& app, std::string_view markdown);
// The /whoami text of the reads. Not built yet: the two values as JSON.
std::string whoami_text(const post_ready::AccountReads& reads);

}  // namespace qarv::commands::simple
