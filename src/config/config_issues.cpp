/*
 * Raises warning toasts from two arrays of a runtime value, the issues first and then the
 * validation warnings. An array that is absent or of another type is skipped without affecting the
 * other.
 */
#include "config/config_issues.hpp"

#include <string>
#include <string_view>

#include "event_loop/app.hpp"
#include "startup/reads.hpp"

namespace qarv::config_issues {

namespace {

using server::json::Json;

constexpr std::uint64_t kIssueToastSeconds = 10;

const Json* array_at(const Json& value, std::string_view pointer) {
    const Json* found = startup::reads::value_at(value, pointer);
    return found != nullptr && found->is_array() ? found : nullptr;
}

// The object check is needed because elements of the issues array may be of any type.
std::string string_member(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void show_config_issues(app::App& app, const Json& runtime) {
    if (const Json* issues = array_at(runtime, "/runtime/issues")) {
        // No issue is skipped: a missing "file" or "message" just leaves its side of the line
        // break empty.
        for (const auto& issue : *issues)
            app.show_toast(string_member(issue, "file") + "\n" + string_member(issue, "message"),
                           app::ToastLevel::Warning, kIssueToastSeconds);
    }
    if (const Json* warnings = array_at(runtime, "/runtime/config/validationWarnings")) {
        for (const auto& warning : *warnings)
            if (warning.is_string())
                app.show_toast(warning.get<std::string>(), app::ToastLevel::Warning, kIssueToastSeconds);
    }
}

}  // namespace qarv::config_issues
