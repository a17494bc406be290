// Reading a child's history from the app-server, as a task the refresh of
// the viewed child spawns.
//
//   co_spawn(fetch_history(client, sender, child_id, known_ids, full, guard))
//   Fetched f = co_await fetch(client, child_id, known_ids, full);   // throws on a failed request
//   needs_complete(known_ids, full, newest)    the whole history must be paged in
//
// A fetch reads the newest 20 entries ("session/read"). When they cannot be
// joined to the history the front end holds (it is not known to be whole, or
// no id is shared), the whole history is read backwards in pages of 500
// ("session/history/list") until the app-server gives no further cursor, or
// names one that was already asked for: that stops paging with a warning and
// delivers what was gathered as complete.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "subagents/child.hpp"

namespace qarv::server::process {
class Client;
}

namespace qarv::subagents::fetch {

using child::Json;

inline constexpr std::size_t kNewestLimit = 20;
inline constexpr std::size_t kPageLimit = 500;

struct Fetched {
    std::vector<Json> entries;  // oldest first
    bool complete = false;
};

bool needs_complete(const std::set<std::string>& known_ids, bool has_full_history, const std::vector<Json>& tail);

asio::awaitable<Fetched> fetch(std::shared_ptr<server::process::Client> client, std::string child_id,
                               std::set<std::string> known_ids, bool has_full_history);

// The task: a History or a Failed event through `sender`, which carries
// `guard`; an event that cannot be delivered is dropped with it.
asio::awaitable<void> fetch_history(std::shared_ptr<server::process::Client> client,
                                    std::optional<rt::Sender<child::Event>> sender, std::string child_id,
                                    std::set<std::string> known_ids, bool has_full_history, rt::InFlight::Guard guard);

}  // namespace qarv::subagents::fetch
