#include "update_notifier/check.hpp"

#include <asio/post.hpp>

#include "observability/log.hpp"

namespace qarv::update_notifier::check {

void spawn_background(const asio::any_io_executor& ex) {
    asio::post(ex, [] {
        observability::log(observability::Level::Debug, "qarv_rs::update_notifier", "update check not available", {});
    });
}

}  // namespace qarv::update_notifier::check
