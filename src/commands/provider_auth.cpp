#include "commands/provider_auth.hpp"

#include <vector>

#include <fmt/format.h>

#include "commands/event/event.hpp"
#include "commands/simple.hpp"
#include "common/utf8.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"

namespace qarv::commands::provider_auth {

namespace {

using server::json::Json;

// The UTF-8 characters of `text`, each as its bytes.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 1;
        while (i + n < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[i + n]))) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

bool is_control(std::string_view c) {
    const auto b0 = static_cast<unsigned char>(c[0]);
    if (c.size() == 1) return b0 < 0x20 || b0 == 0x7f;
    // U+0080..U+009F are C2 80..C2 9F.
    return c.size() == 2 && b0 == 0xc2 && static_cast<unsigned char>(c[1]) <= 0x9f;
}

std::string text_member(const Json& auth, const char* key) {
    if (!auth.is_object()) return "";
    auto it = auth.find(key);
    return it != auth.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string literal(std::string_view text) {
    const std::string valid = utf8::to_valid(text);
    auto chars = characters(valid);
    for (auto& c : chars)
        if (is_control(c)) c = " ";
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string_view c = chars[i];
        if (c.size() == 1 && std::string_view("!#&*.:<>[\\]_`").find(c[0]) != std::string_view::npos) {
            out += '\\';
        } else if (c == "~") {
            const bool before = i > 0 && chars[i - 1] == "~";
            const bool after = i + 1 < chars.size() && chars[i + 1] == "~";
            if (before || after) out += '\\';
        }
        out += c;
    }
    return out;
}

std::string render_provider_auth_section(const Json& auth) {
    std::string out = "## Model & Provider\n\n";
    out += fmt::format("- **Model**: {}\n", literal(text_member(auth, "modelDisplayName")));
    out += fmt::format("- **Provider**: {}\n", literal(text_member(auth, "providerName")));
    if (auth.is_object() && auth.contains("apiBase") && auth.at("apiBase").is_string())
        out += fmt::format("- **API base**: {}", literal(auth.at("apiBase").get<std::string>()));
    else
        out += "- **API base**: Invalid API URL";
    return out;
}

std::string attach(std::string text, const Json& reply) {
    if (reply.is_object() && reply.contains("auth")) return text + "\n" + render_provider_auth_section(reply.at("auth"));
    return text;
}

void status(app::App& app, server::process::Client& client) {
    std::string text = simple::status_text(app);
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) {
        simple::add_text(app, text);
        return;
    }
    if (!app.executor) return;
    rt::spawn(app.executor, [](std::shared_ptr<server::process::Client> c, event::Dispatch task,
                               std::string stats) -> asio::awaitable<void> {
        std::string shown = stats;
        try {
            Json params = Json{{"sessionId", task.session_id}};
            Json reply = co_await c->request("providerAuth/read", std::move(params));
            shown = attach(std::move(stats), reply);
        } catch (const std::exception& e) {
            const auto* error = dynamic_cast<const Error*>(&e);
            observability::log(observability::Level::Warn, "qarv_rs::commands::provider_auth",
                               "provider auth status read failed", {{"error", error ? error->full() : e.what()}});
        }
        // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
        event::CommandEvent ev{std::move(task.guard), event::Result{shown}};
        co_await event::deliver(std::move(task.sender), std::move(ev));
    }(client.shared_from_this(), std::move(*d), std::move(text)));
}

}  // namespace qarv::commands::provider_auth
