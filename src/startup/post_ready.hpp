// The identity and account reads after the session is ready ("identity/read",
// "account/read"), cached for /whoami, and the greeting they feed.
#pragma once

namespace qarv::server::process {
class Client;
}
namespace qarv::app {
struct App;
}

namespace qarv::post_ready {

// Starts the reads in the background; their result comes back as a command
// event. The reads are not built yet: nothing is requested.
void fetch(app::App& app, server::process::Client& client, bool show_greeting);

}  // namespace qarv::post_ready
