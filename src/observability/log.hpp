// Structured logging: a level, a target (the module path of the call site, such
// as "qarv_rs::server::reader"), a short lower-case message and named fields.
//
//   using namespace qarv::observability;
//   log(Level::Warn, "qarv_rs::server::reader", "bad frame", {{"len", n}, {"err", text}});
//
// Records go through one process-wide pipeline (see logging.hpp): the file layer
// with its threshold and the crash-report layer. Field values that carry secrets
// are redacted by the pipeline, whatever their name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace qarv::observability {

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
void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

// True when a record of this level and target would reach the file.
bool enabled(Level level, std::string_view target);

}  // namespace qarv::observability
