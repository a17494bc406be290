/*
 * Loads the identity and account records in a background task and brings the result back to the
 * app as an event. Control runs from fetch, which checks that the app is ready and spawns task,
 * through read, which sends both requests, to a queued PostReady event whose contents apply_event
 * puts on the banner and into the app. The task holds its own client pointer, session id and
 * sender and has no reference to App, so the event is its way back to app state.
 */
#include "startup/post_ready.hpp"

#include <fmt/format.h>

#include "commands/event/event.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "utils/greeting_cache.hpp"
#include "event_loop/view.hpp"

namespace qarv::post_ready {

namespace {

using commands::event::AccountReads;
using server::json::Json;
using server::process::Client;
using server::process::Reply;
using server::process::ReplySlot;

// Folds three failures into nullopt: a request that was not sent, a slot that yields no reply, and
// a reply that holds an error. The slot is taken by reference, so the caller must keep it alive
// across the await.
asio::awaitable<std::optional<Json>> answer(tl::expected<ReplySlot, Error>& slot) {
    if (!slot) co_return std::nullopt;
    std::optional<Reply> reply = co_await slot->recv();
    if (!reply || !*reply) co_return std::nullopt;
    co_return std::move(**reply);
}

asio::awaitable<void> task(std::shared_ptr<Client> client, std::string session_id,
                           rt::Sender<commands::event::CommandEvent> tx, rt::InFlight::Guard guard,
                           bool show_greeting) {
    auto reads = co_await read(std::move(client), std::move(session_id));
    std::optional<std::string> text;
    if (show_greeting && reads) {
        text = greeting(*reads);
        // mark_shown runs only when there is a greeting to display, so a failed read or a missing
        // first name does not use up the greeting.
        if (text && !utils::greeting_cache::should_show()) text.reset();
        if (text) utils::greeting_cache::mark_shown();
    }
    commands::event::CommandEvent event;
    // The guard travels inside the event, so the in-flight count entered in fetch also covers the
    // time spent in the queue.
    event.guard = std::move(guard);
    event.payload = commands::event::PostReady{std::move(text), std::move(reads)};
    (void)tx.try_send(std::move(event));  // a full or closed queue drops it, and its count with it
}

}  // namespace

Json field(Json value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end()) return nullptr;
    return *it;
}

asio::awaitable<std::optional<AccountReads>> read(std::shared_ptr<Client> client, std::string session_id) {
    Json params = Json::object();
    params["sessionId"] = std::move(session_id);
    // Both go out before either answer is awaited.
    auto identity_slot = client->send_now("identity/read", params);
    // This is the last use of params, so it may be moved; the send above has to leave it intact.
    auto account_slot = client->send_now("account/read", std::move(params));
    auto identity = co_await answer(identity_slot);
    auto account = co_await answer(account_slot);
    if (!identity || !account) co_return std::nullopt;
    // A reply without the expected member still counts as success: field gives JSON null, which
    // greeting and plan_title treat as no value.
    co_return AccountReads{field(std::move(*identity), "identity"), field(std::move(*account), "account")};
}

void fetch(app::App& app, Client& client, bool show_greeting) {
    if (!app.session.id || !app.commands->sender || !app.executor) return;
    rt::InFlight::Guard guard = app.in_flight.enter();
    // The client must already be owned by a shared_ptr, or shared_from_this throws. The pointer
    // passed on keeps it alive while the replies are awaited.
    rt::spawn(app.executor, task(client.shared_from_this(), *app.session.id, *app.commands->sender, std::move(guard),
                                 show_greeting));
}

void apply_event(app::App& app, std::optional<std::string> text, std::optional<AccountReads> reads) {
    // Failed reads pass no plan title to the banner, yet the account and reads stored earlier in
    // the app stay as they are.
    app.view->banner.set_account(reads ? plan_title(reads->account) : std::nullopt, std::move(text));
    if (reads) {
        // The account is copied out before the next line moves the whole record away.
        app.account = reads->account;
        app.account_reads = std::move(reads);
    }
}

std::optional<std::string> greeting(const AccountReads& reads) {
    // The contains test comes first because operator[] on a const object requires the key to
    // exist.
    const Json* name = reads.identity.is_object() && reads.identity.contains("firstName")
                           ? &reads.identity["firstName"]
                           : nullptr;
    if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;
    return fmt::format("Hello {}, how can I help you?", name->get_ref<const std::string&>());
}

std::optional<std::string> plan_title(const Json& account) {
    if (!account.is_object()) return std::nullopt;
    const auto plan = account.find("plan");
    if (plan == account.end() || !plan->is_object()) return std::nullopt;
    const auto title = plan->find("title");
    if (title == plan->end() || !title->is_string()) return std::nullopt;
    return title->get<std::string>();
}

}  // namespace qarv::post_ready
