// Starting a browser sign-in attempt as a task on the runtime and the handle
// the wizard keeps for it.
//
//   SignInHandle h = browser_sign_in::spawn(ex, console_url, api_url, rewrite, system_trust);
//   while (auto event = co_await h.recv()) { ... }   // nothing once the stream has ended
//   h.abort();                                        // before a retry, or when the step is left
//
// Dropping a handle without abort lets the task run to its end; its events are
// discarded.
#pragma once

#include <optional>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "credentials/auth/sign_in_flow.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"

namespace qarv::credentials::auth {

class SignInHandle {
public:
    SignInHandle(rt::Receiver<SignInEvent> events, rt::TaskHandle task)
        : events_(std::move(events)), abort_(std::move(task)) {}

    asio::awaitable<std::optional<SignInEvent>> recv() { return events_.recv(); }
    // The event stream itself, for a select arm.
    rt::Receiver<SignInEvent>& events() { return events_; }
    void abort() { abort_.abort(); }
    bool is_finished() const { return abort_.is_finished(); }

private:
    rt::Receiver<SignInEvent> events_;
    rt::TaskHandle abort_;
};

namespace browser_sign_in {

SignInHandle spawn(const asio::any_io_executor& ex, std::string_view base_url, std::string_view api_base_url,
                   bool allow_origin_rewrite, bool use_system_trust_store,
                   sign_in_flow::FlowDeps deps = sign_in_flow::default_deps());

}  // namespace browser_sign_in
}  // namespace qarv::credentials::auth
