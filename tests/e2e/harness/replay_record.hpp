// Reading qarv-replay's record of the lines qarv sent (QARV_REPLAY_RECORD).
//
//   auto answers = qarv::test::sent_params(record, "callback/result");
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qarv::test {

// The params of every recorded request or notification of `method`, in order.
inline std::vector<nlohmann::ordered_json> sent_params(const std::filesystem::path& record, std::string_view method) {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::ordered_json::parse(line, nullptr, false);
        if (j.is_object() && j.value("method", "") == method) out.push_back(j["params"]);
    }
    return out;
}

}  // namespace qarv::test
