// Runs a coroutine to its end on an io_context, for the runtime tests. The
// context stops when the coroutine ends, even if other tasks keep waiting.
#pragma once

#include <asio.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tl/expected.hpp>

#include "rt/channel.hpp"

namespace qarv::rt::testing {

template <typename T>
T run_on(asio::io_context& ctx, asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
        ctx.stop();
    });
    ctx.run();
    ctx.restart();
    if (error) std::rethrow_exception(error);
    if (!result) throw std::logic_error("the task never finished");
    return std::move(*result);
}

inline void run_on(asio::io_context& ctx, asio::awaitable<void> task) {
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) {
        error = e;
        done = true;
        ctx.stop();
    });
    ctx.run();
    ctx.restart();
    if (error) std::rethrow_exception(error);
    if (!done) throw std::logic_error("the task never finished");
}

// Short texts for the outcomes of channel-like operations, so that a case can
// compare a whole trace of steps at once.
inline std::string show(const tl::expected<void, SendError<int>>& r) {
    if (r) return "ok";
    return std::string(r.error().kind == SendErrorKind::Full ? "full(" : "closed(") +
           std::to_string(r.error().value) + ")";
}
inline std::string show(const tl::expected<void, int>& r) {
    return r ? "ok" : "back(" + std::to_string(r.error()) + ")";
}
inline std::string show(const tl::expected<int, RecvError>& r) {
    if (r) return std::to_string(*r);
    return r.error() == RecvError::Empty ? "empty" : "closed";
}
inline std::string show(const std::optional<int>& r) {
    return r ? std::to_string(*r) : "end";
}
inline std::string show(bool b) {
    return b ? "true" : "false";
}
inline std::string show(int v) {
    return std::to_string(v);
}

// One row of a behaviour table: a scenario that returns the trace of its steps.
struct TraceCase {
    const char* name;
    std::function<asio::awaitable<std::string>(asio::io_context&)> scenario;
    const char* expected;
};

// Runs the row's scenario on a fresh loop and returns its trace.
inline std::string run_case(const TraceCase& c) {
    asio::io_context ctx;
    return run_on(ctx, c.scenario(ctx));
}

// Cases of the behaviour tables print as their name.
template <typename C>
requires requires(const C& c) {
    c.name;
}
void PrintTo(const C& c, std::ostream* os) {
    *os << c.name;
}

// Steps are recorded one per statement: the order of operands within one
// expression is unspecified.
struct Trace {
    std::string text;
    template <typename R>
    void operator<<(const R& r) {
        if (!text.empty()) text += ' ';
        text += show(r);
    }
    void note(const std::string& word) {
        if (!text.empty()) text += ' ';
        text += word;
    }
};

}  // namespace qarv::rt::testing
