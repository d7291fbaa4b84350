#pragma once

#include "platform-shims/foundation/URLRequest.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ns {

// Property keys of cookieWithProperties.
extern const char* const HTTPCookieName;   // "Name"
extern const char* const HTTPCookieValue;  // "Value"
extern const char* const HTTPCookiePath;   // "Path"
extern const char* const HTTPCookieDomain; // "Domain"
extern const char* const HTTPCookieSecure; // "Secure" (any value: secure)

// One cookie. A domain with a leading "." also matches the hosts below it; without one it
// matches only that host. Immutable; any thread.
class HTTPCookie {
public:
    struct Fields {
        std::string name;
        std::string value;
        std::string domain;
        std::string path{"/"};
        bool secure{false};
        bool httpOnly{false};
        std::optional<double> expiresDate; // seconds since 1970; none for a session cookie
    };
    explicit HTTPCookie(Fields fields) : _f(std::move(fields)) {}

    // Null when the name, the domain or the path is missing or a text holds a control
    // character, ';' in the name or the value, or ',' in the name.
    static std::shared_ptr<HTTPCookie> cookieWithProperties(
        const std::map<std::string, std::string>& properties);
    // The cookies of every Set-Cookie field of an answer for `url`, in order. A cookie whose
    // Domain attribute does not cover the URL's host is dropped, as are malformed ones.
    static std::vector<std::shared_ptr<HTTPCookie>> cookiesWithResponseHeaderFields(
        const HTTPHeaderFields& fields, const URL& url);

    const std::string& name() const { return _f.name; }
    const std::string& value() const { return _f.value; }
    const std::string& domain() const { return _f.domain; }
    const std::string& path() const { return _f.path; }
    bool isSecure() const { return _f.secure; }
    bool isHTTPOnly() const { return _f.httpOnly; }
    bool isSessionOnly() const { return !_f.expiresDate.has_value(); }
    const std::optional<double>& expiresDate() const { return _f.expiresDate; }

    // Whether a request to `url` carries this cookie at time `now` (seconds since 1970): host
    // and domain, path prefix, https for a secure cookie, not expired.
    bool matchesURL(const URL& url, double now) const;

private:
    Fields _f;
};

// The process's cookie jar. Thread-safe.
class HTTPCookieStorage {
public:
    static HTTPCookieStorage* sharedHTTPCookieStorage();

    // Replaces a cookie of the same name, domain and path.
    void setCookie(const std::shared_ptr<HTTPCookie>& cookie);
    std::vector<std::shared_ptr<HTTPCookie>> cookiesForURL(const URL& url) const;
    std::vector<std::shared_ptr<HTTPCookie>> cookies() const;
    void deleteAllCookies();

    // The Cookie header text for a request ("a=1; b=2"), empty when no cookie matches.
    std::string cookieHeaderForURL(const URL& url) const;

private:
    HTTPCookieStorage() = default;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<HTTPCookie>> _cookies;
};

} // namespace ns
