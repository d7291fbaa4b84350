#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/network/HttpRequest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks::network {

// The outcome of one transfer; holds its request from construction to destruction.
class HttpResponse : public RefCounted {
public:
    explicit HttpResponse(HttpRequest* request) : request(request) {}
    ~HttpResponse() override = default;

    IntrusivePtr<HttpRequest> request;
    bool succeed{false}; // an answer came, whatever its status
    std::vector<char> responseData;
    std::vector<char> responseHeader; // status line and fields, newline-separated
    int64_t responseCode{-1};
    std::string errorBuffer; // the transport error's text (at most 255 bytes)
};

} // namespace ks::network
