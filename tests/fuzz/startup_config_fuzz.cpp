// Arbitrary text as `ui_startup_config.json`, and as a "runtime/read" result to
// build one from. A configuration that decodes, or that a reading builds, is
// written as a text that decodes to the same configuration and is written
// the same again.
#include <cstdint>
#include <string>

#include "server/json.hpp"
#include "support.hpp"
#include "utils/startup_cache.hpp"

namespace {

using qarv::fuzz::require;
namespace startup_cache = qarv::utils::startup_cache;

void startup_config_fuzz_round_trip(const startup_cache::StartupConfig& config) {
    const std::string text = startup_cache::serialize(config);
    const auto again = startup_cache::decode_file(text);
    require(again.has_value() && *again == config && startup_cache::serialize(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qarv::fuzz::text_of(data, size);
    if (auto config = startup_cache::decode_file(text)) {
        startup_config_fuzz_round_trip(*config);
        (void)startup_cache::release_prefix(config->server_version);
    } else {
        require(!config.error().empty());
    }
    if (auto reading = qarv::server::json::parse(text)) {
        if (auto built = startup_cache::StartupConfig::from_runtime_at("2.26.0", *reading, 1'700'000'000)) {
            startup_config_fuzz_round_trip(*built);
        }
    }
    return 0;
}
