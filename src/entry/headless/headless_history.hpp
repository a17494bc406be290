// Reading a session's whole history, newest page first, 500 entries a page,
// at most 10,000 entries in all, handed back oldest first.
//
//   Json history = co_await headless_history::read_history(conn, session_id);   // throws qarv::Error
//
// The paging itself is `HistoryPager`, a plain state machine:
//   HistoryPager pager(id);
//   while (auto params = pager.next_params()) pager.accept(co_await request(*params));
//   Json all = pager.take();
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "entry/headless/headless_connection.hpp"

namespace qarv::headless_history {

using server::json::Json;

inline constexpr int kPageLimit = 500;
inline constexpr std::size_t kMaxHistoryEntries = 10000;

class HistoryPager {
public:
    explicit HistoryPager(std::string session_id) : session_id_(std::move(session_id)) {}

    // The params of the next "session/history/list" request; nothing when done.
    std::optional<Json> next_params() const;

    // Takes one page result. Throws qarv::Error with "session/history/list
    // response missing items", "session history exceeds 10000 entries",
    // "session/history/list returned an empty page with a cursor" or
    // "session/history/list returned a repeated cursor".
    void accept(const Json& result);

    bool done() const { return done_; }

    // Every entry read, oldest first.
    Json take();

private:
    std::string session_id_;
    std::optional<std::string> cursor_;
    std::vector<Json> pages_;  // each an array, newest page first
    std::size_t total_ = 0;
    bool done_ = false;
};

asio::awaitable<Json> read_history(headless::Connection& conn, std::string session_id);

}  // namespace qarv::headless_history
