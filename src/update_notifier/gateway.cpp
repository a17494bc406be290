#include "update_notifier/gateway.hpp"

#include <atomic>

namespace qarv::update_notifier::gateway {

namespace {
std::atomic<bool> g_system_store{false};
}

void configure_tls_trust(bool use_system_store) { g_system_store = use_system_store; }

bool tls_trusts_system_store() { return g_system_store; }

}  // namespace qarv::update_notifier::gateway
