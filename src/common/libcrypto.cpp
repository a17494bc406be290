/*
 * Loads the libcrypto function table once and keeps the outcome, success or failure alike.
 */
#include "common/libcrypto.hpp"

namespace qarv::libcrypto {

const lazy_library::Loaded<Api>& api() {
    static const auto loaded = lazy_library::load<Api>(
        kSoname, [](lazy_library::Symbols& symbols, Api& table) { QARV_LIBCRYPTO_API(QARV_LAZY_SYMBOL) });
    return loaded;
}

}  // namespace qarv::libcrypto
