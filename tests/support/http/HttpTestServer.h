#pragma once

#include "tests/support/http/TestCertificates.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kstest {

// An HTTP/1.1 server inside the test process, on 127.0.0.1 and a port the system picks. One
// request per connection, each on a thread of its own; stop() (or the destructor) ends every
// connection, a hanging one included, and joins the threads.
//
// Built-in routes (a handler set with setHandler comes first and may decline with false):
//   /status/<code>       that status, body "status <code>"; "?nophrase" leaves the reason out
//   /echo                body: the method, one "name: value" line per request header, an empty
//                        line, then the request body
//   /cookie?set=<text>   a Set-Cookie field per "set" (URL-decoded); body: the Cookie header
//   /headers?<n>=<v>&... one response field per query pair (URL-decoded), body "headers"
//   /delay/<ms>          waits, then 200 "delayed"
//   /bytes/<n>           n bytes 'a'..'z' repeated
//   /disconnect          closes the connection without an answer
//   /hang                holds the connection until stop()
//   /files/<path>        the file below the folder set with setRoot, with ETag and byte ranges
//                        ("Range: bytes=N-" or "N-M", honoured unless an If-Range differs)
//   anything else        404 "not found"
class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string target; // path and query as sent
        std::string path;
        std::string query;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string header(const std::string& name) const; // any case; "" when absent
    };
    struct Response {
        int status{200};
        std::string reason; // empty: a default phrase; "-" for none
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool disconnect{false};         // close without answering
        long truncateAfter{-1};         // >= 0: announce the whole body, send this much, then close
        std::optional<std::string> raw; // set: these bytes alone, then close (a broken answer)
    };
    using Handler = std::function<bool(const Request&, Response&)>;

    enum class Tls { NONE, SELF_SIGNED };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // False when the socket or the TLS context could not be made. A port of 0 lets the system
    // pick one; a given port serves a restarted server at the same address.
    bool start(Tls tls = Tls::NONE, int port = 0);
    void stop();

    int port() const { return _port; }
    // "http://127.0.0.1:<port><path>" (https with TLS).
    std::string url(const std::string& path) const;
    // The server's certificate (TLS only).
    const TestCertificate& certificate() const { return _certificate; }

    void setHandler(Handler handler);
    // The folder that /files/ serves; empty turns the route off.
    void setRoot(const std::string& folder);
    size_t requestCount() const;
    std::vector<Request> requests() const;
    // Waits (bounded) until `count` requests have arrived; false on time-out.
    bool waitForRequests(size_t count, int timeoutMs = 5000) const;

    static std::string urlDecode(const std::string& text);

private:
    void acceptLoop();
    void serve(int fd);
    bool route(const Request& request, Response& response);
    bool sleepUnlessStopped(int ms);

    int _listenFd{-1};
    int _port{0};
    bool _tls{false};
    TestCertificate _certificate;
    void* _sslContext{nullptr}; // SSL_CTX
    std::atomic<bool> _stopping{false};
    std::thread _acceptThread;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::thread> _connections;
    std::vector<int> _openFds;
    std::vector<Request> _requests;
    Handler _handler;
    std::string _root;
};

// One plain-HTTP server for a whole benchmark program: started on first use, never stopped.
inline HttpTestServer& processHttpTestServer() {
    static HttpTestServer* server = [] {
        auto* created = new HttpTestServer();
        created->start();
        return created;
    }();
    return *server;
}

} // namespace kstest
