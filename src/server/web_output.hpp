// Web results as body lines: the search result with its bulleted, clickable
// source list, and the trimmed text of a fetched page.
//
//   web_search_lines(v)          "query: ..", "answer: ..", "Sources:" and one
//                                "  • " line per source, linked when safe
//   trimmed_text(v, member)      yield_text of a text member
//   yield_text(text)             line feeds trimmed at both ends, cleaned, split
//   is_safe_url(url)             the scheme is http or https (any case)
//   source_label_url(source)     (label, url) of one source, or nothing
//
// Pure; never fails. Data of another shape gives no lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/effect_output.hpp"
#include "server/json.hpp"

namespace qarv::server::web_output {

using json::Json;

std::vector<effect_output::BodyLine> web_search_lines(const Json& value);
std::vector<std::string> trimmed_text(const Json& value, std::string_view member);
std::vector<std::string> yield_text(std::string_view text);
bool is_safe_url(std::string_view url);
std::optional<std::pair<std::string, std::string>> source_label_url(const Json& source);

}  // namespace qarv::server::web_output
