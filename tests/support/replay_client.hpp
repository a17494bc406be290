// Drives a real Client against qarv-replay: writes a fixture, spawns the replay server
// with it, runs coroutines on the test's own loop and reads back what it received.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/process.hpp"
#include "support/scratch.hpp"

namespace qarv::server::process::testing {

using json::Json;

class ReplayClientTest : public ::testing::Test {
protected:
    std::filesystem::path record_path() const { return dir.path() / "record.jsonl"; }

    // Starts qarv-replay with `fixture` (its record file set to record_path()).
    Client::Spawned start(Json fixture) {
        fixture["record"] = record_path().string();
        const auto path = dir.write("fixture.json", fixture.dump());
        return start_launch(Launch{QARV_REPLAY_BIN, {path.string()}, std::nullopt});
    }
    Client::Spawned start_launch(const Launch& launch) { return Client::spawn(io.get_executor(), launch); }

    // Runs `task` until it ends; the loop stops then, whatever else is still waiting.
    template <typename T>
    T run(asio::awaitable<T> task) {
        std::optional<T> result;
        std::exception_ptr error;
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
            error = e;
            if (!e) result.emplace(std::move(value));
            io.stop();
        });
        io.restart();
        io.run_for(std::chrono::seconds(30));
        if (error) std::rethrow_exception(error);
        if (!result) throw std::runtime_error("task did not finish");
        return std::move(*result);
    }

    // Every line the replay server received, in order.
    std::vector<std::string> recorded() const {
        std::ifstream in(record_path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Notifications up to and including "__server_disconnected", methods only.
    static asio::awaitable<std::vector<Notification>> until_disconnected(rt::Receiver<Notification>& rx) {
        std::vector<Notification> seen;
        for (;;) {
            auto n = co_await rx.recv();
            if (!n) break;
            seen.push_back(std::move(*n));
            if (seen.back().method == kServerDisconnected) break;
        }
        co_return seen;
    }

    static std::string methods(const std::vector<Notification>& notes) {
        std::string out;
        for (const auto& n : notes) out += (out.empty() ? "" : " ") + n.method;
        return out;
    }

    asio::io_context io;
    qarv::test::ScratchDir dir;
};

// A fixture whose start script plays `actions`.
inline Json on_start(Json actions) {
    return Json{{"events", Json::array({Json{{"on", "start"}, {"actions", std::move(actions)}}})}};
}

}  // namespace qarv::server::process::testing
