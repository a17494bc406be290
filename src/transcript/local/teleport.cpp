/*
 * Writes the teleport's entries as JSON in the app-server's shape. The prompt goes through
 * add_message; the status entry is built here because it also carries a generation status. The
 * later calls patch that entry by its id, so add_teleport_status has to run before
 * set_teleport_status or settle_teleport can have an effect.
 */
#include "transcript/local/teleport.hpp"

#include <string>

#include "transcript/local.hpp"

namespace qarv::transcript::local::teleport {

namespace {

Json one_text_block(std::string_view text) {
    Json block(Json::value_t::object);
    block["type"] = "text";
    block["text"] = std::string(text);
    Json content(Json::value_t::array);
    content.push_back(std::move(block));
    return content;
}

}  // namespace

void add_teleport_prompt(Transcript& t, std::string_view id, std::string_view prompt) {
    add_message(t, id, "teleport_user", prompt);
}

void add_teleport_status(Transcript& t, std::string_view id) {
    Json entry(Json::value_t::object);
    entry["id"] = std::string(id);
    entry["type"] = "message";
    entry["role"] = "teleport_status";
    entry["content"] = one_text_block("Teleporting...");
    entry["generationStatus"] = "in_progress";
    entry["local"] = true;
    Json params(Json::value_t::object);
    params["entry"] = std::move(entry);
    t.add(std::move(params));
}

void set_teleport_status(Transcript& t, std::string_view id, std::string_view text) {
    // The whole content array is replaced, so each progress text takes the place of the one
    // before.
    t.patch_local(id, [&](Json& raw) { raw["content"] = one_text_block(text); });
}

void settle_teleport(Transcript& t, std::string_view id, std::optional<std::string_view> url) {
    t.patch_local(id, [&](Json& raw) {
        // Presence alone decides: a URL that is present but empty still gives "teleport_complete",
        // with an empty text.
        raw["role"] = url ? "teleport_complete" : "teleport_status";
        raw["content"] = one_text_block(url ? *url : std::string_view("Teleport cancelled"));
        raw["generationStatus"] = "completed";
    });
}

}  // namespace qarv::transcript::local::teleport
