/*
 * Turns a trust status reply into one line of warning text, giving up with nothing as soon as a
 * field it needs is absent or of the wrong type.
 */
#include "entry/headless/headless_trust.hpp"

#include <algorithm>
#include <vector>

namespace qarv::headless_trust {

using server::json::Json;
using server::json::member;

std::optional<std::string> warning_from(const Json& response) {
    const Json* status = member(response, "status");
    if (status == nullptr || !status->is_string() || status->get_ref<const std::string&>() != "untrusted")
        return std::nullopt;
    const Json* details = member(response, "details");
    if (details == nullptr) return std::nullopt;
    const Json* cwd = member(*details, "cwd");
    if (cwd == nullptr || !cwd->is_string()) return std::nullopt;

    std::vector<std::string> files;
    for (const char* list : {"detectedFiles", "repoDetectedFiles"}) {
        const Json* items = member(*details, list);
        if (items == nullptr || !items->is_array()) continue;
        for (const Json& item : *items) {
            // An entry that is not a string is passed over; the rest of its list still counts.
            if (!item.is_string()) continue;
            const auto& name = item.get_ref<const std::string&>();
            // The linear search keeps the order of first appearance, which a set would lose: lists
            // [a, b] and [b, c] give "a, b, c".
            if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
        }
    }
    // Reached with nothing when both lists are absent, empty or without strings; there is then no
    // configuration to warn about.
    if (files.empty()) return std::nullopt;
    std::string joined;
    for (const auto& name : files) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return "Warning: " + cwd->get_ref<const std::string&>() + " is not trusted; project configuration (" + joined +
           ") will be ignored. Re-run with --trust to trust this folder temporarily.";
}

}  // namespace qarv::headless_trust
