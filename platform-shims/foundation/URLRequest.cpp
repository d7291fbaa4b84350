#include "platform-shims/foundation/URLRequest.h"

#include "kestrel/foundation/Log.h"

#include <cctype>

namespace ns {

bool headerNameEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

namespace {

std::string findField(const HTTPHeaderFields& fields, const std::string& name) {
    for (const auto& [key, value] : fields) {
        if (headerNameEquals(key, name)) return value;
    }
    return {};
}

} // namespace

URLRequest::URLRequest(std::shared_ptr<URL> url, URLRequestCachePolicy cachePolicy,
                       double timeoutInterval)
    : _url(std::move(url)), _cachePolicy(cachePolicy), _timeoutInterval(timeoutInterval) {}

bool URLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
    if (field.empty() || field.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
        KS_LOG_ERROR(
            "URLRequest: refused header field \"%s\": empty name, or CR, LF or ':' in "
            "the name, or CR or LF in the value",
            field.substr(0, field.find_first_of("\r\n")).c_str());
        return false;
    }
    for (auto& [key, existing] : _headers) {
        if (headerNameEquals(key, field)) {
            existing = value;
            return true;
        }
    }
    _headers.emplace_back(field, value);
    return true;
}

std::string URLRequest::valueForHTTPHeaderField(const std::string& field) const {
    return findField(_headers, field);
}

std::string HTTPURLResponse::valueForHTTPHeaderField(const std::string& field) const {
    return findField(_headers, field);
}

int64_t HTTPURLResponse::expectedContentLength() const {
    const std::string text = valueForHTTPHeaderField("Content-Length");
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoll(text);
}

std::string HTTPURLResponse::localizedStringForStatusCode(int64_t /*statusCode*/) { return {}; }

} // namespace ns
