/*
 * Fills the model picker from a runtime value, maps its rows to models and applies the outcomes of
 * configuration tasks. Row 0 stands for the default model, and the model at index i of options
 * sits on row i + 1; the row functions here all rely on that shift. The list is rebuilt by
 * apply_runtime, while open and navigate only move the highlight and scroll state within it.
 */
#include "config/model_picker.hpp"

#include <algorithm>

#include "commands/event/event.hpp"
#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "startup/reads.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"

namespace qarv::model_picker {

using server::json::Json;

namespace {

// How long a failed configuration write's toast stays.
constexpr std::uint64_t kFailedToastSeconds = 5;

// The pointer refers to the string inside object, so it is valid only while that object lives
// unchanged.
const std::string* string_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::size_t option_count(const ModelPicker& picker) { return picker.options.size() + 1; }

std::optional<std::size_t> model_index(const ModelPicker& picker, const std::string& alias) {
    const auto& o = picker.options;
    const auto it = std::find_if(o.begin(), o.end(), [&](const ModelOption& m) { return m.alias == alias; });
    if (it == o.end()) return std::nullopt;
    return static_cast<std::size_t>(it - o.begin());
}

std::size_t current_index(const ModelPicker& picker) {
    // Without a pin the default row is current, whatever the active alias says. A pinned model at
    // index 2 gives row 3, and a pinned alias missing from the list falls back to row 0.
    if (!picker.pinned) return 0;
    const auto index = model_index(picker, picker.active_alias);
    return index ? *index + 1 : 0;
}

bool is_current(const ModelPicker& picker, std::size_t row) {
    if (row == 0) return !picker.pinned;
    if (!picker.pinned) return false;
    // Unlike current_index, this has no fallback: a pinned alias missing from the list marks no
    // row, not even row 0.
    const auto index = model_index(picker, picker.active_alias);
    return index && *index + 1 == row;
}

std::string selected_alias(const ModelPicker& picker) {
    const std::size_t row = picker.selected;
    // The upper check matters because apply_runtime can shorten the list without touching
    // selected. Such a row gives the same empty text as the default row.
    if (row == 0 || row > picker.options.size()) return {};
    return picker.options[row - 1].alias;
}

std::optional<ModelOption> read_model(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const std::string* alias = string_member(element, "alias");
    // A model can't be listed without an alias, whereas a missing display name is replaced by the
    // alias.
    if (alias == nullptr) return std::nullopt;
    const std::string* name = string_member(element, "displayName");
    return ModelOption{*alias, name != nullptr ? *name : *alias};
}

std::string default_display_name(const Json& config) {
    if (!config.is_object()) return {};
    const std::string* named = string_member(config, "defaultModelAlias");
    const std::string alias = named != nullptr ? *named : std::string();
    if (const auto models = config.find("models"); models != config.end() && models->is_array()) {
        for (const Json& m : *models) {
            if (!m.is_object()) continue;
            const std::string* a = string_member(m, "alias");
            if (a == nullptr || *a != alias) continue;
            if (const std::string* name = string_member(m, "displayName")) return *name;
            // The first model with the alias decides. If it has no display name, the search ends
            // and the alias itself is returned.
            break;
        }
    }
    return alias;
}

void apply_event(app::App& app, Event event) {
    std::visit(
        [&app](auto& outcome) {
            using T = std::decay_t<decltype(outcome)>;
            // A failure changes no runtime state. The other two outcomes share one path, and only
            // a reload also adds a status line to the transcript.
            if constexpr (std::is_same_v<T, Failed>) {
                app.show_toast(std::move(outcome.toast), app::ToastLevel::Error, kFailedToastSeconds);
            } else {
                event_handler::apply_runtime_value(app, outcome.value);
                if constexpr (std::is_same_v<T, Reloaded>)
                    transcript::local::add_status(app.view->transcript, message_id::make(),
                                                  commands::event::kReloadedMessage);
            }
        },
        event.outcome);
    // Runs for every outcome, and only after it has been applied.
    app.commit_finished(event.guard);
}

void apply_runtime(app::App& app, const Json& runtime) {
    const Json* config = startup::reads::value_at(runtime, "/runtime/config");
    // Without a configuration in the value the picker keeps its previous contents.
    if (config == nullptr) return;
    auto& p = *app.model_picker;
    // The old list goes first, so a configuration without a "models" array leaves only the default
    // row.
    p.options.clear();
    if (config->is_object()) {
        if (const auto models = config->find("models"); models != config->end() && models->is_array())
            for (const Json& m : *models)
                if (auto option = read_model(m)) p.options.push_back(std::move(*option));
    }
    p.active_alias = startup::reads::str_at(*config, "/activeModel/alias", "");
    const Json* pinned = config->is_object() ? startup::reads::value_at(*config, "/activeModelPinned") : nullptr;
    // Only a real boolean true pins; an absent or mistyped member counts as not pinned.
    p.pinned = pinned != nullptr && pinned->is_boolean() && pinned->get<bool>();
    p.default_label = default_display_name(*config);
}

void open(app::App& app, server::process::Client&) {
    auto& p = *app.model_picker;
    // Worked out anew at each opening, so a highlight left by an earlier visit or a rebuilt list
    // doesn't carry over.
    p.selected = current_index(p);
    p.scroll = 0;
    p.manual_scroll = false;
    p.open = true;
}

void navigate(ModelPicker& picker, bool down) {
    picker.manual_scroll = false;
    if (down) {
        // The limit is the list's size and not one less, because of the default row: three models
        // give rows 0 to 3.
        picker.selected = std::min(picker.selected + 1, picker.options.size());
    } else if (picker.selected > 0) {
        --picker.selected;
    }
}

// The highlight is left where it is, since open sets it again.
void cancel(ModelPicker& picker) { picker.open = false; }

}  // namespace qarv::model_picker
