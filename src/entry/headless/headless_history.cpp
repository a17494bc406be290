/*
 * Reads a session's history page by page and joins the pages in chronological order. The pager
 * alternates between next_params, which builds a request from the stored cursor, and accept, which
 * checks the reply, stores its items and moves the cursor or marks the end. read_history drives
 * that loop over the connection and calls take once no request is left.
 */
#include "entry/headless/headless_history.hpp"

#include "common/error.hpp"

namespace qarv::headless_history {

std::optional<Json> HistoryPager::next_params() const {
    if (done_) return std::nullopt;
    Json page = Json::object();
    page["cursor"] = cursor_ ? Json(*cursor_) : Json(nullptr);
    page["limit"] = kPageLimit;
    page["direction"] = "backward";
    Json params = Json::object();
    params["sessionId"] = session_id_;
    params["page"] = std::move(page);
    return params;
}

void HistoryPager::accept(const Json& result) {
    const Json* items = server::json::member(result, "items");
    if (items == nullptr || !items->is_array()) throw Error("session/history/list response missing items");
    total_ += items->size();
    // The count includes the page just received: 10,000 entries pass, 10,001 throw before the page
    // is stored.
    if (total_ > kMaxHistoryEntries)
        throw Error("session history exceeds " + std::to_string(kMaxHistoryEntries) + " entries");
    std::optional<std::string> next;
    if (const Json* cursor = server::json::member(result, "nextCursor"); cursor != nullptr && cursor->is_string())
        next = cursor->get<std::string>();
    // An empty page adds nothing to total_, so following its cursor could loop without ever
    // reaching the entry cap.
    if (next && items->empty()) throw Error("session/history/list returned an empty page with a cursor");
    pages_.push_back(*items);
    if (!next) {
        done_ = true;
        return;
    }
    if (cursor_ && *next == *cursor_) throw Error("session/history/list returned a repeated cursor");
    cursor_ = std::move(next);
}

Json HistoryPager::take() {
    Json all = Json::array();
    // Only the page order is reversed: pages [5,6], [3,4], [1,2] become 1 to 6.
    for (auto page = pages_.rbegin(); page != pages_.rend(); ++page)
        for (auto& item : *page) all.push_back(std::move(item));
    pages_.clear();
    return all;
}

asio::awaitable<Json> read_history(headless::Connection& conn, std::string session_id) {
    HistoryPager pager(std::move(session_id));
    while (auto params = pager.next_params()) pager.accept(co_await conn.request("session/history/list", *params));
    co_return pager.take();
}

}  // namespace qarv::headless_history
