// The general error: a message with a chain of context strings, outermost first.
//
// Code that adds context catches, calls `context`, and rethrows; each JSON-RPC
// call adds its method name this way. `message()` is the outermost text, which is
// what the process entry prints ("Error: {message}"); `chain()` holds every level
// for the log.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace qarv {

class Error : public std::exception {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }
    Error(std::string message, std::string cause) {
        chain_.push_back(std::move(message));
        chain_.push_back(std::move(cause));
    }

    // Wraps this error in an outer context message.
    Error& context(std::string outer) {
        chain_.insert(chain_.begin(), std::move(outer));
        return *this;
    }

    const std::string& message() const noexcept { return chain_.front(); }
    const std::vector<std::string>& chain() const noexcept { return chain_; }
    // "outer: inner: innermost", for logs.
    std::string full() const {
        std::string out;
        for (const auto& part : chain_) {
            if (!out.empty()) out += ": ";
            out += part;
        }
        return out;
    }
    const char* what() const noexcept override { return chain_.front().c_str(); }

    // Set by the code that wrote the error to the log where it arose, with its
    // whole chain, so that the process entry does not record it a second time.
    Error& mark_recorded() noexcept {
        recorded_ = true;
        return *this;
    }
    bool recorded() const noexcept { return recorded_; }

private:
    std::vector<std::string> chain_;
    bool recorded_ = false;
};

// Runs `fn`; any failure leaves it as an Error with `outer` as its outermost message.
template <typename Fn>
decltype(auto) with_context(std::string outer, Fn&& fn) {
    try {
        return std::forward<Fn>(fn)();
    } catch (Error& e) {
        e.context(std::move(outer));
        throw;
    } catch (const std::exception& e) {
        throw Error(std::move(outer), e.what());
    }
}

}  // namespace qarv
