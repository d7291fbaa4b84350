#include "kestrel/network/HttpClient.h"

#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/foundation/threading/LegacyThreadPool.h"
#include "kestrel/network/HttpAsynConnection.h"
#include "kestrel/network/HttpCookie.h"
#include "kestrel/network/HttpRequest.h"
#include "kestrel/network/HttpResponse.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/foundation/URLSession.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ks::network {

HttpClient* HttpClient::instance = nullptr;

namespace {

// Made by the first client and shared by every later one; never destroyed (its workers may
// still be finishing transfers of a client that is gone).
LegacyThreadPool* gThreadPool = nullptr;

std::string trimmedValue(std::string value) {
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

// What a transfer given up by its sender reports; the callback of such a transfer normally
// belongs to nobody any more, but a sender that kept it gets a plain transport failure.
void fillCancelled(HttpResponse* response, char* errorBuffer, size_t bufferSize) {
    static constexpr const char TEXT[] = "cancelled";
    const size_t length = std::min(sizeof TEXT - 1, bufferSize - 1);
    std::memcpy(errorBuffer, TEXT, length);
    errorBuffer[length] = '\0';
    response->responseCode = -1;
    response->succeed = false;
    response->errorBuffer = errorBuffer;
}

} // namespace

void HttpTransferCancel::cancel() {
    std::function<void()> waker;
    {
        std::lock_guard lock(_mutex);
        if (_cancelled) return;
        _cancelled = true;
        waker = _waker;
    }
    if (waker) waker();
}

bool HttpTransferCancel::isCancelled() const {
    std::lock_guard lock(_mutex);
    return _cancelled;
}

void HttpTransferCancel::setWaker(std::function<void()> waker) {
    std::lock_guard lock(_mutex);
    _waker = std::move(waker);
}

const char* HttpRequest::methodText(Type type) {
    switch (type) {
    case Type::GET: return "GET";
    case Type::POST: return "POST";
    case Type::PUT: return "PUT";
    case Type::DELETE: return "DELETE";
    case Type::HEAD: return "HEAD";
    case Type::PATCH: return "PATCH";
    case Type::UNKNOWN: break;
    }
    return "";
}

HttpClient* HttpClient::getInstance() {
    if (instance == nullptr) instance = new HttpClient();
    return instance;
}

HttpClient::HttpClient() {
    KS_LOG_DEBUG("In the constructor of HttpClient!");
    if (gThreadPool == nullptr)
        gThreadPool = LegacyThreadPool::createFixedPool(WORKER_COUNT, "HTTP worker").release();
    // The transfer library starts here, on the main thread, before any request can run.
    ns::URLSession::initializeTransport();
    _scheduler = mainThreadScheduler();
    _instanceCount = 1;
}

HttpClient::~HttpClient() {
    std::string cookieFileName;
    {
        std::lock_guard lock(_cookieFileNameMutex);
        cookieFileName = _cookieFileName;
    }
    if (!cookieFileName.empty() && _cookie) _cookie->writeFile();
    _cookie.reset();
    KS_LOG_DEBUG("HttpClient destructor");
}

void HttpClient::destroyInstance() {
    if (instance == nullptr) {
        KS_LOG_DEBUG("HttpClient singleton is nullptr");
        return;
    }
    KS_LOG_DEBUG("HttpClient::destroyInstance begin");
    HttpClient* client = instance;
    instance = nullptr;
    client->_alive->store(false);
    std::shared_ptr<Scheduler> scheduler;
    {
        std::lock_guard lock(client->_schedulerMutex);
        scheduler = client->_scheduler.lock();
    }
    if (scheduler) scheduler->unscheduleAllForTarget(client);
    {
        // Waits for a post in progress; from here on running transfers post nothing.
        std::lock_guard lock(client->_schedulerMutex);
        client->_scheduler.reset();
    }
    client->releaseInstanceCount();
    KS_LOG_DEBUG("HttpClient::destroyInstance() finished!");
}

void HttpClient::releaseInstanceCount() {
    bool last = false;
    {
        std::lock_guard lock(_instanceCountMutex);
        last = --_instanceCount == 0;
    }
    if (last) delete this;
}

void HttpClient::sendImmediate(HttpRequest* request) {
    if (request == nullptr) return;
    request->addRef();
    auto* response = new HttpResponse(request);
    response->addRef();
    {
        // Counted while queued, not when a worker starts: a destroy between the two must not
        // free the client that the task will run on.
        std::lock_guard lock(_instanceCountMutex);
        ++_instanceCount;
    }
    gThreadPool->pushTask(
        [this, request, response](int32_t) { networkThreadAlone(request, response); }, 0);
}

void HttpClient::networkThreadAlone(HttpRequest* request, HttpResponse* response) {
    char errorBuffer[ERROR_BUFFER_SIZE] = {};
    performRequest(response, errorBuffer);
    {
        // The references go with the posted function: one the scheduler drops unrun (an engine
        // torn down first, an exit from another callback) releases them as it goes. Nobody else
        // holds these (see HttpRequest), so counting them here races with nothing.
        IntrusivePtr<HttpRequest> heldRequest(request);
        IntrusivePtr<HttpResponse> heldResponse(response);
        request->release();
        response->release();
        std::lock_guard lock(_schedulerMutex);
        postToMainThreadOrDrop(
            _scheduler,
            [this, alive = _alive, heldRequest = std::move(heldRequest),
             heldResponse = std::move(heldResponse)]() mutable {
                // A client destroyed after the post calls back no more.
                if (alive->load() && heldRequest->callback)
                    heldRequest->callback(this, heldResponse);
                heldResponse = nullptr;
                heldRequest = nullptr;
            },
            "HttpClient", "a response");
    }
    releaseInstanceCount();
}

void HttpClient::performRequest(HttpResponse* response, char* errorBuffer) {
    HttpRequest* request = response->request.get();
    HttpTransferCancel* cancel = request->cancelToken.get();
    if (cancel && cancel->isCancelled()) {
        // Given up while it waited in the queue: nothing is sent.
        fillCancelled(response, errorBuffer, ERROR_BUFFER_SIZE);
        return;
    }
    std::shared_ptr<ns::URL> url = ns::URL::URLWithString(request->url);
    ns::URLRequest platformRequest(url,
                                   ns::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData,
                                   static_cast<double>(request->timeout));
    if (request->type != HttpRequest::Type::UNKNOWN) {
        platformRequest.setHTTPMethod(HttpRequest::methodText(request->type));
    }
    for (const std::string& header : request->headers) {
        const size_t colon = header.find(':');
        const std::string name = colon == std::string::npos ? header : header.substr(0, colon);
        const std::string value =
            trimmedValue(colon == std::string::npos ? header : header.substr(colon + 1));
        // The layer refuses (and logs) a name or value with a line break.
        platformRequest.setValueForHTTPHeaderField(value, name);
    }
    const bool takesBody = request->type == HttpRequest::Type::POST ||
                           request->type == HttpRequest::Type::PUT ||
                           request->type == HttpRequest::Type::PATCH;
    if (takesBody && !request->requestData.empty()) {
        platformRequest.setHTTPBody(
            std::vector<uint8_t>(request->requestData.begin(), request->requestData.end()));
    }
    HttpCookie* cookie = nullptr;
    {
        std::lock_guard lock(_cookieFileNameMutex);
        if (!_cookieFileName.empty()) cookie = _cookie.get();
    }
    if (cookie) cookie->applyToSharedStorage(request->url);

    auto connection = std::make_shared<HttpAsynConnection>();
    connection->setSrcURL(request->url);
    std::string sslFile;
    {
        std::lock_guard lock(_sslCaFileNameMutex);
        sslFile = _sslCaFilename;
    }
    if (!sslFile.empty()) connection->setSslFile(sslFile.substr(0, sslFile.rfind('.')));

    connection->setMaxBodyBytes(_maxResponseBodySize.load());
    connection->startRequest(platformRequest);
    ns::RunLoop* runLoop = ns::RunLoop::currentRunLoop();
    if (cancel) {
        cancel->setWaker([waiting = ns::RunLoop::retainCurrentRunLoop()] { waiting->wakeUp(); });
    }
    const auto ended = [&] {
        return connection->finish() || (cancel != nullptr && cancel->isCancelled());
    };
    while (!ended()) {
        // Sleeps until the connection or a cancel wakes this loop; no polling.
        runLoop->runUntil(ns::DefaultRunLoopMode, ~0ULL, ended);
    }
    if (cancel) cancel->setWaker(nullptr);
    if (!connection->finish()) {
        // Given up by its sender: the transfer is stopped and left to end on its own thread,
        // and this worker goes on with the next request now.
        connection->cancel();
        fillCancelled(response, errorBuffer, ERROR_BUFFER_SIZE);
        return;
    }

    if (const ns::ErrorPtr& error = connection->connError()) {
        const std::string& text = error->localizedDescription();
        const size_t length = std::min(text.size(), ERROR_BUFFER_SIZE - 1);
        std::memcpy(errorBuffer, text.data(), length);
        errorBuffer[length] = '\0';
        response->responseCode = -1;
        response->succeed = false;
        response->errorBuffer = errorBuffer;
        return;
    }
    response->responseCode = connection->responseCode();
    response->succeed = true;
    if (cookie) cookie->mergeResponseCookies(connection->responseHeader(), request->url);
    char statusLine[64];
    std::snprintf(statusLine, sizeof statusLine, "HTTP/1.1 %ld ",
                  static_cast<long>(connection->responseCode()));
    std::string header = statusLine + connection->statusString() + "\n";
    for (const auto& [name, value] : connection->responseHeader()) {
        header += name + ": " + value + "\n";
    }
    header.pop_back(); // the final newline
    response->responseHeader.insert(response->responseHeader.end(), header.begin(), header.end());
    const std::vector<uint8_t>& body = connection->responseData();
    response->responseData.insert(response->responseData.end(), body.begin(), body.end());
}

void HttpClient::setCookieFileName(const std::string& fileName) {
    std::lock_guard lock(_cookieFileNameMutex);
    _cookieFileName = fileName;
    if (fileName.empty()) return;
    // Created once; workers read it only while the name is set, so it is never replaced.
    if (!_cookie) _cookie = std::make_unique<HttpCookie>();
    _cookie->setCookieFileName(fileName);
    if (!_cookie->readFile())
        KS_LOG_ERROR("HttpClient: cannot read the cookie file %s", fileName.c_str());
}

std::string HttpClient::getCookieFileName() const {
    std::lock_guard lock(_cookieFileNameMutex);
    return _cookieFileName;
}

void HttpClient::setSSLVerification(const std::string& caFile) {
    std::lock_guard lock(_sslCaFileNameMutex);
    _sslCaFilename = caFile;
}

std::string HttpClient::getSSLFilename() const {
    std::lock_guard lock(_sslCaFileNameMutex);
    return _sslCaFilename;
}

void HttpClient::setTimeoutForConnect(int32_t value) {
    std::lock_guard lock(_timeoutForConnectMutex);
    _timeoutForConnect = value;
}

int32_t HttpClient::getTimeoutForConnect() const {
    std::lock_guard lock(_timeoutForConnectMutex);
    return _timeoutForConnect;
}

void HttpClient::setTimeoutForRead(int32_t value) {
    std::lock_guard lock(_timeoutForReadMutex);
    _timeoutForRead = value;
}

int32_t HttpClient::getTimeoutForRead() const {
    std::lock_guard lock(_timeoutForReadMutex);
    return _timeoutForRead;
}

void HttpClient::setMaxResponseBodySize(int64_t bytes) { _maxResponseBodySize.store(bytes); }

int64_t HttpClient::getMaxResponseBodySize() const { return _maxResponseBodySize.load(); }

} // namespace ks::network
