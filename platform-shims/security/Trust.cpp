/*
 * Certificates travel through this code as DER bytes and become OpenSSL objects only while a
 * function runs. Creation parses the bytes once to refuse bad input; evaluation parses them again,
 * with the first of the chain as the leaf, the rest as untrusted helpers, and the anchors or
 * OpenSSL's default paths as the store. The returned status tells whether evaluation could run,
 * while the verdict goes out through the result pointer.
 */
#include "platform-shims/security/Trust.h"

#include "kestrel/foundation/Log.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace sec {

namespace {

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr parse(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    // d2i_X509 moves p past the bytes it consumed, so a 900-byte certificate in a 904-byte buffer
    // leaves p four bytes short of the end.
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // Trailing bytes after the certificate mean the file is something else.
    if (cert && p != der.data() + der.size()) cert.reset();
    return cert;
}

bool isIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

} // namespace

SecCertificateRef SecCertificateCreateWithData(const uint8_t* bytes, size_t length) {
    // The limit is 16,777,216 bytes, checked before anything is copied or parsed.
    if (bytes == nullptr || length == 0 || length > (1u << 24)) return nullptr;
    std::vector<uint8_t> der(bytes, bytes + length);
    if (!parse(der)) return nullptr;
    return std::make_shared<const Certificate>(std::move(der));
}

SecTrustRef SecTrustCreateWithCertificates(std::vector<SecCertificateRef> chain,
                                           const std::string& host) {
    return std::make_shared<Trust>(std::move(chain), host);
}

OSStatus SecTrustSetAnchorCertificates(const SecTrustRef& trust,
                                       std::vector<SecCertificateRef> anchors) {
    if (!trust) return errSecParam;
    trust->setAnchors(std::move(anchors));
    return errSecSuccess;
}

OSStatus SecTrustEvaluate(const SecTrustRef& trust, SecTrustResultType* result) {
    // Written before the checks, so a caller that gets errSecParam still finds a defined value.
    if (result) *result = kSecTrustResultInvalid;
    if (!trust || !result || trust->chain().empty() || !trust->chain().front()) return errSecParam;

    X509Ptr leaf = parse(trust->chain().front()->der());
    if (!leaf) return errSecParam;
    // sk_X509_push stores the bare pointer without taking a reference, so this vector must keep
    // the certificates alive until verification is over.
    std::vector<X509Ptr> owned;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (size_t i = 1; i < trust->chain().size(); ++i) {
        if (!trust->chain()[i]) continue;
        if (X509Ptr cert = parse(trust->chain()[i]->der())) {
            sk_X509_push(untrusted, cert.get());
            owned.push_back(std::move(cert));
        }
    }
    X509_STORE* store = X509_STORE_new();
    // An anchor list that was set but is empty still counts: the store stays empty and no chain
    // passes, rather than the default paths being used.
    if (trust->hasAnchors()) {
        for (const SecCertificateRef& anchor : trust->anchors()) {
            if (!anchor) continue;
            // The store takes its own reference, so cert may go at the end of this statement.
            if (X509Ptr cert = parse(anchor->der())) X509_STORE_add_cert(store, cert.get());
        }
    } else {
        X509_STORE_set_default_paths(store);
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool trusted = false;
    if (ctx && X509_STORE_CTX_init(ctx, store, leaf.get(), untrusted) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        // An anchor may be any certificate of the chain, not only a self-signed root.
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
        const std::string& host = trust->host();
        if (isIpAddress(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        }
        trusted = X509_verify_cert(ctx) == 1;
        if (!trusted) {
            KS_LOG_DEBUG("trust evaluation failed: %s",
                         X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
        }
    }
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    sk_X509_free(untrusted);
    *result = trusted ? kSecTrustResultUnspecified : kSecTrustResultRecoverableTrustFailure;
    // An untrusted chain also ends here, so callers must read the result as well as the status.
    return errSecSuccess;
}

} // namespace sec
