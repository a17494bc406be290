#include "observability/sentry.hpp"

#include <cerrno>
#include <system_error>

#include "observability/log.hpp"

namespace qarv::observability::sentry {

std::optional<std::string> env_dsn(const EnvLookup& env) {
    auto dsn = env("SENTRY_DSN");
    if (!dsn || dsn->empty()) return std::nullopt;
    return dsn;
}

void init_pre_ready(const Tags& tags, const EnvLookup& env) {
    if (!env_dsn(env)) return;
    std::string entrypoint;
    if (auto it = tags.find("entrypoint"); it != tags.end()) entrypoint = it->second;
    // The DSN itself is a credential: it is never logged.
    log(Level::Debug, "qarv_rs::observability::sentry", "crash reporting requested but not available in this build",
        {{"entrypoint", entrypoint}});
}

void init_sentry(bool enabled, const Tags& tags) {
    std::string entrypoint;
    if (auto it = tags.find("entrypoint"); it != tags.end()) entrypoint = it->second;
    log(Level::Debug, "qarv_rs::observability::sentry", "crash reporting not available in this build",
        {{"enabled", enabled}, {"entrypoint", entrypoint}});
}

void flush() {}

namespace {

bool environmental_code(const std::error_code& code) {
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    const int value = code.value();
    return value == EPIPE || value == ENOSPC || value == EIO;
}

}  // namespace

bool is_environmental(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    // Walk the nesting chain: std::throw_with_nested keeps the causes inside.
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const std::system_error& e) {
            if (environmental_code(e.code())) return true;
            current = nullptr;
            if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) current = nested->nested_ptr();
        } catch (const std::exception& e) {
            current = nullptr;
            if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) current = nested->nested_ptr();
        } catch (...) {
            current = nullptr;
        }
    }
    return false;
}

}  // namespace qarv::observability::sentry
