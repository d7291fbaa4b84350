#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <functional>
#include <string>
#include <vector>

namespace ks::network {

class HttpClient;
class HttpResponse;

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
};

} // namespace ks::network
