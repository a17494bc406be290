/*
 * Turns a typed prompt into what the queue requests carry. The enqueue and replace tasks first
 * await prepare, which has the server process the text and images, and then pass its result to
 * entry to build the turn entry. request is separate from that path: it converts exceptions into
 * an error value, so callers need no try block.
 */
#include "message_queue/prompt.hpp"

#include "composer/image_placeholders.hpp"
#include "observability/log.hpp"
#include "server/process.hpp"

namespace qarv::message_queue::prompt {

namespace {
constexpr std::string_view kTarget = "qarv_rs::message_queue::prompt";
}

asio::awaitable<tl::expected<PreparedPrompt, std::string>> prepare(std::shared_ptr<server::process::Client> client,
                                                                   std::string session_id, std::string text,
                                                                   std::vector<ImageAttachment> images) {
    // The expanded text is what the server sees and what both result paths below are built from;
    // the original is kept for the comparison at the end.
    const std::string expanded = image_placeholders::expand(text, images);
    server::json::Json params = server::json::Json::object();
    params["sessionId"] = session_id;
    params["message"] = expanded;
    params["titleContent"] = nullptr;
    auto reply = co_await client->request_err("workspace/prompt/prepare", std::move(params));
    PreparedPrompt prepared;
    if (reply) {
        prepared = PreparedPrompt::from_response(*reply, expanded);
    } else if (reply.error().is_invalid_params()) {
        // Only rejected params end the preparation; the prompt is then not sent at all.
        co_return tl::unexpected(server::process::RequestError("workspace/prompt/prepare", reply.error()).full());
    } else {
        observability::log(observability::Level::Warn, kTarget, "prompt preparation unavailable; using raw text",
                           {{"error", reply.error().text()}});
        prepared = PreparedPrompt::from_text(expanded);
    }
    // Undoes the expansion in the result, whether it came from the reply or the raw text. When
    // expanding changed nothing, there is nothing to put back.
    if (expanded != text) image_placeholders::collapse(prepared, text, images);
    co_return prepared;
}

server::types::TurnInputEntry entry(const std::string& entry_id, const PreparedPrompt& prepared,
                                    const std::string& text, const collapsed_pastes::CollapsedPastes& pastes) {
    server::types::TurnInputEntry out;
    // The display data is computed from the prepared text when there is one, but the content
    // blocks are always built from the caller's text.
    const std::string& source = prepared.prompt_text ? *prepared.prompt_text : text;
    if (auto display = pastes.display(source)) out.annotations["qarv.userDisplayContent"] = std::move(*display);
    out.content = prepared.content_blocks(text);
    out.entry_id = entry_id;
    out.role = "user";
    return out;
}

asio::awaitable<tl::expected<server::json::Json, std::string>> request(std::shared_ptr<server::process::Client> client,
                                                                       std::string method, server::json::Json params) {
    // Error is caught ahead of std::exception because its full() gives the causes too, where
    // what() is the best the second handler has.
    try {
        co_return co_await client->request(method, std::move(params));
    } catch (const Error& e) {
        observability::log(observability::Level::Warn, kTarget, "queue command failed",
                           {{"error", e.full()}, {"method", method}});
        co_return tl::unexpected(e.full());
    } catch (const std::exception& e) {
        observability::log(observability::Level::Warn, kTarget, "queue command failed",
                           {{"error", e.what()}, {"method", method}});
        co_return tl::unexpected(std::string(e.what()));
    }
}

}  // namespace qarv::message_queue::prompt
