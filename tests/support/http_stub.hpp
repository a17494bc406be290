// A small HTTP/1.1 server for tests on 127.0.0.1 (optionally over TLS): each
// route answers a scripted list of replies (status, body, delay; the last one
// repeats) and every request is recorded. One connection at a time, each
// closed after its reply. Never reaches the network.
//
//   HttpStub server;
//   server.on("POST", "/qarv/sign-in", {{.status = 201, .body = R"({"a":1})"}});
//   server.base();          // "http://127.0.0.1:PORT"
//   server.requests();      // what arrived, in order
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qarv::test {

// A loopback port with nothing listening on it.
int closed_port();

class HttpStub {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        std::vector<std::pair<std::string, std::string>> headers;
    };
    struct Seen {
        std::string method;
        std::string target;  // path and query as sent
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    // PEM files of the server's certificate and key; the server speaks TLS.
    struct Tls {
        std::string cert_file;
        std::string key_file;
    };

    explicit HttpStub(std::optional<Tls> tls = std::nullopt);
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    // "http://127.0.0.1:PORT" (https with TLS).
    std::string base() const;
    int port() const { return port_; }
    // Replies for requests whose method and path (without the query) match; an
    // unknown route answers 404 with an empty body.
    void on(const std::string& method, const std::string& path, std::vector<Reply> replies);
    std::vector<Seen> requests() const;

private:
    void serve();
    void handle(int fd);

    struct State;
    std::unique_ptr<State> state_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    bool tls_ = false;
    std::thread thread_;
};

// A self-signed certificate for 127.0.0.1 made with the `openssl` program in
// `dir`; nothing when the program is missing or fails.
std::optional<HttpStub::Tls> make_test_certificate(const std::string& dir);

}  // namespace qarv::test
