#include "platform-shims/foundation/URLSession.h"

#include "kestrel/foundation/Log.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/HTTPCookie.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace ns {

const char* const URLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
const char* const URLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";

void URLSessionDelegate::URLSessionDidReceiveChallenge(
    URLSession* /*session*/, const URLAuthenticationChallenge& /*challenge*/,
    const ChallengeCompletionHandler& completionHandler) {
    completionHandler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

OperationQueue* OperationQueue::mainQueue() {
    static OperationQueue queue;
    return &queue;
}

namespace {

std::atomic<uint64_t> gNextTaskIdentifier{1};

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

using Clock = std::chrono::steady_clock;

std::string trimLine(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    return text.substr(0, end);
}

std::vector<uint8_t> derOf(X509* cert) {
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) return {};
    std::vector<uint8_t> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

} // namespace

// One transfer on its own thread: curl's callbacks write into it.
struct TransferRunner {
    std::shared_ptr<URLSession> session;
    std::shared_ptr<URLSessionTask> task;
    std::string host;
    int port{-1};
    double timeout{60.0};

    int64_t statusCode{0};
    HTTPHeaderFields headers;
    std::vector<uint8_t> body;
    bool gotBody{false};

    Clock::time_point lastActivity{Clock::now()};
    curl_off_t lastDown{-1};
    curl_off_t lastUp{-1};
    bool timedOut{false};
    bool challengeCancelled{false};
    bool untrusted{false};

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TransferRunner*>(user);
        const size_t length = size * count;
        const std::string line = trimLine(std::string(data, length));
        if (line.starts_with("HTTP/")) {
            // A new answer (after a redirect or a 100 Continue) replaces the previous one.
            self->headers.clear();
            const size_t space = line.find(' ');
            self->statusCode = space == std::string::npos ? 0 : std::atoll(line.c_str() + space + 1);
            return length;
        }
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos || colon == 0) return length;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        const size_t begin = value.find_first_not_of(" \t");
        value = begin == std::string::npos ? std::string() : value.substr(begin);
        for (auto& [key, existing] : self->headers) {
            if (headerNameEquals(key, name)) {
                existing += ", " + value;
                return length;
            }
        }
        self->headers.emplace_back(std::move(name), std::move(value));
        return length;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TransferRunner*>(user);
        const size_t length = size * count;
        self->body.insert(self->body.end(), data, data + length);
        self->gotBody = self->gotBody || length > 0;
        return length;
    }

    // The idle limit: the transfer fails once no byte has moved for `timeout` seconds.
    static int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto* self = static_cast<TransferRunner*>(user);
        if (self->task->_cancelRequested.load()) return 1;
        const Clock::time_point now = Clock::now();
        if (down != self->lastDown || up != self->lastUp) {
            self->lastDown = down;
            self->lastUp = up;
            self->lastActivity = now;
            return 0;
        }
        if (now - self->lastActivity > std::chrono::duration<double>(self->timeout)) {
            self->timedOut = true;
            return 1;
        }
        return 0;
    }

    static int onVerify(X509_STORE_CTX* ctx, void* user) {
        auto* self = static_cast<TransferRunner*>(user);
        std::vector<sec::SecCertificateRef> chain;
        X509* leaf = X509_STORE_CTX_get0_cert(ctx);
        if (leaf) {
            const std::vector<uint8_t> der = derOf(leaf);
            chain.push_back(sec::SecCertificateCreateWithData(der.data(), der.size()));
        }
        if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(ctx)) {
            for (int i = 0; i < sk_X509_num(untrusted); ++i) {
                X509* cert = sk_X509_value(untrusted, i);
                if (leaf && X509_cmp(cert, leaf) == 0) continue;
                const std::vector<uint8_t> der = derOf(cert);
                if (auto ref = sec::SecCertificateCreateWithData(der.data(), der.size())) {
                    chain.push_back(ref);
                }
            }
        }
        const int defaultPort = self->task->_request.url()->scheme() == "https" ? 443 : 80;
        sec::SecTrustRef trust = sec::SecTrustCreateWithCertificates(chain, self->host);
        const URLAuthenticationChallenge challenge(URLProtectionSpace(
            self->host, self->port < 0 ? defaultPort : self->port,
            URLAuthenticationMethodServerTrust, trust));

        // The answer may come from another thread: wait for it, bounded by the timeout.
        struct Answer {
            std::mutex mutex;
            std::condition_variable done;
            bool given{false};
            URLSessionAuthChallengeDisposition disposition{
                URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge};
            std::shared_ptr<URLCredential> credential;
        };
        auto answer = std::make_shared<Answer>();
        ChallengeCompletionHandler handler = [answer](URLSessionAuthChallengeDisposition d,
                                                      std::shared_ptr<URLCredential> c) {
            std::lock_guard lock(answer->mutex);
            if (answer->given) return;
            answer->given = true;
            answer->disposition = d;
            answer->credential = std::move(c);
            answer->done.notify_all();
        };
        if (std::shared_ptr<URLSessionDelegate> delegate = self->session->delegate()) {
            std::lock_guard serial(self->session->_delegateQueueMutex);
            delegate->URLSessionDidReceiveChallenge(self->session.get(), challenge, handler);
        } else {
            handler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
        }
        std::unique_lock lock(answer->mutex);
        answer->done.wait_for(lock, std::chrono::duration<double>(self->timeout),
                              [&] { return answer->given; });
        switch (answer->disposition) {
            case URLSessionAuthChallengeDisposition::UseCredential:
                if (answer->credential && answer->credential->trust() == trust) return 1;
                self->untrusted = true;
                return 0;
            case URLSessionAuthChallengeDisposition::PerformDefaultHandling: {
                const int ok = X509_verify_cert(ctx);
                self->untrusted = ok != 1;
                return ok == 1 ? 1 : 0;
            }
            case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
            case URLSessionAuthChallengeDisposition::RejectProtectionSpace:
                break;
        }
        self->challengeCancelled = true;
        return 0;
    }

    static CURLcode onSslContext(CURL*, void* sslContext, void* user) {
        SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), onVerify, user);
        return CURLE_OK;
    }

    ErrorPtr errorFor(CURLcode code, const char* detail) const {
        auto make = [](int c, const char* text) {
            return Error::errorWithDomain(URLErrorDomain, c, text);
        };
        if (task->_cancelRequested.load() || challengeCancelled) {
            return make(URLErrorCancelled, "cancelled");
        }
        if (timedOut || code == CURLE_OPERATION_TIMEDOUT) {
            return make(URLErrorTimedOut, "The request timed out.");
        }
        switch (code) {
            case CURLE_COULDNT_RESOLVE_HOST:
                return make(URLErrorCannotFindHost,
                            "A server with the specified hostname could not be found.");
            case CURLE_COULDNT_CONNECT:
                return make(URLErrorCannotConnectToHost, "Could not connect to the server.");
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT: return make(URLErrorUnsupportedURL, "unsupported URL");
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CACERT_BADFILE:
                if (untrusted || code == CURLE_PEER_FAILED_VERIFICATION) {
                    return make(URLErrorServerCertificateUntrusted,
                                "The certificate for this server is invalid.");
                }
                return make(URLErrorSecureConnectionFailed,
                            "An SSL error has occurred and a secure connection to the server "
                            "cannot be made.");
            case CURLE_GOT_NOTHING:
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            case CURLE_PARTIAL_FILE:
                return make(URLErrorNetworkConnectionLost, "The network connection was lost.");
            case CURLE_WEIRD_SERVER_REPLY:
                return make(URLErrorBadServerResponse, "cannot parse response");
            default: break;
        }
        std::string text = detail && *detail ? detail : curl_easy_strerror(code);
        return Error::errorWithDomain(URLErrorDomain, URLErrorUnknown, text);
    }

    // The blocking transfer; returns the error, or null with statusCode/headers/body filled.
    ErrorPtr perform() {
        const URLRequest& request = task->_request;
        if (!request.url() || request.url()->scheme().empty() ||
            (request.url()->scheme() != "http" && request.url()->scheme() != "https")) {
            return Error::errorWithDomain(URLErrorDomain, URLErrorUnsupportedURL,
                                          "unsupported URL");
        }
        host = request.url()->host();
        port = request.url()->port();
        timeout = request.timeoutInterval() > 0 ? request.timeoutInterval() : 60.0;

        initCurlOnce();
        CURL* curl = curl_easy_init();
        if (!curl) return Error::errorWithDomain(URLErrorDomain, URLErrorUnknown, "out of memory");
        char errorText[CURL_ERROR_SIZE] = {};
        curl_slist* list = nullptr;
        curl_easy_setopt(curl, CURLOPT_URL, request.url()->absoluteString().c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max(1.0, timeout * 1000.0)));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TransferRunner::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TransferRunner::onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferRunner::onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TransferRunner::onSslContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
        if (request.cachePolicy() == URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData) {
            list = curl_slist_append(list, "Cache-Control: no-cache");
        }

        const std::string& method = request.HTTPMethod();
        const bool sendsBody = request.hasHTTPBody() && method != "GET" && method != "HEAD" &&
                               !method.empty();
        if (method.empty() || method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (sendsBody) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.HTTPBody().size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                             reinterpret_cast<const char*>(request.HTTPBody().data()));
        } else if (method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        }
        list = curl_slist_append(list, "Expect:");
        bool hasCookieHeader = false;
        for (const auto& [name, value] : request.allHTTPHeaderFields()) {
            hasCookieHeader = hasCookieHeader || headerNameEquals(name, "Cookie");
            // "Name;" is curl's way of sending a field with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }
        if (session->configuration().HTTPShouldSetCookies && !hasCookieHeader) {
            const std::string cookies =
                HTTPCookieStorage::sharedHTTPCookieStorage()->cookieHeaderForURL(*request.url());
            if (!cookies.empty()) list = curl_slist_append(list, ("Cookie: " + cookies).c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

        const CURLcode code = curl_easy_perform(curl);
        ErrorPtr error;
        if (code != CURLE_OK) {
            error = errorFor(code, errorText);
        } else {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            statusCode = status;
        }
        curl_easy_cleanup(curl);
        curl_slist_free_all(list);
        return error;
    }

    void run() {
        ErrorPtr error = perform();
        std::shared_ptr<HTTPURLResponse> response;
        std::shared_ptr<Data> data;
        if (!error) {
            response = std::make_shared<HTTPURLResponse>(task->_request.url(), statusCode,
                                                         std::move(headers));
            if (gotBody) data = std::make_shared<Data>(std::move(body));
        }
        auto* dataTask = dynamic_cast<URLSessionDataTask*>(task.get());
        std::shared_ptr<URLSessionTask> keep = task;
        std::shared_ptr<URLSession> owner = session;
        DataTaskCompletionHandler handler = dataTask ? dataTask->_handler : nullptr;
        owner->performOnDelegateQueue([keep, owner, handler, data, response, error] {
            keep->_state.store(URLSessionTask::State::Completed);
            if (handler) handler(data, response, error);
            owner->taskEnded(keep.get());
        });
    }
};

URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, URLRequest request,
                               uint64_t identifier)
: _session(std::move(session)), _request(std::move(request)), _identifier(identifier) {}

void URLSessionTask::resume() {
    std::shared_ptr<URLSession> session;
    {
        std::lock_guard lock(_mutex);
        if (_state.load() != State::Suspended || !_session) return;
        _state.store(State::Running);
        session = _session;
    }
    std::shared_ptr<URLSessionTask> self = shared_from_this();
    session->taskStarted(self);
    std::thread([session, self] {
        TransferRunner runner;
        runner.session = session;
        runner.task = self;
        runner.run();
    }).detach();
}

void URLSessionTask::cancel() {
    std::lock_guard lock(_mutex);
    if (_state.load() == State::Completed) return;
    _cancelRequested.store(true);
    if (_state.load() == State::Running) _state.store(State::Canceling);
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(
    const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDelegate> delegate,
    OperationQueue* delegateQueue) {
    return std::shared_ptr<URLSession>(
        new URLSession(configuration, std::move(delegate), delegateQueue));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(
    const URLRequest& request, DataTaskCompletionHandler handler) {
    {
        std::lock_guard lock(_mutex);
        if (_invalidated) return nullptr;
    }
    return std::make_shared<URLSessionDataTask>(shared_from_this(), request,
                                                gNextTaskIdentifier.fetch_add(1),
                                                std::move(handler));
}

void URLSession::finishTasksAndInvalidate() {
    std::shared_ptr<URLSessionDelegate> dropped;
    std::lock_guard lock(_mutex);
    _invalidated = true;
    if (_running.empty()) dropped = std::move(_delegate);
}

void URLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<URLSessionTask>> running;
    {
        std::lock_guard lock(_mutex);
        running = _running;
    }
    for (const auto& task : running) task->cancel();
    finishTasksAndInvalidate();
}

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
    std::lock_guard lock(_mutex);
    return _delegate;
}

void URLSession::performOnDelegateQueue(std::function<void()> block) {
    if (_delegateQueue == OperationQueue::mainQueue()) {
        dispatch_async(dispatch_get_main_queue(), std::move(block));
        return;
    }
    std::lock_guard serial(_delegateQueueMutex);
    block();
}

void URLSession::taskStarted(const std::shared_ptr<URLSessionTask>& task) {
    std::lock_guard lock(_mutex);
    _running.push_back(task);
}

void URLSession::taskEnded(URLSessionTask* task) {
    std::shared_ptr<URLSessionDelegate> dropped; // released outside the lock
    std::shared_ptr<URLSessionTask> ended;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _running.begin(); it != _running.end(); ++it) {
            if (it->get() == task) {
                ended = std::move(*it);
                _running.erase(it);
                break;
            }
        }
        if (_invalidated && _running.empty()) dropped = std::move(_delegate);
    }
    if (ended) {
        std::lock_guard lock(ended->_mutex);
        ended->_session.reset();
    }
}

} // namespace ns
