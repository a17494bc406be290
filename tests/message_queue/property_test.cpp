// Random orders of submit, join, edit, remove, turn start, snapshot, steer and
// reply against a small model of the server's queue.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "fixture.hpp"
#include "message_queue/edit.hpp"
#include "message_queue/snapshot.hpp"
#include "message_queue/steering.hpp"
#include "message_queue/events.hpp"

namespace qarv::message_queue {
namespace {

using testing::Json;
using testing::Queue;

struct ServerItem {
    std::string id;
    std::string entry_id;
    std::string text;
};

// The client under test next to a model of the server. step() makes one random move, observe()
// checks the requests it caused, and settle() answers everything left and compares both sides.
struct World {
    Queue f;
    std::mt19937 rng;
    std::vector<ServerItem> server;       // the server's queue, in order
    std::map<std::string, int> changes;   // group -> changes that call for a rewrite
    std::map<std::string, int> replaces;  // group -> replace requests seen
    std::size_t seen = 0;                 // requests looked at so far
    int next_item = 0;
    int next_text = 0;

    explicit World(unsigned seed) : rng(seed) { f.busy(); }

    // n must be at least 1, since n - 1 wraps around for zero; callers that pick from a container
    // check that it is not empty first.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

    ServerItem* server_item(const std::string& id) {
        for (auto& s : server)
            if (s.id == id) return &s;
        return nullptr;
    }
    static std::string text_of(const Json& params) {
        std::string out;
        for (const auto& block : params["entries"][0]["content"])
            if (block.value("type", "") == "text") out += block.value("text", "");
        return out;
    }

    // Looks at new requests: counts replacements, checks that no group has two
    // in flight.
    void observe() {
        const auto& all = f.sent();
        for (; seen < all.size(); ++seen) {
            const auto& r = all[seen];
            if (r.method != "session/turn/queue/replace") continue;
            // The entryId is used as the group's id, so that settle() can look up the same key in
            // changes.
            const std::string group = r.params["entries"][0]["entryId"].get<std::string>();
            ++replaces[group];
        }
        std::map<std::string, int> open;
        for (const auto& r : all)
            if (r.method == "session/turn/queue/replace" && f.client->connection()->pending.contains(r.id)) {
                ASSERT_LE(++open[r.params["entries"][0]["entryId"].get<std::string>()], 1) << "two replacements";
            }
    }

    // Answers one waiting request the way the server would.
    bool reply_one() {
        // Any open request may be answered next, not only the oldest, so replies overtake one
        // another.
        std::vector<const commands::testing::Request*> waiting;
        for (const auto& r : f.sent())
            if (f.client->connection()->pending.contains(r.id)) waiting.push_back(&r);
        if (waiting.empty()) return false;
        // Copied, because the pointers go into the recorded list, which can grow when the reply is
        // applied and new requests go out.
        const auto r = *waiting[pick(waiting.size())];
        Json result = Json::object();
        if (r.method == "session/turn/enqueue") {
            ServerItem item{"q-" + std::to_string(++next_item), r.params["entries"][0]["entryId"].get<std::string>(),
                            text_of(r.params)};
            result = Json{{"queueItemId", item.id}};
            server.push_back(std::move(item));
        } else if (r.method == "session/turn/queue/replace") {
            ServerItem* item = server_item(r.params["queueItemId"].get<std::string>());
            // A turn start or a removal may have taken the item while the replacement was out; the
            // client then has to treat the group as consumed.
            if (!item) {
                server::types::RpcError e;
                e.code = "not_found";
                e.message = "gone";
                f.client->connection()->pending.complete(
                    r.id, tl::unexpected(server::process::RequestFailure::rpc(std::move(e))));
                f.apply();
                return true;
            }
            item->text = text_of(r.params);
        } else if (r.method == "session/turn/queue/remove") {
            const std::string gone = r.params["queueItemId"].get<std::string>();
            std::erase_if(server, [&](const ServerItem& s) { return s.id == gone; });
        } else if (r.method == "session/turn/queue/steer") {
            result = Json{{"queueItemId", r.params["queueItemId"]}, {"turnId", r.params["expectedTurnId"]}};
        }
        // A preparation falls through to here with an empty object, which makes the client use the
        // raw text.
        f.client->connection()->pending.complete(r.id, server::process::Reply(std::move(result)));
        f.apply();
        return true;
    }

    void submit() {
        requests::enqueue_prompt(f.app, *f.client, "p" + std::to_string(++next_text));
        const QueueItem& added = f.app.queue->items.back();
        // Only a prompt that joined a group calls for a rewrite; one that opens a group is sent by
        // its own enqueue.
        if (added.group != added.id) ++changes[added.group];
    }
    void edit() {
        if (f.app.queue->is_empty() || steering::mutation_in_flight(f.app)) return;
        const QueueItem& target = f.item(pick(f.app.queue->len()));
        // Both uses of target come before the edit, since it refers into items, which the edit may
        // change.
        ++changes[target.group];
        f.app.queue->selected_id = target.id;
        edit::replace_selected(f.app, *f.client, "e" + std::to_string(++next_text));
        f.app.queue->selected_id.reset();
    }
    void remove() {
        if (f.app.queue->is_empty()) return;
        const std::size_t at = pick(f.app.queue->len());
        ++changes[f.item(at).group];
        requests::remove_at(f.app, *f.client, at);
    }
    void turn_start() {
        if (server.empty()) return;
        // The model takes its front item off before the client hears of the turn, so a replacement
        // still out for it will be answered with not_found.
        ServerItem started = server.front();
        server.erase(server.begin());
        f.app.session.current_turn_id = "t-" + started.id;
        turn_started(f.app, *f.client, started.id);
    }
    void sync() {
        // The snapshot mirrors the model's order and gives each item one user entry with one text
        // block, even for a group with several members.
        Json items = Json::array();
        for (const auto& s : server)
            items.push_back(Json{{"id", s.id},
                                 {"entries", {{{"role", "user"}, {"entryId", s.entry_id},
                                               {"content", {{{"type", "text"}, {"text", s.text}}}}}}}});
        snapshot::sync(f.app, Json{{"paused", false}, {"items", std::move(items)}});
    }

    void step() {
        // pick(9) yields 0 to 8: two of nine moves submit, two (7 and 8, through default) reply,
        // and the other five moves get one each.
        switch (pick(9)) {
            case 0:
            case 1: submit(); break;
            case 2: edit(); break;
            case 3: remove(); break;
            case 4: turn_start(); break;
            case 5: sync(); break;
            case 6: steering::steer_pending(f.app, *f.client); break;
            default: reply_one(); break;
        }
        observe();
        std::set<std::string> ids;
        for (const auto& item : f.app.queue->items) ASSERT_TRUE(ids.insert(item.id).second) << "duplicated " << item.id;
    }

    void settle() {
        // A reply can cause new requests, so this runs until none is open. The cap of 1000 turns
        // an endless chain of replacements into a failure instead of a hang.
        for (int i = 0; i < 1000 && reply_one(); ++i) observe();
        ASSERT_FALSE(reply_one()) << "replies never settle";
        for (const auto& item : f.app.queue->items) {
            EXPECT_TRUE(item.sent) << item.id << " '" << item.text << "' was never sent";
            if (item.sent) {
                EXPECT_TRUE(item.queue_item_id) << item.id;
            }
        }
        // Each group's server item holds the members' current texts.
        std::map<std::string, std::string> joined;
        std::map<std::string, std::string> server_of;
        for (const auto& item : f.app.queue->items) {
            // Members p1 and p4 become "p1\n\np4", the form in which a replacement sends them.
            if (joined.contains(item.group)) joined[item.group] += "\n\n";
            joined[item.group] += item.text;
            if (item.queue_item_id) server_of[item.group] = *item.queue_item_id;
        }
        for (const auto& [group, qid] : server_of) {
            const ServerItem* s = server_item(qid);
            // A group whose item the model no longer holds has nothing to compare and is passed
            // over.
            if (s) {
                EXPECT_EQ(s->text, joined[group]) << group;
            }
        }
        // A group with two counted changes may have sent at most three replacements; one that is
        // absent from changes reads as 0 and may have sent one.
        for (const auto& [group, n] : replaces) EXPECT_LE(n, changes[group] + 1) << "replacements of " << group;
    }
};

TEST(QueueProperty, RandomOrdersKeepTheInvariants) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        World w(seed);
        for (int i = 0; i < 60; ++i) {
            w.step();
            // An ASSERT only leaves the function it stands in, so the loop has to look for the
            // failure itself.
            if (::testing::Test::HasFatalFailure()) return;
        }
        w.settle();
        // This also covers EXPECT failures; naming the seed lets the same run be repeated.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed;
            return;
        }
    }
}

}  // namespace
}  // namespace qarv::message_queue
