// headless::run on the real app-server client.
#include <memory>
#include <optional>

#include <asio/this_coro.hpp>

#include "entry/headless/headless.hpp"
#include "observability/log.hpp"
#include "server/process.hpp"
#include "server/signal.hpp"

namespace qarv::headless {

namespace {

// Adapts the process client to the Connection interface that run_connected takes. It shares
// ownership of the client but only borrows the receiver of notifications, so that receiver must
// outlive it.
class ClientConnection final : public Connection {
public:
    ClientConnection(std::shared_ptr<server::process::Client> client,
                     rt::Receiver<server::process::Notification>& notifications)
        : client_(std::move(client)), notifications_(notifications) {}

    asio::awaitable<Json> request(std::string method, Json params) override {
        co_return co_await client_->request(std::move(method), std::move(params));
    }
    void notify(std::string method, Json params) override {
        // The client hands a failed send back as a value; it is thrown here because the
        // interface's notify returns nothing that could carry it.
        auto sent = client_->notify(std::move(method), std::move(params));
        if (!sent) throw sent.error();
    }
    asio::awaitable<std::optional<Notification>> next_notification() override {
        co_return co_await notifications_.recv();
    }
    void set_active_session(std::optional<std::string> session_id) override {
        client_->set_active_session(std::move(session_id));
    }

private:
    std::shared_ptr<server::process::Client> client_;
    rt::Receiver<server::process::Notification>& notifications_;
};

}  // namespace

// Yields what run_connected yields, unchanged. Failures to install the handlers or to spawn leave
// as exceptions, each under its own context text.
asio::awaitable<std::optional<int>> run(headless_options::HeadlessOptions options, std::string workdir,
                                        server::process::Launch launch) {
    // The prompt itself stays out of the log.
    observability::log(observability::Level::Info, "qarv_rs::headless", "USER",
                       {{"len", static_cast<std::uint64_t>(options.prompt.size())}});
    auto ex = co_await asio::this_coro::executor;
    // Comes before the spawn, so that a failure here leaves no child process to clean up.
    auto shutdown = with_context("install signal handlers", [&] { return server::signal::install(ex); });
    // Captures shutdown by reference, which holds because the coroutine frame keeps it alive until
    // run_connected has been awaited.
    ShutdownWait wait_shutdown = [&shutdown]() { return shutdown.wait_signal(); };
    // Spawning completes without waiting, so a signal is seen by the first race after it.
    auto spawned = with_context("spawn app-server", [&] { return server::process::Client::spawn(ex, launch); });
    spawned.client->set_deny_callbacks(true);
    // The connection refers to spawned.notifications, so spawned has to stay in this scope,
    // unmoved, for the whole of run_connected.
    ClientConnection conn(spawned.client, spawned.notifications);
    std::optional<std::string> cwd = std::move(workdir);
    // Leaving this scope drops the child handle, which kills the app-server's process group.
    std::optional<int> signal = co_await run_connected(conn, std::move(options), std::move(cwd), wait_shutdown);
    co_return signal;
}

}  // namespace qarv::headless
