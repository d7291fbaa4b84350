#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Security's certificates and trust evaluation, as far as certificate pinning needs them, on
// OpenSSL. Objects are immutable once made apart from a trust's anchors; any thread.
namespace sec {

using OSStatus = int32_t;
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;

enum SecTrustResultType : uint32_t {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,
    kSecTrustResultDeny = 3,
    kSecTrustResultUnspecified = 4,
    kSecTrustResultRecoverableTrustFailure = 5,
    kSecTrustResultFatalTrustFailure = 6,
    kSecTrustResultOtherError = 7,
};

// One X.509 certificate, kept as its DER bytes.
class Certificate {
public:
    explicit Certificate(std::vector<uint8_t> der) : _der(std::move(der)) {}
    const std::vector<uint8_t>& der() const { return _der; }

private:
    std::vector<uint8_t> _der;
};
using SecCertificateRef = std::shared_ptr<const Certificate>;

// Null when the bytes are no DER-encoded X.509 certificate.
SecCertificateRef SecCertificateCreateWithData(const uint8_t* bytes, size_t length);

// A server's certificate chain (leaf first) and the host name it must answer for.
class Trust {
public:
    Trust(std::vector<SecCertificateRef> chain, std::string host)
        : _chain(std::move(chain)), _host(std::move(host)) {}
    const std::vector<SecCertificateRef>& chain() const { return _chain; }
    const std::string& host() const { return _host; }
    const std::vector<SecCertificateRef>& anchors() const { return _anchors; }
    bool hasAnchors() const { return _anchorsSet; }
    void setAnchors(std::vector<SecCertificateRef> anchors) {
        _anchors = std::move(anchors);
        _anchorsSet = true;
    }

private:
    std::vector<SecCertificateRef> _chain;
    std::string _host;
    std::vector<SecCertificateRef> _anchors;
    bool _anchorsSet{false};
};
using SecTrustRef = std::shared_ptr<Trust>;

SecTrustRef SecTrustCreateWithCertificates(std::vector<SecCertificateRef> chain,
                                           const std::string& host);
// From then on only these certificates are trusted as anchors (any of them may end the chain,
// a leaf included), not the system's.
OSStatus SecTrustSetAnchorCertificates(const SecTrustRef& trust,
                                       std::vector<SecCertificateRef> anchors);
// Checks the chain up to an anchor (the system's roots when none were set), the validity dates
// and the host name (a DNS name or an IP address). A trusted chain gives "unspecified" (4), an
// untrusted one "recoverable failure" (5); errSecParam and "invalid" for a trust without chain.
OSStatus SecTrustEvaluate(const SecTrustRef& trust, SecTrustResultType* result);

} // namespace sec
