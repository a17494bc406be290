// The log sink every layer may write to: a level, a target (the module path of
// the call site, such as "qarv_rs::server::reader"), a short lower-case message
// and named fields.
//
//   log::write(log::Level::Warn, "qarv_rs::server::reader", "bad frame", {{"len", n}});
//
// Records go to the one process-wide pipeline that observability/logging.hpp
// installs (the file layer and the crash-report layer); before it is installed
// they are dropped. Field values that carry secrets are redacted by the
// pipeline, whatever their name. Depends on nothing but the standard library,
// so the base layers can log.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace qarv::log {


enum class Level { Trace, Debug, Info, Warn, Error };

// A text value written quoted with escapes.
struct Quoted {
    std::string text;
};
// A value written as it displays, unquoted.
struct Display {
    std::string text;
};

struct Field {
    using Value = std::variant<Quoted, Display, std::int64_t, std::uint64_t, double, bool>;

    Field(std::string_view n, std::string_view v) : name(n), value(Quoted{std::string(v)}) {}
    Field(std::string_view n, const std::string& v) : name(n), value(Quoted{v}) {}
    Field(std::string_view n, const char* v) : name(n), value(Quoted{std::string(v)}) {}
    Field(std::string_view n, Display v) : name(n), value(std::move(v)) {}
    Field(std::string_view n, bool v) : name(n), value(v) {}
    Field(std::string_view n, double v) : name(n), value(v) {}
    template <typename I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    Field(std::string_view n, I v) : name(n) {
        if constexpr (std::is_signed_v<I>)
            value = static_cast<std::int64_t>(v);
        else
            value = static_cast<std::uint64_t>(v);
    }

    std::string_view name;
    Value value;
};

// Emits one record. Cheap when the record is filtered out.
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// True when a record of this level and target would reach the file.
bool enabled(Level level, std::string_view target);

// The pipeline behind `write` and `enabled`; installed once by the logging set-up.
struct Sink {
    void (*dispatch)(Level, std::string_view, std::string_view, std::span<const Field>);
    bool (*enabled)(Level, std::string_view) noexcept;
};
void set_sink(const Sink* sink) noexcept;
// The installed pipeline, or null.
const Sink* current_sink() noexcept;

}  // namespace qarv::log
