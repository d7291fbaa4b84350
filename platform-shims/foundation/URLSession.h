#pragma once

#include "platform-shims/foundation/Error.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/foundation/URLRequest.h"
#include "platform-shims/security/Trust.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// URL sessions over libcurl: each task runs as one blocking transfer on a thread of its own.
// Delegate calls of a session without a delegate queue are serialised on the transfers'
// threads (the session's own queue); with the main queue they are posted there, in order.
// Challenges are always asked on the transfer's thread, as the handshake waits for the answer.
// Background sessions run as ordinary ones: nothing outlives the process.
namespace ns {

class URLSession;
class URLSessionTask;
class URLSessionDataTask;
class URLSessionDownloadTask;

extern const char* const
    URLAuthenticationMethodServerTrust;                  // "NSURLAuthenticationMethodServerTrust"
extern const char* const URLAuthenticationMethodDefault; // "NSURLAuthenticationMethodDefault"

class URLProtectionSpace {
public:
    URLProtectionSpace(std::string host, int port, std::string method, sec::SecTrustRef trust)
        : _host(std::move(host)),
          _port(port),
          _method(std::move(method)),
          _trust(std::move(trust)) {}
    const std::string& host() const { return _host; }
    int port() const { return _port; }
    const std::string& authenticationMethod() const { return _method; }
    // Set for a server-trust challenge.
    const sec::SecTrustRef& serverTrust() const { return _trust; }

private:
    std::string _host;
    int _port;
    std::string _method;
    sec::SecTrustRef _trust;
};

class URLAuthenticationChallenge {
public:
    explicit URLAuthenticationChallenge(URLProtectionSpace space) : _space(std::move(space)) {}
    const URLProtectionSpace& protectionSpace() const { return _space; }

private:
    URLProtectionSpace _space;
};

class URLCredential {
public:
    static std::shared_ptr<URLCredential> credentialForTrust(sec::SecTrustRef trust) {
        return std::make_shared<URLCredential>(std::move(trust));
    }
    explicit URLCredential(sec::SecTrustRef trust) : _trust(std::move(trust)) {}
    const sec::SecTrustRef& trust() const { return _trust; }

private:
    sec::SecTrustRef _trust;
};

enum class URLSessionAuthChallengeDisposition {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};
using ChallengeCompletionHandler =
    std::function<void(URLSessionAuthChallengeDisposition, std::shared_ptr<URLCredential>)>;

class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;
    // Default handling (the system's certificate checks) unless overridden. The handler must be
    // called once; a challenge not answered within the request's timeout is cancelled.
    virtual void URLSessionDidReceiveChallenge(URLSession* session,
                                               const URLAuthenticationChallenge& challenge,
                                               const ChallengeCompletionHandler& completionHandler);

    // Task events (tasks made without a completion handler). The last event of every task is
    // didCompleteWithError, with null on success; an error may carry resume data.
    virtual void URLSessionTaskDidCompleteWithError(URLSession* /*session*/,
                                                    URLSessionTask* /*task*/,
                                                    const ErrorPtr& /*error*/) {}
    virtual void URLSessionDataTaskDidReceiveData(URLSession* /*session*/,
                                                  URLSessionDataTask* /*task*/,
                                                  const std::shared_ptr<Data>& /*data*/) {}
    // Once the whole body is in the temporary file at `location`, whatever the status; the file
    // is removed when this returns.
    virtual void URLSessionDownloadTaskDidFinishDownloadingToURL(URLSession* /*session*/,
                                                                 URLSessionDownloadTask* /*task*/,
                                                                 const std::string& /*location*/) {}
    virtual void URLSessionDownloadTaskDidWriteData(URLSession* /*session*/,
                                                    URLSessionDownloadTask* /*task*/,
                                                    int64_t /*bytesWritten*/,
                                                    int64_t /*totalBytesWritten*/,
                                                    int64_t /*totalBytesExpectedToWrite*/) {}
    virtual void URLSessionDownloadTaskDidResumeAtOffset(URLSession* /*session*/,
                                                         URLSessionDownloadTask* /*task*/,
                                                         int64_t /*fileOffset*/,
                                                         int64_t /*expectedTotalBytes*/) {}
};

// Where a session calls its delegate and completion handlers: the main queue, or (null) the
// session's own serial queue.
class OperationQueue {
public:
    static OperationQueue* mainQueue();

private:
    OperationQueue() = default;
};

class URLSessionConfiguration {
public:
    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
    static URLSessionConfiguration backgroundSessionConfigurationWithIdentifier(std::string id) {
        URLSessionConfiguration configuration;
        configuration.identifier = std::move(id);
        return configuration;
    }
    std::string identifier; // empty for an ordinary session
    // Requests carry the matching cookies of the shared cookie storage. Cookies of answers are
    // not stored there: the engine keeps its own.
    bool HTTPShouldSetCookies{true};
    // The most bytes of an answer's body a data task holds in memory; past it the task fails
    // (URLErrorDataLengthExceedsMaximum). Download tasks stream to a file and are not bound.
    int64_t maximumBodyBytesInMemory{DEFAULT_MAXIMUM_BODY_BYTES};
    static constexpr int64_t DEFAULT_MAXIMUM_BODY_BYTES = int64_t(128) << 20;
};

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    enum class State { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

    virtual ~URLSessionTask() = default;
    URLSessionTask(const URLSessionTask&) = delete;
    URLSessionTask& operator=(const URLSessionTask&) = delete;

    uint64_t taskIdentifier() const { return _identifier; }
    const URLRequest& originalRequest() const { return _request; }
    const URLRequest& currentRequest() const { return _request; }
    // The answer's head once it has come (null before, and after a transport failure).
    std::shared_ptr<HTTPURLResponse> response() const;
    int64_t countOfBytesReceived() const { return _bytesReceived.load(); }
    // -1 while unknown.
    int64_t countOfBytesExpectedToReceive() const { return _bytesExpected.load(); }
    State state() const { return _state.load(); }
    // Starts the transfer (once; later calls do nothing).
    void resume();
    // The transfer ends with URLErrorCancelled ("cancelled"); nothing after completion.
    void cancel();

protected:
    URLSessionTask(std::shared_ptr<URLSession> session, URLRequest request, uint64_t identifier);
    friend class URLSession;
    friend struct TransferRunner;

    std::shared_ptr<URLSession> _session; // dropped at completion
    URLRequest _request;
    uint64_t _identifier;
    std::atomic<State> _state{State::Suspended};
    std::atomic<bool> _cancelRequested{false};
    std::atomic<int64_t> _bytesReceived{0};
    std::atomic<int64_t> _bytesExpected{-1};
    mutable std::mutex _mutex;
    std::shared_ptr<HTTPURLResponse> _response;
};

using DataTaskCompletionHandler = std::function<void(
    std::shared_ptr<Data> data, std::shared_ptr<HTTPURLResponse> response, ErrorPtr error)>;

// Completion: the body (null when no byte came) and the response, or an error. Without a
// handler the body goes to the delegate chunk by chunk.
class URLSessionDataTask final : public URLSessionTask {
public:
    URLSessionDataTask(std::shared_ptr<URLSession> session, URLRequest request, uint64_t identifier,
                       DataTaskCompletionHandler handler)
        : URLSessionTask(std::move(session), std::move(request), identifier),
          _handler(std::move(handler)) {}

private:
    friend struct TransferRunner;
    DataTaskCompletionHandler _handler;
};

// Downloads the body into a temporary file and tells the delegate. Resume data (our own
// property list: the URL, the partial file, its length and the answer's validators) lets a new
// task go on with an HTTP Range request.
class URLSessionDownloadTask final : public URLSessionTask {
public:
    URLSessionDownloadTask(std::shared_ptr<URLSession> session, URLRequest request,
                           uint64_t identifier, std::string partialFile, int64_t offset,
                           std::string validator)
        : URLSessionTask(std::move(session), std::move(request), identifier),
          _partialFile(std::move(partialFile)),
          _offset(offset),
          _validator(std::move(validator)) {}

    // Cancels; `handler` gets the resume data (null when nothing can be resumed), on the
    // delegate queue, before the task's completion.
    void cancelByProducingResumeData(std::function<void(std::shared_ptr<Data>)> handler);

private:
    friend struct TransferRunner;
    std::string _partialFile; // from resume data: the file to go on with
    int64_t _offset{0};
    std::string _validator; // ETag or Last-Modified of the partial file's answer
    std::function<void(std::shared_ptr<Data>)> _resumeDataHandler;
    bool _keepPartial{false};
};

class URLSession final : public std::enable_shared_from_this<URLSession> {
public:
    // The session keeps its delegate until it is invalidated and its last task has ended.
    static std::shared_ptr<URLSession> sessionWithConfiguration(
        const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDelegate> delegate,
        OperationQueue* delegateQueue);

    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // Null after invalidation.
    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request,
                                                            DataTaskCompletionHandler handler);
    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request) {
        return dataTaskWithRequest(request, nullptr);
    }
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request);
    // Null when the data is no resume data of ours or its partial file is gone.
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Data& resumeData);
    // The tasks not yet completed, on the delegate queue: (data tasks, download tasks).
    void getTasksWithCompletionHandler(
        std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>,
                           std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
            handler);
    // Running tasks go on; no new one is made; the delegate is dropped after the last.
    void finishTasksAndInvalidate();
    void invalidateAndCancel();

    std::shared_ptr<URLSessionDelegate> delegate() const;
    const URLSessionConfiguration& configuration() const { return _configuration; }
    OperationQueue* delegateQueue() const { return _delegateQueue; }

    // Runs `block` where the session's delegate calls run (see the top of this file).
    void performOnDelegateQueue(std::function<void()> block);

    // Starts the transfer library (libcurl and its TLS library) once per process. Called on the
    // main thread before the first transfer (the HTTP client and the downloader do); a later
    // call does nothing. From then on the process exit stops the transfers still running and
    // joins their threads before the library's own exit clean-up runs.
    static void initializeTransport();
    // What the exit does: every running transfer is cancelled, its connection shut, and its
    // thread joined; completions already handed to the main queue stay there.
    static void stopAllTransfers();

private:
    URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
               OperationQueue* delegateQueue)
        : _configuration(configuration),
          _delegate(std::move(delegate)),
          _delegateQueue(delegateQueue) {}
    friend class URLSessionTask;
    friend struct TransferRunner;

    void taskStarted(const std::shared_ptr<URLSessionTask>& task);
    void taskEnded(URLSessionTask* task);

    URLSessionConfiguration _configuration;
    mutable std::mutex _mutex;
    std::shared_ptr<URLSessionDelegate> _delegate;
    OperationQueue* _delegateQueue;
    std::vector<std::shared_ptr<URLSessionTask>> _running;
    bool _invalidated{false};
    std::recursive_mutex _delegateQueueMutex; // the session's own serial queue
};

} // namespace ns
