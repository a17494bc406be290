// One app-server request of the start-up whose failure names the step: the error of
// Client::request ("{method} failed", then its cause) with the method name around it.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "server/json.hpp"
#include "server/process.hpp"

namespace qarv::startup::request {

// The request's result; throws qarv::Error "{method}: {method} failed: {cause}".
asio::awaitable<server::json::Json> call(server::process::Client& client, std::string method,
                                         server::json::Json params);

}  // namespace qarv::startup::request
