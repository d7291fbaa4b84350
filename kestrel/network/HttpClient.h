#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ks {
class Scheduler;
} // namespace ks

namespace ks::network {

class HttpCookie;
class HttpRequest;
class HttpResponse;

// The process's HTTP client: every request runs as one blocking transfer on a fixed pool of
// four worker threads (shared by every client of the process), and its callback runs on the
// main thread through the scheduler. getInstance, sendImmediate, destroyInstance and the
// setters belong to the main thread.
class HttpClient final {
public:
    static constexpr int32_t WORKER_COUNT = 4;
    static constexpr size_t ERROR_BUFFER_SIZE = 256;

    // Creates the client on the first call.
    static HttpClient* getInstance();
    // Ends the singleton: transfers still running finish on their threads without calling
    // back, and the last of them deletes the client.
    static void destroyInstance();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Queues one transfer and returns at once; null is ignored. The request belongs to the
    // transfer until its callback has run (see HttpRequest).
    void sendImmediate(HttpRequest* request);

    // Empty (the default) turns the cookie store off. A name creates the store, filled from
    // that file when it exists; the store is written back when the client is deleted.
    void setCookieFileName(const std::string& fileName);
    std::string getCookieFileName() const;
    // The pinned server certificate, "name.der" in the application bundle; empty (the default)
    // leaves the system's certificate checks.
    void setSSLVerification(const std::string& caFile);
    std::string getSSLFilename() const;

    void setTimeoutForConnect(int32_t value);
    int32_t getTimeoutForConnect() const;
    void setTimeoutForRead(int32_t value);
    int32_t getTimeoutForRead() const;
    // The most bytes of an answer's body held in memory (128 MiB by default); a longer answer
    // fails with an error instead of growing without end.
    void setMaxResponseBodySize(int64_t bytes);
    int64_t getMaxResponseBodySize() const;

    // The pool task of one transfer, and the blocking transfer itself (a worker thread). The
    // task gives back the instance count that sendImmediate took for it.
    void networkThreadAlone(HttpRequest* request, HttpResponse* response);
    void performRequest(HttpResponse* response, char* errorBuffer);

private:
    HttpClient();
    ~HttpClient();

    // Subtracts one from the instance count and deletes the client when it reaches 0.
    void releaseInstanceCount();

    mutable std::mutex _timeoutForConnectMutex;
    int32_t _timeoutForConnect{30};
    mutable std::mutex _timeoutForReadMutex;
    int32_t _timeoutForRead{60};
    std::atomic<int64_t> _maxResponseBodySize{int64_t(128) << 20};
    // 1 for the singleton, and one for every transfer from its queueing to its end; whoever
    // brings it to 0 deletes the client.
    std::mutex _instanceCountMutex;
    int32_t _instanceCount{0};
    std::mutex _schedulerMutex;
    std::weak_ptr<Scheduler> _scheduler;
    mutable std::mutex _cookieFileNameMutex;
    std::string _cookieFileName;
    mutable std::mutex _sslCaFileNameMutex;
    std::string _sslCaFilename;
    std::unique_ptr<HttpCookie> _cookie; // set with the cookie file name, never reset
    // Cleared by destroyInstance; callbacks already posted check it (main thread).
    std::shared_ptr<std::atomic<bool>> _alive{std::make_shared<std::atomic<bool>>(true)};

    static HttpClient* instance;
};

} // namespace ks::network
