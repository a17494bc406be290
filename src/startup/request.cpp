/*
 * Sends one request and, when it throws Error, copies the error out of the handler, adds the
 * method name as context and throws it again.
 */
#include "startup/request.hpp"

#include <optional>

namespace qarv::startup::request {

asio::awaitable<server::json::Json> call(server::process::Client& client, std::string method,
                                         server::json::Json params) {
    std::optional<Error> failure;
    try {
        // The method is passed without a move because the failure path still needs it.
        co_return co_await client.request(method, std::move(params));
    } catch (const Error& e) {
        failure = e;
    }
    failure->context(std::move(method));
    throw *failure;
}

}  // namespace qarv::startup::request
