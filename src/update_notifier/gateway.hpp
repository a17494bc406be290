// The update client's connection settings.
#pragma once

namespace qarv::update_notifier::gateway {

// Whether the update client trusts the system's certificate store besides its own roots.
void configure_tls_trust(bool use_system_store);
bool tls_trusts_system_store();

}  // namespace qarv::update_notifier::gateway
