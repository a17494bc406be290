// The identity and account reads made after the session is ready and by
// /whoami, in a header of its own so that the application state can hold them
// without the command events.
//
//   commands::event::AccountReads reads{identity, account};   // null members: not read
#pragma once

#include "server/json.hpp"

namespace qarv::commands::event {

// The two reads ("identity/read", "account/read"); null until read.
struct AccountReads {
    server::json::Json identity;  // the "identity" member of the identity read, or null
    server::json::Json account;   // the "account" member of the account read, or null
    bool operator==(const AccountReads&) const = default;
};

}  // namespace qarv::commands::event
