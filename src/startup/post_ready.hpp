// The identity and account reads after the session is ready ("identity/read",
// "account/read"), cached for /whoami, and the greeting and plan title they
// feed to the mascot banner.
//
//   post_ready::fetch(app, client, show_greeting);   // spawns; the result comes back as event::PostReady
//   auto reads = co_await post_ready::read(client, session_id);   // both requests in flight together
//   post_ready::greeting(*reads);  post_ready::plan_title(reads->account);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/event/event.hpp"
#include "server/json.hpp"

namespace qarv::server::process {
class Client;
}
namespace qarv::app {
struct App;
}

namespace qarv::post_ready {

// Both reads, or none when either request failed.
asio::awaitable<std::optional<commands::event::AccountReads>> read(
    std::shared_ptr<server::process::Client> client, std::string session_id);

// A copy of `key`'s member when `value` is an object holding it; null otherwise.
server::json::Json field(server::json::Json value, std::string_view key);

// Starts the reads in the background (one in-flight task, carried by the
// event). Nothing happens without an attached session or a command queue.
void fetch(app::App& app, server::process::Client& client, bool show_greeting);

// Applies event::PostReady: the plan title and greeting go to the
// banner, the reads are kept for /whoami.
void apply_event(app::App& app, std::optional<std::string> greeting,
                 std::optional<commands::event::AccountReads> reads);

// "Hello {firstName}, how can I help you?" when the identity has a non-empty first name.
std::optional<std::string> greeting(const commands::event::AccountReads& reads);

// The string at "/plan/title" of the account.
std::optional<std::string> plan_title(const server::json::Json& account);

}  // namespace qarv::post_ready
