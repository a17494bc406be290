// History entries for the benchmarks.
#pragma once

#include <string>

#include "server/json.hpp"

namespace qarv::bench {

// A message entry with one text part.
inline server::json::Json message(const std::string& id, const std::string& role, const std::string& text,
                                  const char* status) {
    return server::json::Json{{"id", id},
                              {"type", "message"},
                              {"role", role},
                              {"generationStatus", status},
                              {"content", server::json::Json::array({{{"type", "text"}, {"text", text}}})}};
}

}  // namespace qarv::bench
