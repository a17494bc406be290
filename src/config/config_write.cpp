/*
 * Builds settings operations, sends them as one request and reduces a failed request or a refused
 * edit to a single error text. The write coroutine awaits the reply and then passes it through
 * mutation_error, because an edit can be refused in a reply that arrived normally.
 */
#include "config/config_write.hpp"

#include "common/error.hpp"
#include "server/process.hpp"
#include "server/screen_request.hpp"

namespace qarv::config_write {

Json set_op(std::string_view path, Json value) {
    Json op = Json::object();
    op["op"] = "set";
    op["path"] = std::string(path);
    op["value"] = std::move(value);
    op["targetLayer"] = nullptr;
    return op;
}

asio::awaitable<tl::expected<Json, std::string>> write(std::shared_ptr<server::process::Client> client,
                                                       std::string session_id, std::vector<Json> ops,
                                                       std::string reason) {
    Json params = Json::object();
    params["sessionId"] = std::move(session_id);
    Json list = Json::array();
    // The operations are moved out one by one and keep the caller's order.
    for (auto& op : ops) list.push_back(std::move(op));
    params["ops"] = std::move(list);
    params["reason"] = std::move(reason);
    params["reloadRuntime"] = false;
    Json reply;
    try {
        reply = co_await server::screen_request::request(*client, "config/write", std::move(params));
    } catch (const Error& e) {
        // The outermost text only: the app-server's code and message are its cause.
        co_return tl::unexpected(e.message());
    }
    if (auto refused = mutation_error(reply)) co_return tl::unexpected(std::move(*refused));
    co_return reply;
}

std::optional<std::string> mutation_error(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    // A true "rejected" wins: "failures" is then not read at all.
    if (auto it = reply.find("rejected"); it != reply.end() && it->is_boolean() && it->get<bool>())
        return "Invalid configuration edit";
    auto failures = reply.find("failures");
    if (failures == reply.end() || !failures->is_array()) return std::nullopt;
    std::string joined;
    // Kept apart from joined because an empty failure string still counts as a refusal. For
    // example, ["a", 3, "b"] gives "a; b", while a list without strings gives nothing.
    bool any = false;
    for (const auto& f : *failures) {
        if (!f.is_string()) continue;
        if (any) joined += "; ";
        joined += f.get_ref<const std::string&>();
        any = true;
    }
    if (!any) return std::nullopt;
    return joined;
}

}  // namespace qarv::config_write
