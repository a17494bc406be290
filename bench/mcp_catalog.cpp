// Decoding the MCP catalogue: 1,000 sources with 20 tools each, the size the
// screen decodes on every runtime update while it is open (target: under 5 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "server/proto_mcp.hpp"

namespace {

using namespace qarv::server;

// Builds the reply as a JSON tree that the benchmark decodes into typed state. The remainders vary
// the fields independently, so the decoder meets mixed values: source 35 is a connector that needs
// authorization and has a display name, while source 2 is a connected server with an empty one.
json::Json catalogue(int sources, int tools) {
    json::Json list = json::Json::array();
    for (int s = 0; s < sources; ++s) {
        json::Json tool_list = json::Json::array();
        // Every third tool is disabled, starting with the first: 7 of 20.
        for (int t = 0; t < tools; ++t)
            tool_list.push_back({{"name", "tool_" + std::to_string(t)},
                                 {"description", "Does thing number " + std::to_string(t) + " on the server"},
                                 {"enabled", t % 3 != 0}});
        list.push_back({{"name", "server-" + std::to_string(s)},
                        {"displayName", s % 2 ? "Server " + std::to_string(s) : ""},
                        {"kind", s % 5 ? "server" : "connector"},
                        {"transport", "streamable-http"},
                        {"status", s % 7 ? "connected" : "needs_auth"},
                        {"tools", std::move(tool_list)}});
    }
    return {{"sources", std::move(list)}, {"discoveryErrors", {{"server-3", "timed out"}}}};
}

void BM_DecodeCatalogue(benchmark::State& state) {
    // Built before the loop, so only decoding 20,000 tools and freeing the decoded result are
    // timed.
    const json::Json value = catalogue(static_cast<int>(state.range(0)), 20);
    for (auto _ : state) {
        auto decoded = record::decode<proto_mcp::MCPState>(value);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeCatalogue)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
