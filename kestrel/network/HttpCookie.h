#pragma once

#include "platform-shims/foundation/URLRequest.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ks::network {

// One stored cookie, as the Netscape cookie file holds it.
struct CookiesInfo {
    std::string domain;
    bool tailmatch{true}; // the domain also covers the hosts below it
    std::string path;
    bool secure{false};
    std::string name;
    std::string value;
    std::string expires; // seconds since 1970 in decimal; "0" for a session cookie
};

// The client's cookie store and its file. Workers use it concurrently: every call locks.
class HttpCookie final {
public:
    HttpCookie() = default;
    HttpCookie(const HttpCookie&) = delete;
    HttpCookie& operator=(const HttpCookie&) = delete;

    void setCookieFileName(const std::string& path);
    std::string getCookieFileName() const;

    // Adds the records of the file (lines that are not comments or blank, 7 tab-separated
    // fields); a missing file adds nothing. False when the file exists but cannot be read.
    bool readFile();
    // Replaces the file with the header and one line per record. False (and a log line) when
    // it cannot be written completely.
    bool writeFile() const;

    std::vector<CookiesInfo> getCookies() const;
    // The first record for a request to `url` at `now` (seconds since 1970): the host is the
    // record's domain or, with tailmatch, a host below it; the path starts with the record's
    // path; a secure record only over https; an expired one never.
    std::optional<CookiesInfo> getMatchCookie(const std::string& url, long now) const;
    // Replaces the record with the same domain text, else appends. A record with a tab, CR or
    // LF in a field is refused with a log line (it would forge lines of the file).
    bool updateOrAddCookie(const CookiesInfo& cookie);

    // Before a transfer: the first matching record goes into the platform's shared cookie
    // storage as a cookie of its name, value, path and domain.
    void applyToSharedStorage(const std::string& url) const;
    // After a transfer: every cookie the platform parses from the answer's fields is merged.
    void mergeResponseCookies(const ns::HTTPHeaderFields& fields, const std::string& url);

private:
    mutable std::mutex _mutex;
    std::string _cookieFileName;
    std::vector<CookiesInfo> _cookies;
};

} // namespace ks::network
