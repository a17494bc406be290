/*
 * Keeps the process's credentials in one mutex-guarded list, ordered by length, and cuts them out
 * of text on request. An atomic flag tells whether the list holds anything, so redaction takes no
 * lock while it is empty.
 */
#include "common/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace qarv::secrets {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_values;  // longest first
std::atomic<bool> g_any{false};

}  // namespace

void remember(std::string_view value) {
    if (value.size() < kMinLength) return;
    std::lock_guard lock(g_mutex);
    if (std::find(g_values.begin(), g_values.end(), value) != g_values.end()) return;
    // The first shorter value marks the place, which keeps the list longest first; equal lengths
    // stay in order of arrival.
    const auto at = std::find_if(g_values.begin(), g_values.end(),
                                 [&](const std::string& v) { return v.size() < value.size(); });
    g_values.emplace(at, value);
    g_any.store(true);
}

void forget_all() {
    std::lock_guard lock(g_mutex);
    g_values.clear();
    g_any.store(false);
}

std::string redact(std::string_view text, std::string_view replacement) {
    std::string out(text);
    if (!g_any.load()) return out;
    std::lock_guard lock(g_mutex);
    // The search resumes after the inserted replacement, so a replacement that contains the value
    // cannot loop for ever.
    for (const std::string& value : g_values) {
        for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + replacement.size()))
            out.replace(at, value.size(), replacement);
    }
    return out;
}

}  // namespace qarv::secrets
