#pragma once

#include "platform-shims/foundation/URL.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ns {

// Header fields in the order they were first set; names compare without case.
using HTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

enum class URLRequestCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
};

// What one transfer asks for. Plain value; not synchronised.
class URLRequest {
public:
    static constexpr double DEFAULT_TIMEOUT_INTERVAL = 60.0;

    URLRequest(std::shared_ptr<URL> url, URLRequestCachePolicy cachePolicy, double timeoutInterval);
    explicit URLRequest(std::shared_ptr<URL> url)
        : URLRequest(std::move(url), URLRequestCachePolicy::UseProtocolCachePolicy,
                     DEFAULT_TIMEOUT_INTERVAL) {}

    const std::shared_ptr<URL>& url() const { return _url; }
    URLRequestCachePolicy cachePolicy() const { return _cachePolicy; }
    // Seconds the transfer may stay idle (no byte moving) before it fails as timed out.
    double timeoutInterval() const { return _timeoutInterval; }
    void setTimeoutInterval(double seconds) { _timeoutInterval = seconds; }

    // Empty: the default method (GET).
    const std::string& HTTPMethod() const { return _method; }
    void setHTTPMethod(std::string method) { _method = std::move(method); }

    // Replaces the value of a field of the same name (any case). A name or value holding CR or
    // LF, or an empty name, is refused with a log line: it would forge further header lines.
    bool setValueForHTTPHeaderField(const std::string& value, const std::string& field);
    // The value of a field (any case), empty when it is not set.
    std::string valueForHTTPHeaderField(const std::string& field) const;
    const HTTPHeaderFields& allHTTPHeaderFields() const { return _headers; }

    const std::vector<uint8_t>& HTTPBody() const { return _body; }
    bool hasHTTPBody() const { return _hasBody; }
    void setHTTPBody(std::vector<uint8_t> body) {
        _body = std::move(body);
        _hasBody = true;
    }

private:
    std::shared_ptr<URL> _url;
    URLRequestCachePolicy _cachePolicy;
    double _timeoutInterval;
    std::string _method;
    HTTPHeaderFields _headers;
    std::vector<uint8_t> _body;
    bool _hasBody{false};
};

using MutableURLRequest = URLRequest;

// The answer of an HTTP server.
class HTTPURLResponse {
public:
    HTTPURLResponse(std::shared_ptr<ns::URL> url, int64_t statusCode, HTTPHeaderFields headers)
        : _url(std::move(url)), _statusCode(statusCode), _headers(std::move(headers)) {}

    const std::shared_ptr<ns::URL>& URL() const { return _url; }
    int64_t statusCode() const { return _statusCode; }
    // Fields in the order the server sent them; repeated fields joined with ", ".
    const HTTPHeaderFields& allHeaderFields() const { return _headers; }
    std::string valueForHTTPHeaderField(const std::string& field) const;
    // -1 when the server gave no usable Content-Length.
    int64_t expectedContentLength() const;

    // This layer keeps no status texts: every code gives an empty text, so that callers fall
    // back to their own tables.
    static std::string localizedStringForStatusCode(int64_t statusCode);

private:
    std::shared_ptr<ns::URL> _url;
    int64_t _statusCode;
    HTTPHeaderFields _headers;
};

// Case-insensitive comparison of ASCII header names.
bool headerNameEquals(const std::string& a, const std::string& b);

} // namespace ns
