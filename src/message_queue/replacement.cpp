/*
 * Rewrites one group's server queue item from a snapshot of its members. replace_group runs its
 * checks, claims the group through begin_replace, copies everything into a ReplaceJob and spawns
 * replace_task. The task prepares each member, joins the texts into one entry, sends it through
 * replace_request and delivers a Replaced event. It never touches App, so the queue may change
 * while it runs; the revision it carries back is the one begin_replace gave.
 */
#include "message_queue/replacement.hpp"

#include <utility>
#include <vector>

#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "message_queue/composer_link.hpp"
#include "rt/deliver.hpp"
#include "message_queue/images.hpp"
#include "message_queue/prompt.hpp"
#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "message_queue/events.hpp"

namespace qarv::message_queue::replacement {

namespace {

constexpr std::string_view kTarget = "qarv_rs::message_queue::replacement";
constexpr std::string_view kMethod = "session/turn/queue/replace";

using events::ReplaceOutcome;
using server::images::ImageAttachment;
using server::images::PreparedPrompt;

struct Member {
    std::string id;
    std::string text;
    std::vector<ImageAttachment> images;
    bool sent = false;
};

// Holds all the task needs by value or shared ownership, since the queue's items may be edited or
// removed before the task ends.
struct ReplaceJob {
    std::shared_ptr<server::process::Client> client;
    std::vector<Member> members;
    std::string session_id;
    std::string queue_item_id;
    std::string group;
    collapsed_pastes::CollapsedPastes pastes;
    std::vector<std::pair<std::string, bool>> announce;  // id, ever_sent
    rt::InFlight::Guard guard;
    std::uint64_t revision = 0;
    std::optional<rt::Sender<events::QueueEvent>> sender;
};

// Lists the members the server holds in some version after this attempt. With A sent before and B
// new, Accepted gives A and B, while NotFound or Failed gives only A.
std::vector<std::string> sent_ids_of(const ReplaceJob& job, ReplaceOutcome outcome) {
    std::vector<std::string> out;
    for (const auto& [id, ever_sent] : job.announce)
        if (ever_sent || outcome == ReplaceOutcome::Accepted) out.push_back(id);
    return out;
}

// Reaches the delivery at the end on failure too: the outcome is then Failed and no members are
// reported.
asio::awaitable<void> replace_task(ReplaceJob job) {
    struct Prepared {
        // Points into job.members, which lives in the coroutine's frame and must not be changed
        // while these pointers are in use.
        const Member* member;
        PreparedPrompt prompt;
    };
    std::vector<Prepared> prepared;
    ReplaceOutcome outcome = ReplaceOutcome::Failed;
    std::vector<events::ReplacedMember> reported;
    bool failed = false;
    for (const auto& m : job.members) {
        auto p = co_await prompt::prepare(job.client, job.session_id, m.text, m.images);
        if (!p) {
            observability::log(observability::Level::Warn, kTarget, "queued prompt preparation failed",
                               {{"error", p.error()}});
            // One member that can't be prepared stops the whole replacement, because sending the
            // rest would drop that member's text from the shared item.
            failed = true;
            break;
        }
        images::merge_edit_images(p->images, m.images, m.text);
        prepared.push_back(Prepared{&m, std::move(*p)});
    }
    if (!failed) {
        std::string combined;
        std::vector<ImageAttachment> all_images;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            const Prepared& p = prepared[i];
            // A blank line separates members but does not lead or trail: "one" and "two" become
            // "one", an empty line, "two".
            if (i > 0) combined += "\n\n";
            combined += p.prompt.prompt_text ? *p.prompt.prompt_text : p.member->text;
            all_images.insert(all_images.end(), p.prompt.images.begin(), p.prompt.images.end());
        }
        // from_text sees only the joined text, so the images collected from all members are set
        // afterwards, in member order.
        PreparedPrompt whole = PreparedPrompt::from_text(combined);
        whole.images = std::move(all_images);
        // Reports only members that were unsent when the snapshot was taken, each with its own
        // text, images and mentions instead of the joined ones.
        for (const auto& p : prepared)
            if (!p.member->sent)
                reported.push_back({p.member->id, p.member->text, p.prompt.images, p.prompt.mentions});
        server::types::TurnQueueReplaceParams params;
        // Each replacement gets a fresh key, while the entry keeps the group key as its id.
        params.idempotency_key = message_id::make();
        params.session_id = job.session_id;
        params.queue_item_id = job.queue_item_id;
        params.entries.push_back(prompt::entry(job.group, whole, combined, job.pastes));
        std::string method(kMethod);
        outcome = co_await replace_request(job.client, std::move(method), std::move(params));
    }
    // Built after the request because sent_ids_of depends on the outcome. The guard moves into the
    // event, so the task stays counted until that event is gone.
    events::Replaced replaced{job.group, std::move(reported), sent_ids_of(job, outcome), job.revision, outcome};
    events::QueueEvent event{std::move(job.guard), std::move(replaced)};
    co_await rt::deliver(std::move(event), job.sender);
}

}  // namespace

asio::awaitable<ReplaceOutcome> replace_request(std::shared_ptr<server::process::Client> client, std::string method,
                                                server::types::TurnQueueReplaceParams params) {
    server::json::Json body;
    try {
        body = server::types::encode(params);
    } catch (const std::exception&) {
        // Params that can't be encoded count as a failed replacement, and no request is made.
        co_return ReplaceOutcome::Failed;
    }
    auto reply = co_await client->request_err(method, std::move(body));
    if (reply) co_return ReplaceOutcome::Accepted;
    // Tested before the log call, so a queue item the server doesn't know leaves no warning.
    if (reply.error().is_not_found()) co_return ReplaceOutcome::NotFound;
    observability::log(observability::Level::Warn, kTarget, "queue command failed",
                       {{"error", server::process::RequestError(method, reply.error()).full()}, {"method", method}});
    co_return ReplaceOutcome::Failed;
}

void replace_group(app::App& app, server::process::Client& client, const std::string& group) {
    if (!app.session.id || !app.executor) return;
    auto& q = *app.queue;
    auto first = q.first_of(group);
    // The server id is read from the group's first member only, so that member must have it even
    // when a later one does.
    if (!first || !q.items[*first].queue_item_id) return;
    const std::string queue_item_id = *q.items[*first].queue_item_id;
    // Comes after the other checks: once the group is claimed, nothing below returns early, so a
    // task always follows to report the result.
    auto revision = q.begin_replace(group);
    if (!revision) return;
    ReplaceJob job;
    for (const auto& item : q.items) {
        if (item.group != group) continue;
        job.members.push_back({item.id, item.text, composer_link::attach_pasted(app, item.text, item.images), item.sent});
        job.announce.emplace_back(item.id, item.ever_sent);
    }
    job.session_id = *app.session.id;
    job.queue_item_id = queue_item_id;
    job.group = group;
    job.pastes = composer_link::collapsed_pastes(app);
    job.revision = *revision;
    job.sender = q.sender;
    // Entered before the spawn, so the work is counted from here and not from the task's first
    // step.
    job.guard = app.in_flight.enter();
    job.client = client.shared_from_this();
    rt::spawn(app.executor, replace_task(std::move(job)));
}

}  // namespace qarv::message_queue::replacement
