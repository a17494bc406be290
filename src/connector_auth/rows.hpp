// The connector sign-in panel's content, evaluated on every draw and every
// key or mouse action: the action list, the detail spans and the help spans.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "connector_auth/connector_auth.hpp"
#include "mcp/mcp_oauth.hpp"

namespace qarv::connector_auth::rows {

using Action = mcp_oauth::Action;
// One piece of text and whether it is emphasized.
using Span = std::pair<std::string, bool>;

struct Note {
    std::string text;
};
struct Blank {};
struct ActionRow {
    std::string prefix;
    std::string key;  // emphasized
    std::string suffix;
    Action action;
};
struct Row {
    std::variant<Note, Blank, ActionRow> item;
    bool selectable() const { return std::holds_alternative<ActionRow>(item); }
};

std::vector<Row> rows(const ConnectorAuthApp& auth);
std::vector<Span> detail(const ConnectorAuthApp& auth);
std::vector<Span> help_text(const ConnectorAuthApp& auth);

}  // namespace qarv::connector_auth::rows
