#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ks::network {

class HttpClient;
class HttpResponse;

// Lets a sender end a transfer it no longer wants (a time-out, an abort): a queued transfer is
// then never started and a running one is stopped at once, so its worker takes the next
// request. Shared by the sender and the worker; any thread.
class HttpTransferCancel {
public:
    void cancel();
    bool isCancelled() const;
    // The worker's wake-up while it waits for the transfer; null when it stops waiting.
    void setWaker(std::function<void()> waker);

private:
    mutable std::mutex _mutex;
    bool _cancelled{false};
    std::function<void()> _waker;
};

// One HTTP request for the client. Once handed to HttpClient::sendImmediate it belongs to the
// client's transfer until its callback has run: the sender neither changes it nor holds a
// reference of its own meanwhile (the counts are not atomic, and a worker may drop the last).
class HttpRequest : public RefCounted {
public:
    enum class Type : int32_t { GET = 0, POST, PUT, DELETE, HEAD, PATCH, UNKNOWN };
    using Callback = std::function<void(HttpClient*, HttpResponse*)>;

    HttpRequest() = default;
    ~HttpRequest() override = default;

    // "GET" ... "PATCH"; empty for UNKNOWN.
    static const char* methodText(Type type);

    Type type{Type::UNKNOWN};
    std::string url;
    std::vector<char> requestData;
    Callback callback;                // main thread; may be empty
    std::vector<std::string> headers; // "Name: value" each
    float timeout{10.0f};             // seconds without progress before the transfer fails
    // Set by a sender that may give the transfer up; it then ends with the error "cancelled".
    std::shared_ptr<HttpTransferCancel> cancelToken;
};

} // namespace ks::network
