/*
 * Runs one HTTP transfer on a URL session of its own and keeps its outcome in members for the
 * thread that started it. The starting thread sleeps on its run loop while the session's handler
 * stores the result, raises the finish flag and then wakes that loop. Transport failures and bad
 * HTTP statuses are kept in separate errors. When a certificate name is set, a server-trust
 * challenge is decided here against that certificate instead of by the system.
 */
#include "kestrel/network/HttpAsynConnection.h"

#include "kestrel/foundation/Log.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/security/Trust.h"

namespace ks::network {

HttpAsynConnection::~HttpAsynConnection() = default;

// The object must already be owned by a shared_ptr, since shared_from_this throws otherwise. The
// results are reset before resume, because the handler may run on another thread from then on.
void HttpAsynConnection::startRequest(const ns::URLRequest& request) {
    _finish.store(false);
    _responseData.clear();
    _getDataTime = 0;
    _responseError = nullptr;
    _connError = nullptr;
    // The session keeps this delegate until its task has ended; the caller keeps the session.
    ns::URLSessionConfiguration configuration =
        ns::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.maximumBodyBytesInMemory = _maxBodyBytes;
    _session = ns::URLSession::sessionWithConfiguration(configuration, shared_from_this(), nullptr);
    // Taken here because inside the handler the current run loop would be another thread's.
    std::shared_ptr<ns::RunLoop> waiting = ns::RunLoop::retainCurrentRunLoop();
    std::weak_ptr<HttpAsynConnection> weak = weak_from_this();
    _task = _session->dataTaskWithRequest(
        request,
        [weak, waiting](std::shared_ptr<ns::Data> data,
                        std::shared_ptr<ns::HTTPURLResponse> response, ns::ErrorPtr error) {
            // The waiting worker holds the connection until the finish flag is set.
            if (std::shared_ptr<HttpAsynConnection> self = weak.lock()) {
                self->complete(data, response, error);
            }
            // Comes after complete has set the flag, so the woken loop finds its end condition
            // true; woken earlier, it could go back to sleep.
            waiting->wakeUp();
        });
    _task->resume();
    _session->finishTasksAndInvalidate(); // after resume: a session with no task drops its delegate
}

void HttpAsynConnection::cancel() {
    // Before startRequest there is no task, and the call does nothing.
    if (_task) _task->cancel();
}

void HttpAsynConnection::complete(const std::shared_ptr<ns::Data>& data,
                                  const std::shared_ptr<ns::HTTPURLResponse>& response,
                                  const ns::ErrorPtr& error) {
    // With a transport error the response and data are ignored.
    if (error) {
        _connError = error;
    } else {
        if (response) {
            _responseHeader = response->allHeaderFields();
            _responseCode = response->statusCode();
            _statusString = _responseCode == 200
                                ? std::string("OK")
                                : ns::HTTPURLResponse::localizedStringForStatusCode(_responseCode);
            // A 404 sets _responseError but still stores its headers and body, and _connError
            // stays null; 204 sets neither error.
            if (_responseCode < 200 || _responseCode >= 300) {
                _responseError = ns::Error::errorWithDomain(
                    "KSBackendDomain", static_cast<int>(_responseCode), "Bad HTTP Response Code");
            }
            _responseData.clear();
        }
        if (data) {
            _responseData.insert(_responseData.end(), data->bytes(),
                                 data->bytes() + data->length());
            ++_getDataTime;
        }
    }
    // Must stay the last write: the release store pairs with the acquire load in finish(), making
    // the fields above visible to the reader.
    _finish.store(true, std::memory_order_release);
}

void HttpAsynConnection::URLSessionDidReceiveChallenge(
    ns::URLSession* /*session*/, const ns::URLAuthenticationChallenge& challenge,
    const ns::ChallengeCompletionHandler& handler) {
    const ns::URLProtectionSpace& space = challenge.protectionSpace();
    if (space.authenticationMethod() != ns::URLAuthenticationMethodServerTrust || !_sslFile) {
        handler(ns::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
        return;
    }
    // A failed pin cancels the challenge rather than falling back to the system's checks.
    if (!shouldTrustProtectionSpace(space)) {
        handler(ns::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
        return;
    }
    handler(ns::URLSessionAuthChallengeDisposition::UseCredential,
            ns::URLCredential::credentialForTrust(space.serverTrust()));
}

bool HttpAsynConnection::shouldTrustProtectionSpace(const ns::URLProtectionSpace& space) const {
    if (!_sslFile || !space.serverTrust()) return false;
    const std::string path = ns::Bundle::mainBundle()->pathForResource(*_sslFile, "der", "");
    std::shared_ptr<ns::Data> bytes =
        path.empty() ? nullptr : ns::Data::dataWithContentsOfFile(path);
    sec::SecCertificateRef certificate =
        bytes ? sec::SecCertificateCreateWithData(bytes->bytes(), bytes->length()) : nullptr;
    // An unknown resource, an unreadable file and bytes that don't parse all arrive here as a null
    // certificate.
    if (!certificate) {
        // Without its certificate the pin cannot hold: not trusted.
        KS_LOG_ERROR("HttpAsynConnection: pinned certificate \"%s.der\" is missing or unreadable",
                     _sslFile->c_str());
        return false;
    }
    sec::SecTrustSetAnchorCertificates(space.serverTrust(), {certificate});
    sec::SecTrustResultType result = sec::kSecTrustResultInvalid;
    if (sec::SecTrustEvaluate(space.serverTrust(), &result) != sec::errSecSuccess) return false;
    // A successful call only means the evaluation ran; the verdict is in result. Unspecified is
    // the usual pass, a valid chain with no explicit user setting, and Proceed is one the user
    // chose to trust.
    return result == sec::kSecTrustResultProceed || result == sec::kSecTrustResultUnspecified;
}

} // namespace ks::network
