// The two connector web tools ("connector_web_search.web_search" and
// "connector_web_search.open_url"), made to look like the agent's own web tools.
//
//   header(tool, input, output, succeeded, finished)
//                          the header texts of a connector web call, or nothing
//                          for any other tool
//   output(tool, input, output)
//                          the connector's structured result converted into the
//                          shape of a "web_search" or "web_fetch" output
//   search_sources(object) the sources of a search result, by rank, then position
//   quoted(text)           a search query for a header, single-lined, invisible and
//                          reordering characters dropped, in quotes
//
// Pure; never fails. Data of another shape gives nothing and the caller falls back
// to the generic display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"

namespace qarv::server::connector_web {

using json::Json;

inline constexpr std::string_view kWebSearchTool = "connector_web_search.web_search";
inline constexpr std::string_view kOpenUrlTool = "connector_web_search.open_url";

// The three texts of an effect's header line; any of them may be empty.
struct HeaderTexts {
    std::string verb;
    std::string message;
    std::string suffix;
    bool operator==(const HeaderTexts&) const = default;
};

// One search source, borrowed from the result.
struct Source {
    std::string_view title;
    std::string_view url;
    bool operator==(const Source&) const = default;
};

std::optional<HeaderTexts> header(const std::optional<std::string>& tool_name, const Json* input, const Json* output,
                                  bool succeeded, bool finished);
std::optional<Json> output(const std::optional<std::string>& tool_name, const Json* input, const Json& output);
std::optional<std::vector<Source>> search_sources(const Json& object);
std::string quoted(std::string_view text);

}  // namespace qarv::server::connector_web
