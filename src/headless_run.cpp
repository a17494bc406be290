// headless::run until the app-server client is part of the build.
#include "headless.hpp"

namespace qarv::headless {

asio::awaitable<std::optional<int>> run(cli::HeadlessOptions, std::string, server::process::Launch) {
    throw Error("spawn app-server", "the app-server client is not available yet");
    co_return std::nullopt;
}

}  // namespace qarv::headless
