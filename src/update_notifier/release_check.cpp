/*
 * Decides whether a cached answer may replace a new query: get_update_if_available requires both a
 * fresh stamp and a matching install source.
 */
#include "update_notifier/release_check.hpp"

namespace qarv::update_notifier::release_check {

bool is_cache_fresh(const cache::UpdateCache& record, std::int64_t now) {
    // A record exactly 86400 seconds old is stale, while one stamped exactly 86400 seconds ahead
    // is still fresh.
    return record.stored_at_timestamp > now - kFreshFor && record.stored_at_timestamp <= now + kFreshFor;
}

std::optional<std::string> entry_answer_source(const cache::UpdateCache& record) {
    if (!record.attributed()) return std::nullopt;
    return record.source;
}

bool entry_source_trusted(const cache::UpdateCache& record, gateway::UpdateSource current) {
    if (auto answered = entry_answer_source(record)) return *answered == gateway::as_str(current);
    return current == gateway::UpdateSource::PyPI;
}

std::string describe_gateway_error(const gateway::UpdateGatewayError& error) { return error.text(); }

}  // namespace qarv::update_notifier::release_check
