/*
 * Reads a child session's history from the app-server and sends the outcome as one event. The
 * newest entries are requested first; older pages follow only when those entries do not join up
 * with what the caller already knows. The pages are then put together oldest first. fetch does the
 * requests and lets errors escape, while fetch_history turns them into a Failed result and carries
 * the in-flight guard along.
 */
#include "subagents/fetch.hpp"

#include <exception>
#include <utility>

#include "observability/log.hpp"
#include "server/raw_json.hpp"
#include "server/json_pointer.hpp"
#include "server/process.hpp"
#include "subagents/transcripts.hpp"

namespace qarv::subagents::fetch {

namespace {

constexpr const char* kFetchTarget = "qarv_rs::subagents::fetch";

Json fetch_read_params(const std::string& child_id) {
    return Json{{"sessionId", child_id},
                {"history", {{"cursor", nullptr}, {"limit", kNewestLimit}, {"direction", "backward"}}},
                {"turns", nullptr}};
}

Json fetch_page_params(const std::string& child_id, const std::string& cursor) {
    return Json{{"sessionId", child_id}, {"page", {{"cursor", cursor}, {"limit", kPageLimit}, {"direction", "backward"}}}};
}

// The entries of a result's array, as trees: the line reader keeps the
// entries of a state's history as their compact text.
std::vector<Json> fetched_items(const Json* value) {
    if (value == nullptr || !value->is_array()) return {};
    std::vector<Json> out;
    out.reserve(value->size());
    for (const Json& item : *value) out.push_back(server::raw_json::RawJson(item).take());
    return out;
}

}  // namespace

// Tells whether the tail leaves a gap after the known entries. With known ids {a, b}, the tail [b,
// c] overlaps and needs nothing more, while [x, y] shares no id and needs the full history.
// Entries without an id never count as an overlap.
bool needs_complete(const std::set<std::string>& known_ids, bool has_full_history, const std::vector<Json>& tail) {
    if (!has_full_history) return true;
    if (tail.empty()) return false;
    if (known_ids.empty()) return true;
    for (const Json& entry : tail) {
        if (auto id = transcripts::entry_id(entry); id && known_ids.contains(*id)) return false;
    }
    return true;
}

// The parameters are taken by value so that they live in the coroutine's frame across the
// requests.
asio::awaitable<Fetched> fetch(std::shared_ptr<server::process::Client> client, std::string child_id,
                               std::set<std::string> known_ids, bool has_full_history) {
    const Json read = co_await client->request("session/read", fetch_read_params(child_id));
    std::vector<Json> newest = fetched_items(server::json::at_pointer(read, "/state/history"));
    // Fewer entries than the limit means there is nothing older to ask for, so this is the whole
    // history.
    if (newest.size() < kNewestLimit) co_return Fetched{std::move(newest), true};
    // Not complete: these are only the newest entries, which overlap the ones already known.
    if (!needs_complete(known_ids, has_full_history, newest)) co_return Fetched{std::move(newest), false};
    // Entries are oldest first, so the front one is where paging backward has to continue. This
    // needs kNewestLimit to be above zero, or `newest` could be empty here.
    std::optional<std::string> cursor = transcripts::entry_id(newest.front());
    if (!cursor) co_return Fetched{std::move(newest), true};

    // Pages come newest first; they are joined once at the end, oldest first.
    std::vector<std::vector<Json>> pages;
    std::set<std::string> asked;
    while (cursor) {
        asked.insert(*cursor);
        const Json page = co_await client->request("session/history/list", fetch_page_params(child_id, *cursor));
        pages.push_back(fetched_items(server::json::member(page, "items")));
        cursor.reset();
        const Json* next = server::json::member(page, "nextCursor");
        if (next == nullptr || !next->is_string() || next->get_ref<const std::string&>().empty()) break;
        const std::string& name = next->get_ref<const std::string&>();
        // Without this check, cursors that go c1, c2, c1 would page forever. The pages read so far
        // are still returned.
        if (asked.contains(name)) {
            observability::log(observability::Level::Warn, kFetchTarget, "child history paging stopped", {{"cursor", name}});
            break;
        }
        cursor = name;
    }
    std::size_t total = newest.size();
    for (const auto& p : pages) total += p.size();
    std::vector<Json> entries;
    entries.reserve(total);
    // With pages P1 and then the older P2, the result is P2, P1, newest; entries within a page
    // keep their order.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it)
        entries.insert(entries.end(), std::make_move_iterator(it->begin()), std::make_move_iterator(it->end()));
    entries.insert(entries.end(), std::make_move_iterator(newest.begin()), std::make_move_iterator(newest.end()));
    co_return Fetched{std::move(entries), true};
}

asio::awaitable<void> fetch_history(std::shared_ptr<server::process::Client> client,
                                    std::optional<rt::Sender<child::Event>> sender, std::string child_id,
                                    std::set<std::string> known_ids, bool has_full_history, rt::InFlight::Guard guard) {
    // Starts out as Failed, so an exception at any point of the fetch leaves a valid event to
    // send. The guard moves in here and stays with the event.
    child::Event event{child::Failed{child_id}, std::move(guard)};
    try {
        Fetched fetched = co_await fetch(std::move(client), child_id, std::move(known_ids), has_full_history);
        event.result = child::History{child_id, std::move(fetched.entries), fetched.complete};
    } catch (const std::exception&) {
        // A failed request is reported as Failed only: the view shows what it has.
    }
    // Without a sender the event is destroyed here, which releases its count.
    if (!sender) co_return;
    // A closed channel hands the event back and drops it, and its count with it.
    co_await sender->send(std::move(event));
}

}  // namespace qarv::subagents::fetch
