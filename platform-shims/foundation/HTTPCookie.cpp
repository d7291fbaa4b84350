#include "platform-shims/foundation/HTTPCookie.h"

#include <curl/curl.h>

#include <cctype>
#include <ctime>

namespace ns {

const char* const HTTPCookieName = "Name";
const char* const HTTPCookieValue = "Value";
const char* const HTTPCookiePath = "Path";
const char* const HTTPCookieDomain = "Domain";
const char* const HTTPCookieSecure = "Secure";

namespace {

std::string trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool hasControl(const std::string& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// The host is the domain, or (for a domain cookie) a host below it.
bool domainMatches(const std::string& cookieDomain, const std::string& host) {
    if (cookieDomain.empty() || host.empty()) return false;
    const std::string domain = lower(cookieDomain);
    if (domain.front() != '.') return domain == host;
    const std::string bare = domain.substr(1);
    return host == bare || (host.size() > domain.size() && host.ends_with(domain));
}

bool pathMatches(const std::string& cookiePath, const std::string& requestPath) {
    const std::string path = requestPath.empty() ? "/" : requestPath;
    if (!path.starts_with(cookiePath)) return false;
    return path.size() == cookiePath.size() || cookiePath.ends_with("/") ||
           path[cookiePath.size()] == '/';
}

// The default path of a cookie: the request path up to, not including, its last "/".
std::string defaultPath(const std::string& requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return "/";
    const size_t slash = requestPath.rfind('/');
    return slash == 0 ? "/" : requestPath.substr(0, slash);
}

// A Set-Cookie value may hold several cookies joined by "," (repeated fields are joined that
// way); a comma inside an Expires date does not split.
std::vector<std::string> splitCookies(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',') {
            const size_t semicolon = current.rfind(';');
            const std::string attribute = lower(
                trim(semicolon == std::string::npos ? current : current.substr(semicolon + 1)));
            // "expires=Wdy" without its comma yet: the comma belongs to the date.
            if (attribute.starts_with("expires=") && attribute.find(',') == std::string::npos &&
                attribute.size() <= 8 + 9) {
                current.push_back(c);
                continue;
            }
            parts.push_back(current);
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    parts.push_back(current);
    return parts;
}

std::shared_ptr<HTTPCookie> parseSetCookie(const std::string& text, const URL& url, double now) {
    size_t start = 0;
    size_t semicolon = text.find(';');
    const std::string pair = text.substr(0, semicolon);
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) return nullptr;
    HTTPCookie::Fields f;
    f.name = trim(pair.substr(0, equals));
    f.value = trim(pair.substr(equals + 1));
    if (f.name.empty() || hasControl(f.name) || hasControl(f.value)) return nullptr;
    f.domain = url.host();
    f.path = defaultPath(url.path());
    std::optional<double> maxAge;
    while (semicolon != std::string::npos) {
        start = semicolon + 1;
        semicolon = text.find(';', start);
        const std::string attribute = trim(text.substr(
            start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
        const size_t eq = attribute.find('=');
        const std::string key = lower(trim(attribute.substr(0, eq)));
        const std::string value = eq == std::string::npos ? "" : trim(attribute.substr(eq + 1));
        if (key == "domain" && !value.empty()) {
            std::string domain = lower(value);
            if (domain.front() != '.') domain.insert(domain.begin(), '.');
            if (!domainMatches(domain, url.host())) return nullptr; // not the server's to set
            // ".test" would reach every host under a top-level name; a host of one label
            // ("localhost") may still name itself.
            if (domain.find('.', 1) == std::string::npos && domain.substr(1) != url.host()) {
                return nullptr;
            }
            f.domain = domain;
        } else if (key == "path" && value.starts_with("/")) {
            f.path = value;
        } else if (key == "secure") {
            f.secure = true;
        } else if (key == "httponly") {
            f.httpOnly = true;
        } else if (key == "expires" && !value.empty()) {
            const time_t when = curl_getdate(value.c_str(), nullptr);
            if (when != -1) f.expiresDate = static_cast<double>(when);
        } else if (key == "max-age" && !value.empty()) {
            char* end = nullptr;
            const long long seconds = std::strtoll(value.c_str(), &end, 10);
            if (end && *end == '\0') maxAge = now + static_cast<double>(seconds);
        }
    }
    if (maxAge) f.expiresDate = maxAge; // Max-Age wins over Expires
    if (f.domain.empty() || hasControl(f.path) || hasControl(f.domain)) return nullptr;
    return std::make_shared<HTTPCookie>(std::move(f));
}

} // namespace

std::shared_ptr<HTTPCookie> HTTPCookie::cookieWithProperties(
    const std::map<std::string, std::string>& properties) {
    auto get = [&](const char* key) -> const std::string* {
        const auto it = properties.find(key);
        return it == properties.end() ? nullptr : &it->second;
    };
    const std::string* name = get(HTTPCookieName);
    const std::string* domain = get(HTTPCookieDomain);
    const std::string* path = get(HTTPCookiePath);
    if (!name || !domain || !path || name->empty() || domain->empty() || path->empty()) {
        return nullptr;
    }
    Fields f;
    f.name = *name;
    if (const std::string* value = get(HTTPCookieValue)) f.value = *value;
    f.domain = lower(*domain);
    f.path = *path;
    f.secure = get(HTTPCookieSecure) != nullptr;
    if (hasControl(f.name) || hasControl(f.value) || hasControl(f.domain) || hasControl(f.path) ||
        f.name.find_first_of(";,=") != std::string::npos ||
        f.value.find(';') != std::string::npos) {
        return nullptr;
    }
    return std::make_shared<HTTPCookie>(std::move(f));
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookie::cookiesWithResponseHeaderFields(
    const HTTPHeaderFields& fields, const URL& url) {
    std::vector<std::shared_ptr<HTTPCookie>> cookies;
    const auto now = static_cast<double>(std::time(nullptr));
    for (const auto& [name, value] : fields) {
        if (!headerNameEquals(name, "Set-Cookie")) continue;
        for (const std::string& part : splitCookies(value)) {
            if (auto cookie = parseSetCookie(trim(part), url, now)) cookies.push_back(cookie);
        }
    }
    return cookies;
}

bool HTTPCookie::matchesURL(const URL& url, double now) const {
    if (_f.secure && url.scheme() != "https") return false;
    if (_f.expiresDate && *_f.expiresDate <= now) return false;
    return domainMatches(_f.domain, url.host()) && pathMatches(_f.path, url.path());
}

HTTPCookieStorage* HTTPCookieStorage::sharedHTTPCookieStorage() {
    static HTTPCookieStorage storage;
    return &storage;
}

void HTTPCookieStorage::setCookie(const std::shared_ptr<HTTPCookie>& cookie) {
    if (!cookie) return;
    std::lock_guard lock(_mutex);
    for (auto& existing : _cookies) {
        if (existing->name() == cookie->name() && existing->domain() == cookie->domain() &&
            existing->path() == cookie->path()) {
            existing = cookie;
            return;
        }
    }
    _cookies.push_back(cookie);
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookieStorage::cookiesForURL(const URL& url) const {
    const auto now = static_cast<double>(std::time(nullptr));
    std::lock_guard lock(_mutex);
    std::vector<std::shared_ptr<HTTPCookie>> matching;
    for (const auto& cookie : _cookies) {
        if (cookie->matchesURL(url, now)) matching.push_back(cookie);
    }
    return matching;
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookieStorage::cookies() const {
    std::lock_guard lock(_mutex);
    return _cookies;
}

void HTTPCookieStorage::deleteAllCookies() {
    std::lock_guard lock(_mutex);
    _cookies.clear();
}

std::string HTTPCookieStorage::cookieHeaderForURL(const URL& url) const {
    std::string header;
    for (const auto& cookie : cookiesForURL(url)) {
        if (!header.empty()) header += "; ";
        header += cookie->name() + "=" + cookie->value();
    }
    return header;
}

} // namespace ns
