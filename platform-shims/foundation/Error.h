#pragma once

#include <memory>
#include <string>

namespace ns {

class Data;

// The domain of URL-loading failures.
inline constexpr const char* URLErrorDomain = "NSURLErrorDomain";

// URL-loading failure codes (URLErrorDomain).
enum URLErrorCode : int {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorBadServerResponse = -1011,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorCannotCreateFile = -3000,
    URLErrorCannotWriteToFile = -3003,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
};

// A failure reported by a Foundation call: a domain, a code (errno for file operations) and a
// text.
class Error {
public:
    Error(int code, std::string description) : _code(code), _description(std::move(description)) {}
    Error(std::string domain, int code, std::string description)
        : _domain(std::move(domain)), _code(code), _description(std::move(description)) {}
    static std::shared_ptr<Error> errorWithCode(int code, std::string description) {
        return std::make_shared<Error>(code, std::move(description));
    }
    static std::shared_ptr<Error> errorWithDomain(std::string domain, int code,
                                                  std::string description) {
        return std::make_shared<Error>(std::move(domain), code, std::move(description));
    }
    const std::string& domain() const { return _domain; }
    int code() const { return _code; }
    const std::string& localizedDescription() const { return _description; }

    // URL loading's user info: the data a download resumes from, and the URL that failed.
    const std::shared_ptr<Data>& resumeData() const { return _resumeData; }
    void setResumeData(std::shared_ptr<Data> data) { _resumeData = std::move(data); }
    const std::string& failingURLString() const { return _failingURL; }
    void setFailingURLString(std::string url) { _failingURL = std::move(url); }

private:
    std::string _domain;
    int _code;
    std::string _description;
    std::shared_ptr<Data> _resumeData;
    std::string _failingURL;
};

using ErrorPtr = std::shared_ptr<Error>;

} // namespace ns
