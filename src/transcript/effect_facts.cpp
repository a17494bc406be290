/*
 * Reads facts about one tool call out of its stored JSON. Two small helpers do the typed lookups
 * and turn an unsuitable member into a null pointer or an empty optional, which the other
 * functions pass along without a separate error path. Returned views point into the JSON or at
 * string literals, so the object must outlive them and stay unchanged while they are used.
 */
#include "transcript/effect_facts.hpp"

#include "common/text.hpp"
#include "utils/clean.hpp"

namespace qarv::transcript::effect_facts {

namespace {

constexpr std::string_view kWebSearchTool = "connector_web_search.web_search";
constexpr std::string_view kOpenUrlTool = "connector_web_search.open_url";

const Json* object_member(const Json& obj, std::string_view key) {
    const Json* m = server::json::member(obj, key);
    return m && m->is_object() ? m : nullptr;
}

std::optional<std::string_view> text_member(const Json* obj, std::string_view key) {
    if (!obj) return std::nullopt;
    const Json* m = server::json::member(*obj, key);
    if (!m || !m->is_string()) return std::nullopt;
    // get_ref gives a reference to the stored string; a string fetched by value would die here and
    // leave the view dangling.
    return std::string_view(m->get_ref<const std::string&>());
}

// A display object in the state wins even when it lacks the member the caller wants; the detail
// display is used only when the state has none.
const Json* speaking_display(const Json& raw) {
    if (const Json* state = object_member(raw, "state")) {
        if (const Json* d = object_member(*state, "display")) return d;
    }
    if (const Json* detail = object_member(raw, "detail")) return object_member(*detail, "display");
    return nullptr;
}

}  // namespace

std::optional<std::string_view> tool_name(const Json& raw) { return text_member(object_member(raw, "detail"), "toolName"); }

std::optional<std::string_view> sent_kind(const Json& raw) { return text_member(object_member(raw, "detail"), "kind"); }

std::optional<std::string_view> kind(const Json& raw) {
    if (!object_member(raw, "detail")) return std::nullopt;
    auto name = tool_name(raw);
    // An empty optional is unequal to every value, so a call without a tool name falls through to
    // the sent kind.
    if (name == kWebSearchTool) return "web_search";
    if (name == kOpenUrlTool) return "web_fetch";
    return sent_kind(raw);
}

std::optional<std::string_view> status(const Json& raw) { return text_member(object_member(raw, "state"), "status"); }

bool is_terminal(std::string_view s) {
    return s == "failed" || s == "skipped" || s == "completed" || s == "cancelled";
}

bool succeeded(const Json& raw) {
    const Json* display = speaking_display(raw);
    // Only a boolean false counts as failure: no display, no "success" member or "success": "no"
    // all give true.
    if (!display) return true;
    const Json* success = server::json::member(*display, "success");
    return !(success && success->is_boolean() && !success->get<bool>());
}

bool is_subagent(const Json& raw) {
    if (kind(raw) == "subagent") return true;
    auto name = tool_name(raw);
    return name && name->starts_with("subagent.");
}

// A call without a kind is collapsible too, since an empty optional differs from the literal.
bool is_collapsible(const Json& raw) { return kind(raw) != "user_question"; }

bool has_body(const Json& raw) {
    const Json* state = object_member(raw, "state");
    auto s = status(raw);
    if (!state || !s) return false;
    if (*s == "failed" || *s == "skipped" || *s == "cancelled") return true;
    if (*s != "completed") return false;
    const Json* output = server::json::member(*state, "output");
    // An empty string or object counts as output here; only "outputText" below is tested for
    // blankness.
    if (output && !output->is_null()) return true;
    if (auto text = text_member(state, "outputText")) {
        // Cleaned before trimming, so text that clean_output reduces to whitespace gives no body.
        if (!text::trim(utils::clean::clean_output(*text)).empty()) return true;
    }
    if (const Json* display = object_member(*state, "display")) {
        const Json* warnings = server::json::member(*display, "warnings");
        if (warnings && warnings->is_array() && !warnings->empty()) return true;
    }
    return false;
}

std::optional<std::string_view> status_text(const Json& raw) {
    auto name = tool_name(raw);
    if (name == kWebSearchTool) return "Searching the web";
    if (name == kOpenUrlTool) return "Fetching URL";
    const Json* detail = object_member(raw, "detail");
    return text_member(detail ? object_member(*detail, "display") : nullptr, "statusText");
}

}  // namespace qarv::transcript::effect_facts
