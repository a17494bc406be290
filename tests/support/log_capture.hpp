// The log records written while it lives, for the tests that check what was
// logged. One at a time: the pipeline installed before it comes back after it.
//
//   qarv::test::LogCapture log;
//   ...
//   log.messages(log::Level::Warn, "app_server");      // {"first line", ...}
//   log.has(log::Level::Warn, "late reply dropped method=m");   // a line starting so
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/log.hpp"

namespace qarv::test {

class LogCapture {
public:
    struct Record {
        log::Level level;
        std::string target;
        std::string message;
        // The message, then " name=value" for each field (texts as they are).
        std::string line;
    };

    LogCapture() : previous_(log::current_sink()) {
        std::lock_guard lock(mutex());
        store().clear();
        log::set_sink(&kSink);
    }
    ~LogCapture() { log::set_sink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const {
        std::lock_guard lock(mutex());
        return store();
    }
    // The messages of one level (and target), in order.
    std::vector<std::string> messages(log::Level level, std::optional<std::string_view> target = std::nullopt) const {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.level == level && (!target || r.target == *target)) out.push_back(r.message);
        return out;
    }
    bool has(log::Level level, std::string_view line_start) const {
        for (const auto& r : records())
            if (r.level == level && std::string_view(r.line).starts_with(line_start)) return true;
        return false;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Record>& store() {
        static std::vector<Record> records;
        return records;
    }
    static void dispatch(log::Level level, std::string_view target, std::string_view message,
                         std::span<const log::Field> fields) {
        Record r{level, std::string(target), std::string(message), std::string(message)};
        for (const auto& f : fields) {
            r.line += " " + std::string(f.name) + "=";
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, log::Quoted> || std::is_same_v<T, log::Display>)
                        r.line += v.text;
                    else if constexpr (std::is_same_v<T, bool>)
                        r.line += v ? "true" : "false";
                    else
                        r.line += std::to_string(v);
                },
                f.value);
        }
        std::lock_guard lock(mutex());
        store().push_back(std::move(r));
    }
    static bool enabled(log::Level, std::string_view) noexcept { return true; }
    static constexpr log::Sink kSink{&dispatch, &enabled};
    const log::Sink* previous_;
};

}  // namespace qarv::test
