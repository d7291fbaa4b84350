/*
 * Checks how the session and the trust functions treat a server with a self-signed certificate. A
 * request to the TLS server raises a challenge, the delegate evaluates the server's trust against
 * its one anchor, and its answer decides whether the task gets a body or an error. The error code
 * shows who refused: a cancelled challenge gives Cancelled, while default handling gives
 * ServerCertificateUntrusted. The last test calls the trust functions directly, without a
 * connection.
 */
#include "platform-shims/foundation/URLSession.h"
#include "platform-shims/security/Trust.h"
#include "tests/support/http/HttpTestServer.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// Pins one anchor, as the engine's connection does, and records the challenges it saw.
class PinningDelegate final : public ns::URLSessionDelegate {
public:
    explicit PinningDelegate(std::vector<uint8_t> anchorDer) : _anchor(std::move(anchorDer)) {}
    // Makes the given certificate the anchor of the server's trust, evaluates it and answers the
    // challenge exactly once, with a credential or with a cancel. The cancel reaches the task's
    // completion as URLErrorCancelled.
    void URLSessionDidReceiveChallenge(ns::URLSession*, const ns::URLAuthenticationChallenge& c,
                                       const ns::ChallengeCompletionHandler& done) override {
        ++challenges;
        method = c.protectionSpace().authenticationMethod();
        const sec::SecTrustRef& trust = c.protectionSpace().serverTrust();
        auto anchor = sec::SecCertificateCreateWithData(_anchor.data(), _anchor.size());
        sec::SecTrustSetAnchorCertificates(trust, {anchor});
        // Starts as a refusal. The status of the evaluation is not looked at, so the result alone
        // has to lead to the cancel branch when evaluation fails.
        sec::SecTrustResultType result = sec::kSecTrustResultInvalid;
        sec::SecTrustEvaluate(trust, &result);
        // Unspecified is the normal result for a chain that verifies without an explicit user
        // decision, so it counts as success next to Proceed.
        if (result == sec::kSecTrustResultUnspecified || result == sec::kSecTrustResultProceed) {
            done(ns::URLSessionAuthChallengeDisposition::UseCredential,
                 ns::URLCredential::credentialForTrust(trust));
        } else {
            done(ns::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
        }
    }
    int challenges{0};
    std::string method;

private:
    std::vector<uint8_t> _anchor;
};

// Runs one request in a session of its own and returns its error, null on success. The body, if
// asked for, is written before the promise is set, so it is complete once the future is ready. The
// string must outlive the completion, which holds a plain pointer to it.
ns::ErrorPtr fetchError(const std::shared_ptr<ns::URLSessionDelegate>& delegate,
                        const std::string& url, std::string* body = nullptr) {
    auto session = ns::URLSession::sessionWithConfiguration(
        ns::URLSessionConfiguration::defaultSessionConfiguration(), delegate, nullptr);
    auto promise = std::make_shared<std::promise<ns::ErrorPtr>>();
    auto task = session->dataTaskWithRequest(
        ns::URLRequest(ns::URL::URLWithString(url)),
        [promise, body](std::shared_ptr<ns::Data> d, std::shared_ptr<ns::HTTPURLResponse>,
                        ns::ErrorPtr e) {
            if (body && d) body->assign(reinterpret_cast<const char*>(d->bytes()), d->length());
            promise->set_value(e);
        });
    task->resume();
    // Lets the task that was just started run to its end, but the session takes no new ones after
    // this.
    session->finishTasksAndInvalidate();
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_server.start(kstest::HttpTestServer::Tls::SELF_SIGNED)); }
    kstest::HttpTestServer _server;
};

// The server's certificate is its own anchor, so the pinned request succeeds after a single
// challenge. The second delegate pins a freshly made certificate that did not sign the server's,
// so it cancels.
TEST_F(TlsTest, PinnedCertificateProceedsAndAnUnrelatedOneCancels) {
    auto pinned = std::make_shared<PinningDelegate>(_server.certificate().der);
    std::string body;
    EXPECT_EQ(fetchError(pinned, _server.url("/status/200"), &body), nullptr);
    EXPECT_EQ(body, "status 200");
    EXPECT_EQ(pinned->challenges, 1);
    EXPECT_EQ(pinned->method, ns::URLAuthenticationMethodServerTrust);

    auto unrelated = std::make_shared<PinningDelegate>(kstest::makeSelfSignedCertificate().der);
    ns::ErrorPtr error = fetchError(unrelated, _server.url("/status/200"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ns::URLErrorCancelled);
}

TEST_F(TlsTest, DefaultHandlingRefusesASelfSignedServer) {
    // No delegate, and a delegate that leaves the challenge to the system: both check against
    // the system's roots, which do not hold the test certificate.
    for (auto delegate :
         {std::shared_ptr<ns::URLSessionDelegate>(), std::make_shared<ns::URLSessionDelegate>()}) {
        ns::ErrorPtr error = fetchError(delegate, _server.url("/status/200"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ns::URLErrorServerCertificateUntrusted);
    }
}

TEST(SecTrust, EvaluatesAgainstTheAnchorAndTheHost) {
    const kstest::TestCertificate server = kstest::makeSelfSignedCertificate();
    const kstest::TestCertificate other = kstest::makeSelfSignedCertificate();
    auto leaf = sec::SecCertificateCreateWithData(server.der.data(), server.der.size());
    auto otherCert = sec::SecCertificateCreateWithData(other.der.data(), other.der.size());
    ASSERT_TRUE(leaf);
    const struct {
        const char* what;
        const char* host;
        sec::SecCertificateRef anchor;
        sec::SecTrustResultType expected;
    } cases[] = {
        {"own anchor, IP host", "127.0.0.1", leaf, sec::kSecTrustResultUnspecified},
        {"own anchor, DNS host", "localhost", leaf, sec::kSecTrustResultUnspecified},
        {"own anchor, other host", "example.com", leaf,
         sec::kSecTrustResultRecoverableTrustFailure},
        {"unrelated anchor", "127.0.0.1", otherCert, sec::kSecTrustResultRecoverableTrustFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto trust = sec::SecTrustCreateWithCertificates({leaf}, c.host);
        ASSERT_EQ(sec::SecTrustSetAnchorCertificates(trust, {c.anchor}), sec::errSecSuccess);
        // Starts at a value that no case expects, so a call that wrote nothing would fail the
        // check.
        sec::SecTrustResultType result = sec::kSecTrustResultInvalid;
        EXPECT_EQ(sec::SecTrustEvaluate(trust, &result), sec::errSecSuccess);
        EXPECT_EQ(result, c.expected);
    }
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(sec::SecCertificateCreateWithData(junk, sizeof junk), nullptr);
    // A valid certificate followed by one extra byte is refused, so the data has to be the
    // certificate and nothing more.
    auto trailing = server.der;
    trailing.push_back(0);
    EXPECT_EQ(sec::SecCertificateCreateWithData(trailing.data(), trailing.size()), nullptr);
    // Starts at Proceed on purpose. An evaluation that fails, here for want of a certificate, must
    // overwrite it with Invalid, or a caller that reads just the result, as the delegate above
    // does, would accept the server.
    sec::SecTrustResultType result = sec::kSecTrustResultProceed;
    EXPECT_EQ(sec::SecTrustEvaluate(sec::SecTrustCreateWithCertificates({}, "h"), &result),
              sec::errSecParam);
    EXPECT_EQ(result, sec::kSecTrustResultInvalid);
}

} // namespace
