/*
 * Serves scripted replies from one background thread that accepts, answers and closes a connection
 * before it takes the next. The constructor listens and then starts serve(), which passes each
 * accepted socket to handle() for reading, recording, choosing a reply and writing it. The test's
 * thread sets routes through on() and copies the record through requests(), sharing State with the
 * server thread under its mutex. A byte in the stop pipe ends the accept loop and cuts a delayed
 * reply short; the destructor writes it and joins the thread before it releases anything.
 */
#include "support/http_stub.hpp"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace qarv::test {

// Binding to port 0 makes the kernel pick a free port, which getsockname() then reports. The
// socket never listens and is closed before the number is returned.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The mutex guards the routes, the counts and the record. `ctx` is used without it: it is set
// before the thread starts and freed after the join.
struct HttpStub::State {
    mutable std::mutex mutex;
    std::map<std::string, std::vector<Reply>> routes;
    // How many requests each "METHOD path" key has answered; it doubles as the index of the next
    // reply.
    std::map<std::string, std::size_t> served;
    std::vector<Seen> seen;
    SSL_CTX* ctx = nullptr;
};

namespace {

// Reads or writes through TLS when a session is given.
struct Conn {
    int fd;
    SSL* ssl = nullptr;
    long read(char* buf, std::size_t n) { return ssl ? SSL_read(ssl, buf, static_cast<int>(n)) : ::read(fd, buf, n); }
    void write(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            long n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                         : ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

HttpStub::HttpStub(std::optional<Tls> tls) : state_(std::make_unique<State>()) {
    if (tls) {
        state_->ctx = SSL_CTX_new(TLS_server_method());
        if (!state_->ctx || SSL_CTX_use_certificate_chain_file(state_->ctx, tls->cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(state_->ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("test TLS set-up failed");
        tls_ = true;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test server cannot listen");
    port_ = ntohs(addr.sin_port);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Started last, because serve() uses the listening socket, the pipe and the TLS context at
    // once.
    thread_ = std::thread([this] { serve(); });
}

HttpStub::~HttpStub() {
    // The byte is never read, so the pipe stays readable for both a delay in handle() and the loop
    // in serve().
    char one = 1;
    (void)!::write(stop_pipe_[1], &one, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    if (state_->ctx) SSL_CTX_free(state_->ctx);
}

std::string HttpStub::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpStub::on(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->routes[method + " " + path] = std::move(replies);
    // Without the reset a route set again would start its new list at the old count.
    state_->served[method + " " + path] = 0;
}

std::vector<HttpStub::Seen> HttpStub::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

void HttpStub::serve() {
    // A client that gave up (a time-out test) must not kill the test with
    // SIGPIPE when the stub answers late: a write then just fails.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before the listener, so waiting connections do not put off the stop.
        if (fds[1].revents) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handle(fd);
        ::close(fd);
    }
}

void HttpStub::handle(int fd) {
    Conn conn{fd};
    if (state_->ctx) {
        conn.ssl = SSL_new(state_->ctx);
        // The session does not own the socket: SSL_free() leaves it open and serve() closes it.
        SSL_set_fd(conn.ssl, fd);
        if (SSL_accept(conn.ssl) != 1) {
            SSL_free(conn.ssl);
            return;
        }
    }
    std::string data;
    std::size_t header_end = std::string::npos;
    char buf[4096];
    auto fill = [&] {
        pollfd p{fd, POLLIN, 0};
        // Bytes already decrypted inside the session do not make the socket readable, so poll() is
        // skipped while some are pending; otherwise it could wait 5 seconds for data it already
        // has.
        if (!(conn.ssl && SSL_pending(conn.ssl) > 0) && ::poll(&p, 1, 5000) <= 0) return false;
        long n = conn.read(buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) break;
    if (header_end != std::string::npos) {
        Seen seen;
        const std::string head = data.substr(0, header_end);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        seen.method = request_line.substr(0, sp1);
        // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so this takes 10 - 3 - 1 = 6
        // characters from 4: "/a?x=1".
        seen.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            const std::string line = head.substr(pos, end - pos);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                seen.headers[lower(line.substr(0, colon))] = value;
            }
            pos = end + 2;
        }
        std::size_t length = 0;
        if (auto it = seen.headers.find("content-length"); it != seen.headers.end())
            length = std::strtoul(it->second.c_str(), nullptr, 10);
        // The header search matched 4 bytes, so the subtraction cannot wrap. When the client stops
        // early, the part that arrived is still recorded and answered.
        while (data.size() - header_end - 4 < length)
            if (!fill()) break;
        seen.body = data.substr(header_end + 4, length);

        Reply reply{404, ""};
        const std::string key = seen.method + " " + seen.target.substr(0, seen.target.find('?'));
        {
            std::lock_guard lock(state_->mutex);
            // Recorded before the reply goes out, so a client that has its answer finds the
            // request in requests().
            state_->seen.push_back(seen);
            auto it = state_->routes.find(key);
            if (it != state_->routes.end() && !it->second.empty()) {
                std::size_t& n = state_->served[key];
                // With two replies, counts 0, 1, 2 and 3 give indexes 0, 1, 1 and 1. The emptiness
                // check above keeps size() - 1 from wrapping.
                reply = it->second[std::min(n, it->second.size() - 1)];
                ++n;
            }
        }
        if (reply.delay.count() > 0) {
            // Waits, but gives up at once when the server stops or the client goes away.
            pollfd p[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, POLLRDHUP, 0}};
            ::poll(p, 2, static_cast<int>(reply.delay.count()));
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\nContent-Length: " +
                          std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        out += "\r\n" + reply.body;
        conn.write(out);
    }
    if (conn.ssl) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
    }
}

// The key is written without a passphrase, so the stub can load it unattended; the certificate
// names the IP address because base() uses that as host.
std::optional<HttpStub::Tls> make_test_certificate(const std::string& dir) {
    HttpStub::Tls tls{dir + "/cert.pem", dir + "/key.pem"};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:TRUE -keyout '" +
        tls.key_file + "' -out '" + tls.cert_file + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return tls;
}

}  // namespace qarv::test
