#include "startup/post_ready.hpp"

namespace qarv::post_ready {

std::optional<std::string> plan_title(const server::json::Json& account) {
    if (!account.is_object()) return std::nullopt;
    auto plan = account.find("plan");
    if (plan == account.end() || !plan->is_object()) return std::nullopt;
    auto title = plan->find("title");
    if (title == plan->end() || !title->is_string()) return std::nullopt;
    return title->get<std::string>();
}

void fetch(app::App&, server::process::Client&, bool) {}

}  // namespace qarv::post_ready
