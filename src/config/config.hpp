// The settings screen's state and the arrival of its loaded fields.
#pragma once

#include "config/config_fields.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::config {

struct ConfigScreen {
    bool open = false;
    bool waiting_for_fields = false;  // opened, fields not read yet
};

// The screen is not built yet: the fields end the wait and are dropped.
void apply_loaded(app::App& app, config_fields::Loaded loaded);

}  // namespace qarv::config
