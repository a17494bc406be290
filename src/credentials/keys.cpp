/*
 * Answers from the environment alone whether a default key or an active model is set.
 */
#include "credentials/keys.hpp"

namespace qarv::credentials {

bool default_key_present(const EnvLookup& env) {
    auto non_empty = [&](const char* name) {
        auto value = env(name);
        return value && !value->empty();
    };
    return non_empty(kDefaultKeyVar) || non_empty("QARV_ACTIVE_MODEL");
}

}  // namespace qarv::credentials
