#pragma once

namespace ks::network {

// The HTTP client singleton and its worker pool. Nothing creates the client yet.
class HttpClient final {
public:
    // Null when no client was made.
    static HttpClient* getInstance() { return instance; }
    // Tears the singleton down; logs when there is none.
    static void destroyInstance();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

private:
    HttpClient() = default;
    ~HttpClient() = default;

    static HttpClient* instance;
};

} // namespace ks::network
