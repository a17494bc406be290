// The prompt operations shared by the enqueue and replace tasks: preparation
// through "workspace/prompt/prepare", the queued entry that carries a prompt,
// and the small request wrapper of the resume and remove tasks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "composer/collapsed_pastes.hpp"
#include "server/images.hpp"
#include "server/json.hpp"
#include "server/types.hpp"

namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue::prompt {

using server::images::ImageAttachment;
using server::images::PreparedPrompt;

// Labels of file images expanded to @-mentions for the app-server, put back in
// the result. Rejected params fail (the failure text with its causes); any
// other failure falls back to the raw text.
asio::awaitable<tl::expected<PreparedPrompt, std::string>> prepare(std::shared_ptr<server::process::Client> client,
                                                                   std::string session_id, std::string text,
                                                                   std::vector<ImageAttachment> images);

// {annotations, content, entryId, role: "user"}; the annotations carry the
// display metadata of collapsed pastes when the text holds any.
server::types::TurnInputEntry entry(const std::string& entry_id, const PreparedPrompt& prepared,
                                    const std::string& text, const collapsed_pastes::CollapsedPastes& pastes);

// Sends one request; a failure is logged ("queue command failed") and its text
// with causes returned.
asio::awaitable<tl::expected<server::json::Json, std::string>> request(std::shared_ptr<server::process::Client> client,
                                                                       std::string method, server::json::Json params);

}  // namespace qarv::message_queue::prompt
