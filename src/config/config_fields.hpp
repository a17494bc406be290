// The settings values read for the settings screen ("config/read" results),
// delivered to the event loop as one Loaded event.
#pragma once

#include "server/json.hpp"

namespace qarv::config_fields {

struct Loaded {
    server::json::Json fields;  // the read's result
};

}  // namespace qarv::config_fields
