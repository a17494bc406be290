/*
 * Turns web search results and fetched page text, held as JSON, into lines for display. Text
 * members are looked up by type, cleaned of unwanted output and split; a member that is missing or
 * not a string is skipped rather than reported. A search result is built in two stages: query,
 * answer and heading become plain lines first, then each source that yields a label is appended as
 * a bullet, with a link if its URL scheme passes the check. There is no shared state, so calls can
 * come in any order.
 */
#include "server/web_output.hpp"

#include "common/clean.hpp"
#include "common/text.hpp"

namespace qarv::server::web_output {

namespace {

using effect_output::BodyLine;
using clean::clean_output;

// The pointer refers into the JSON value itself, so it is valid only while that object lives
// unchanged.
const std::string* text_member(const Json& object, std::string_view key) {
    const Json* m = json::member(object, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// Only the first argument is lowered, so the second must already be lower case: "HTTP" matches
// "http", but not the other way round.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

std::string label_of(const std::string& text) { return text::single_line(clean_output(text)); }

}  // namespace

std::vector<std::string> yield_text(std::string_view text) {
    while (text.starts_with('\n')) text.remove_prefix(1);
    while (text.ends_with('\n')) text.remove_suffix(1);
    // Only line feeds were trimmed, so spaces and indentation at either end reach the cleaning
    // step.
    return effect_output::text_lines(clean_output(text));
}

std::vector<std::string> trimmed_text(const Json& value, std::string_view member) {
    if (!value.is_object()) return {};
    const std::string* text = text_member(value, member);
    if (!text) return {};
    return yield_text(*text);
}

bool is_safe_url(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    return ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https");
}

std::optional<std::pair<std::string, std::string>> source_label_url(const Json& source) {
    if (!source.is_object()) return std::nullopt;
    const std::string* url = text_member(source, "url");
    std::string label;
    if (const std::string* title = text_member(source, "title")) label = label_of(*title);
    // A title that is empty once cleaned counts as no title, so the URL becomes the label.
    if (label.empty() && url) label = label_of(*url);
    if (label.empty()) return std::nullopt;
    return std::pair{std::move(label), url ? *url : std::string()};
}

std::vector<BodyLine> web_search_lines(const Json& value) {
    if (!value.is_object()) return {};
    std::vector<std::string> texts;
    if (const std::string* query = text_member(value, "query")) {
        for (auto& l : effect_output::text_lines(clean_output("query: " + *query))) texts.push_back(std::move(l));
    }
    if (const std::string* answer = text_member(value, "answer"); answer && !answer->empty()) {
        // The prefix is joined before trimming, so line feeds at the end of the answer go but
        // those at its start stay.
        for (auto& l : yield_text("answer: " + *answer)) texts.push_back(std::move(l));
    }
    const Json* sources = json::member(value, "sources");
    const bool listed = sources && sources->is_array() && !sources->empty();
    if (listed) {
        if (!texts.empty()) texts.emplace_back();
        // The heading depends on the array size, so sources skipped below for want of a label
        // still count.
        if (sources->size() > 1) texts.emplace_back("Sources:");
    }
    auto lines = effect_output::plain_lines(std::move(texts));
    if (!listed) return lines;
    for (const auto& source : *sources) {
        auto labelled = source_label_url(source);
        if (!labelled) continue;
        auto& [label, url] = *labelled;
        std::optional<std::string> link;
        if (is_safe_url(url)) link = std::move(url);
        lines.push_back(BodyLine{std::move(label), std::move(link), "  • "});
    }
    return lines;
}

}  // namespace qarv::server::web_output
