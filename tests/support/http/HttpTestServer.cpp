/*
 * Runs a small HTTP/1.1 server on the loopback address, plain or over TLS, for tests to talk to.
 * One thread accepts connections and gives each its own thread, which reads at most one request,
 * records it, asks route for an answer, writes that and closes. route tries the installed handler
 * first and then falls back to built-in paths that echo, delay, serve files or misbehave on
 * purpose. _mutex guards the request log, handler, root folder, open descriptors and thread list.
 * _changed signals both a newly recorded request and shutdown, so its waiters must test their own
 * condition. stop wakes blocked threads and joins them before it frees what they use.
 */
#include "tests/support/http/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kstest {

namespace {

// Reading stops once this much input holds no blank line; the connection then closes without an
// answer.
constexpr size_t MAX_HEAD = 64 * 1024;
// Caps both the request body that is read and the size /bytes/ will generate.
constexpr size_t MAX_BODY = 64 * 1024 * 1024;

std::string lower(std::string text) {
    // The cast matters: tolower is undefined for negative values, which a plain char may hold for
    // bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* defaultReason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    // Any other code still gets a phrase, so /status/304 answers "HTTP/1.1 304 Status".
    default: return "Status";
    }
}

// "a=1&b=2" -> pairs, URL-decoded.
std::vector<std::pair<std::string, std::string>> queryPairs(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // For "a=1&b=2" the first amp is 3, so the next part starts at 4. After a trailing '&' start
    // equals the size, substr gives an empty part and the loop ends.
    while (start <= query.size() && !query.empty()) {
        const size_t amp = query.find('&', start);
        const std::string part = query.substr(start, amp == std::string::npos ? amp : amp - start);
        if (!part.empty()) {
            // Only the first '=' splits, so "set=a=1" gives the value "a=1"; a part without '='
            // gets an empty value. Decoding comes after splitting, which keeps an encoded "%26" or
            // "%3D" inside its key or value.
            const size_t eq = part.find('=');
            pairs.emplace_back(HttpTestServer::urlDecode(part.substr(0, eq)),
                               eq == std::string::npos
                                   ? std::string()
                                   : HttpTestServer::urlDecode(part.substr(eq + 1)));
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return pairs;
}

} // namespace

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both return an empty string.
std::string HttpTestServer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name)) return value;
    }
    return {};
}

// Turns "a%20b+c" into "a b c". A '%' without two hex digits after it is copied as it stands, so
// "100%" survives and stoi only ever sees valid digits.
std::string HttpTestServer::urlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

HttpTestServer::HttpTestServer() = default;

HttpTestServer::~HttpTestServer() { stop(); }

bool HttpTestServer::start(Tls tls, int port) {
    // A second call while listening changes nothing and ignores its arguments.
    if (_listenFd >= 0) return true;
    // Cleared again here because stop leaves it set, and a new accept loop would exit at once.
    _stopping = false;
    if (tls == Tls::SELF_SIGNED) {
        _tls = true;
        _certificate = makeSelfSignedCertificate();
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) return false;
        BIO* certBio = BIO_new_mem_buf(_certificate.certificatePem.data(),
                                       static_cast<int>(_certificate.certificatePem.size()));
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO* keyBio = BIO_new_mem_buf(_certificate.privateKeyPem.data(),
                                      static_cast<int>(_certificate.privateKeyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        // On success the context holds its own references to certificate and key, so both are
        // released below in either case; the free functions accept null.
        const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(ctx, key) == 1;
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!ok) {
            SSL_CTX_free(ctx);
            return false;
        }
        _sslContext = ctx;
    }
    _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listenFd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Lets a fixed port be bound again soon after a previous run, while old connections still
    // linger in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname overwrites address with the bound one. With port 0 the system picks a free port,
    // and this is how the real number reaches _port and url.
    socklen_t length = sizeof address;
    if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listenFd, 128) != 0 ||
        ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(_listenFd);
        _listenFd = -1;
        return false;
    }
    _port = ntohs(address.sin_port);
    // Started last, since the new threads read the listening descriptor and TLS context prepared
    // above.
    _acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void HttpTestServer::stop() {
    if (_listenFd < 0) return;
    // Set before the sockets are shut down, so that an accept which fails because of it finds the
    // flag and leaves its loop.
    _stopping = true;
    ::shutdown(_listenFd, SHUT_RDWR);
    {
        // Shutting the sockets down unblocks threads waiting in a read or write. Taking the lock
        // between setting the flag and notifying also matters: a waiter has either seen the flag
        // or is already asleep when the notification comes.
        std::lock_guard lock(_mutex);
        for (int fd : _openFds) ::shutdown(fd, SHUT_RDWR);
    }
    _changed.notify_all();
    if (_acceptThread.joinable()) _acceptThread.join();
    // The threads are moved out and joined without the lock, because each one needs _mutex to
    // remove its descriptor before it ends. The accept thread is already joined, so none can be
    // added.
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(_mutex);
        connections.swap(_connections);
    }
    for (std::thread& t : connections) t.join();
    ::close(_listenFd);
    // The descriptor is closed only after the joins, so no thread can still be using it; -1 lets
    // start run again.
    _listenFd = -1;
    if (_sslContext) SSL_CTX_free(static_cast<SSL_CTX*>(_sslContext));
    _sslContext = nullptr;
}

std::string HttpTestServer::url(const std::string& path) const {
    return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port) + path;
}

void HttpTestServer::setRoot(const std::string& folder) {
    std::lock_guard lock(_mutex);
    _root = folder;
}

void HttpTestServer::setHandler(Handler handler) {
    std::lock_guard lock(_mutex);
    _handler = std::move(handler);
}

size_t HttpTestServer::requestCount() const {
    std::lock_guard lock(_mutex);
    return _requests.size();
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

// Returns whether the count was reached, at once if it already is. Requests count from the moment
// they are recorded, before their answer is made.
bool HttpTestServer::waitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return _requests.size() >= count; });
}

// Returns true after the full delay and false as soon as the server stops. Wakeups for new
// requests do not cut the delay short.
bool HttpTestServer::sleepUnlessStopped(int ms) {
    std::unique_lock lock(_mutex);
    return !_changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return _stopping.load(); });
}

void HttpTestServer::acceptLoop() {
    while (!_stopping) {
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (_stopping) break;
            continue;
        }
        std::lock_guard lock(_mutex);
        // Tested again under the lock: either stop finds this descriptor in _openFds and shuts it
        // down, or the flag is seen here and the connection is dropped.
        if (_stopping) {
            ::close(fd);
            break;
        }
        _openFds.push_back(fd);
        _connections.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpTestServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (_tls) {
        ssl = SSL_new(static_cast<SSL_CTX*>(_sslContext));
        // The SSL object does not take over the descriptor, so it is closed separately after
        // SSL_free.
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            // The client refused our certificate: nothing more to do.
            SSL_free(ssl);
            ssl = nullptr;
            std::lock_guard lock(_mutex);
            std::erase(_openFds, fd);
            ::close(fd);
            return;
        }
    }
    auto readSome = [&](char* buffer, size_t size) -> long {
        if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
        return ::recv(fd, buffer, size, 0);
    };
    // Loops because one call may send only part of the data, and gives up silently when the client
    // has gone. MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE.
    auto writeAll = [&](const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const long n =
                ssl ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                    : ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    };

    std::string input;
    char buffer[16 * 1024];
    size_t headEnd = std::string::npos;
    // The blank line may arrive split over several reads, so the whole input is searched each
    // time. Bytes after it already belong to the body.
    while ((headEnd = input.find("\r\n\r\n")) == std::string::npos && input.size() < MAX_HEAD) {
        const long n = readSome(buffer, sizeof buffer);
        if (n <= 0) break;
        input.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    bool valid = headEnd != std::string::npos;
    if (valid) {
        const std::string head = input.substr(0, headEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        // In "GET /files/a?x=1 HTTP/1.1" the spaces are at 3 and 16, so the target is the 12
        // characters from 4, path "/files/a" and query "x=1".
        const size_t s1 = requestLine.find(' ');
        const size_t s2 = requestLine.find(' ', s1 + 1);
        valid = s1 != std::string::npos && s2 != std::string::npos;
        if (valid) {
            request.method = requestLine.substr(0, s1);
            request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
            const size_t q = request.target.find('?');
            request.path = request.target.substr(0, q);
            if (q != std::string::npos) request.query = request.target.substr(q + 1);
        }
        while (valid && lineEnd != std::string::npos && lineEnd < head.size()) {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line =
                head.substr(lineEnd + 2, next == std::string::npos ? next : next - lineEnd - 2);
            // Advanced before the colon test, so that skipping a malformed line still moves on.
            lineEnd = next;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            if (value.starts_with(' ')) value.erase(0, 1); // one space: tests see the rest
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        size_t contentLength = 0;
        const std::string lengthText = request.header("Content-Length");
        if (!lengthText.empty())
            contentLength = std::min<size_t>(std::stoull(lengthText), MAX_BODY);
        request.body = input.substr(headEnd + 4);
        while (request.body.size() < contentLength) {
            const long n = readSome(buffer, sizeof buffer);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<size_t>(n));
        }
        // Drops bytes beyond the declared length; without a Content-Length the body ends up empty.
        // If the client closes early, the shorter body is kept.
        request.body.resize(std::min(request.body.size(), contentLength));
    }

    Response response;
    bool answer = false;
    if (valid) {
        {
            std::lock_guard lock(_mutex);
            // Recorded before routing, so a test can wait for a request that /hang or a slow
            // handler is still holding.
            _requests.push_back(request);
        }
        _changed.notify_all();
        answer = route(request, response) && !response.disconnect;
    }
    if (answer && response.raw) {
        // Sent byte for byte, with no status line or headers added.
        writeAll(*response.raw);
    } else if (answer) {
        std::string out = "HTTP/1.1 " + std::to_string(response.status);
        // A reason of "-" means no phrase: the line becomes "HTTP/1.1 200 " with only the trailing
        // space.
        if (response.reason != "-") {
            out += " " + (response.reason.empty() ? std::string(defaultReason(response.status))
                                                  : response.reason);
        } else {
            out += " ";
        }
        out += "\r\n";
        bool hasLength = false;
        for (const auto& [name, value] : response.headers) {
            hasLength = hasLength || lower(name) == "content-length";
            out += name + ": " + value + "\r\n";
        }
        // States the full body size even for HEAD or when truncateAfter cuts the body, which is
        // how a client gets to see a transfer that ends too soon.
        if (!hasLength) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (request.method != "HEAD") {
            out += response.truncateAfter >= 0
                       ? response.body.substr(0, static_cast<size_t>(response.truncateAfter))
                       : response.body;
        }
        writeAll(out);
    }
    if (ssl) {
        // Without an answer the TLS close message is left out, so the client sees an abrupt end.
        if (answer) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    // Removal and close share one lock; otherwise stop could shut down a number the system had
    // already given to another socket.
    std::lock_guard lock(_mutex);
    std::erase(_openFds, fd);
    ::close(fd);
}

// Returning false closes the connection without a response.
bool HttpTestServer::route(const Request& request, Response& response) {
    Handler handler;
    {
        std::lock_guard lock(_mutex);
        // Copied so that it runs without the lock: a handler may then call locking methods such as
        // requestCount, and a slow one does not block other connections. Several threads may run
        // it at once.
        handler = _handler;
    }
    if (handler && handler(request, response)) return true;
    // Discards whatever a declining handler had already filled in.
    response = Response{};
    const std::string& path = request.path;
    if (path.starts_with("/status/")) {
        response.status = std::atoi(path.c_str() + 8);
        if (request.query == "nophrase") response.reason = "-";
        response.body = "status " + std::to_string(response.status);
        // These statuses carry no body.
        if (response.status == 204 || response.status == 304) response.body.clear();
    } else if (path == "/echo") {
        response.body = request.method + "\n";
        for (const auto& [name, value] : request.headers)
            response.body += name + ": " + value + "\n";
        response.body += "\n" + request.body;
    } else if (path == "/cookie") {
        for (const auto& [key, value] : queryPairs(request.query)) {
            // Repeated keys each add a header: "set=a%3D1&set=b%3D2" sends two Set-Cookie headers,
            // "a=1" and "b=2". The body returns the cookies the client sent.
            if (key == "set") response.headers.emplace_back("Set-Cookie", value);
        }
        response.body = request.header("Cookie");
    } else if (path == "/headers") {
        for (const auto& pair : queryPairs(request.query)) response.headers.push_back(pair);
        response.body = "headers";
    } else if (path.starts_with("/delay/")) {
        if (!sleepUnlessStopped(std::atoi(path.c_str() + 7))) return false;
        response.body = "delayed";
    } else if (path.starts_with("/bytes/")) {
        const size_t n = std::min<size_t>(std::strtoull(path.c_str() + 7, nullptr, 10), MAX_BODY);
        response.body.resize(n);
        // Repeats the alphabet, so /bytes/28 ends in "ab" and a client can check any offset.
        for (size_t i = 0; i < n; ++i) response.body[i] = static_cast<char>('a' + i % 26);
    } else if (path.starts_with("/files/")) {
        std::string root;
        {
            std::lock_guard lock(_mutex);
            root = _root;
        }
        const std::string relative = urlDecode(path.substr(7));
        std::string content;
        bool found = false;
        // Tested after decoding, so "%2e%2e" is refused like "..". With no root set, every file is
        // answered with 404.
        if (!root.empty() && relative.find("..") == std::string::npos) {
            std::ifstream in(root + "/" + relative, std::ios::binary);
            if (in) {
                content.assign(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
                found = true;
            }
        }
        if (!found) {
            response.status = 404;
            response.body = "not found";
            return true;
        }
        // Built from size and content hash, so editing a file between requests changes its tag.
        const std::string etag = "\"" + std::to_string(content.size()) + "-" +
                                 std::to_string(std::hash<std::string>{}(content)) + "\"";
        response.headers.emplace_back("ETag", etag);
        response.headers.emplace_back("Accept-Ranges", "bytes");
        const std::string range = request.header("Range");
        const std::string ifRange = request.header("If-Range");
        // A range counts only if If-Range is absent or equals the current tag; otherwise the whole
        // file goes out with 200, as a resuming client needs when the file has changed.
        if (range.starts_with("bytes=") && (ifRange.empty() || ifRange == etag)) {
            const size_t dash = range.find('-');
            const size_t first = std::strtoull(range.c_str() + 6, nullptr, 10);
            // For 10 bytes, "bytes=2-5" gives 2 to 5 and a 4-byte body, while "bytes=2-" and
            // "bytes=2-99" both end at 9.
            size_t last = content.empty() ? 0 : content.size() - 1;
            if (dash != std::string::npos && dash + 1 < range.size()) {
                last = std::min(last, static_cast<size_t>(
                                          std::strtoull(range.c_str() + dash + 1, nullptr, 10)));
            }
            // An empty file always lands here, since first is never below a size of 0.
            if (first >= content.size() || first > last) {
                response.status = 416;
                response.headers.emplace_back("Content-Range",
                                              "bytes */" + std::to_string(content.size()));
                return true;
            }
            response.status = 206;
            response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                               std::to_string(last) + "/" +
                                                               std::to_string(content.size()));
            response.body = content.substr(first, last - first + 1);
            return true;
        }
        response.body = std::move(content);
    } else if (path == "/disconnect") {
        return false;
    } else if (path == "/hang") {
        std::unique_lock lock(_mutex);
        // Waiting releases _mutex, so other connections carry on while this one stays open until
        // stop.
        _changed.wait(lock, [this] { return _stopping.load(); });
        return false;
    } else {
        response.status = 404;
        response.body = "not found";
    }
    return true;
}

} // namespace kstest
