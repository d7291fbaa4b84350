/*
 * Carries out HTTP transfers for sessions: a resumed task gets its own thread, which runs one
 * blocking curl transfer and then reports to a completion handler or to the session's delegate.
 * Curl's callbacks fill a runner object on that thread, and events leave it through the session's
 * delegate queue, either posted to the main queue or run in place under a mutex. A process-wide
 * list of transfer threads, with their open sockets, lets a cancel or the process exit break a
 * blocked transfer and join its thread. A started task and its session hold each other until the
 * task is ended, so each completion block also carries an object that ends the task when the block
 * is destroyed. Failed downloads can leave a partial file, described by a property list from which
 * a later task continues.
 */
#include "platform-shims/foundation/URLSession.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/FileManager.h"
#include "platform-shims/foundation/HTTPCookie.h"
#include "platform-shims/foundation/PropertyListSerialization.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ns {

const char* const URLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
const char* const URLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";

void URLSessionDelegate::URLSessionDidReceiveChallenge(
    URLSession* /*session*/, const URLAuthenticationChallenge& /*challenge*/,
    const ChallengeCompletionHandler& completionHandler) {
    // A delegate that does not override this gets the ordinary certificate check, because onVerify
    // answers this disposition with X509_verify_cert. An override has to call the handler too, or
    // the handshake waits until the timeout or a cancel.
    completionHandler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

OperationQueue* OperationQueue::mainQueue() {
    // Serves as an identity: performOnDelegateQueue compares a session's queue pointer with this
    // address to choose between the dispatch main queue and running in place.
    static OperationQueue queue;
    return &queue;
}

// Ends, for their sessions, the tasks the process exit stopped (defined below).
void endTasksStoppedAtExit(const std::vector<std::shared_ptr<URLSessionTask>>& tasks);

namespace {

// Shared by all sessions, so identifiers are unique across the process and not just within one
// session.
std::atomic<uint64_t> gNextTaskIdentifier{1};

// One transfer thread. Owned by the list below until it has been joined.
struct Transfer {
    std::thread thread;
    std::shared_ptr<URLSessionTask> task;
    // A socket has to leave this vector before its number is closed; otherwise shutConnectionsOf
    // could hit an unrelated descriptor that was given the same number.
    std::vector<curl_socket_t> sockets; // open connections, under the list's mutex
    // Set under the list's mutex as the thread's last step, after its runner is destroyed. From
    // then on another thread may take the entry, join it and free it.
    bool finished{false};
};

// Every transfer thread not yet joined. The exit handler stops and joins them before the
// transfer library's and OpenSSL's own exit clean-up (registered earlier, so run later).
struct TransferList {
    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> transfers;
    // While set, onOpenSocket refuses new connections and resume marks new tasks as cancelled, so
    // a stop is not chasing connections opened behind its back.
    bool stopping{false};
    bool exiting{false}; // set for good by the exit: no transfer starts after it
};

// Constant initialisation completes before initCurlOnce can register the exit handler. Handlers
// and static destructors run in reverse order, so the list still exists when stopTransfersAtExit
// uses it.
constinit TransferList gTransfers;

// The threads that have finished, taken out of the list so that they are joined outside it.
std::vector<std::unique_ptr<Transfer>> takeFinishedLocked() {
    // The caller must hold the list's mutex. Ownership moves to the returned vector, and the
    // caller joins those threads before it lets the vector go, since destroying a joinable
    // std::thread terminates the process.
    std::vector<std::unique_ptr<Transfer>> done;
    auto& all = gTransfers.transfers;
    for (auto it = all.begin(); it != all.end();) {
        if ((*it)->finished) {
            done.push_back(std::move(*it));
            it = all.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

void joinAll(std::vector<std::unique_ptr<Transfer>>& transfers) {
    for (auto& transfer : transfers) {
        // Call this without the list's mutex: an unfinished thread needs that mutex to close its
        // sockets and to set its finished mark, so joining it under the lock would deadlock.
        if (transfer->thread.joinable()) transfer->thread.join();
    }
}

void stopTransfers(bool atExit) {
    // Until none is left: a completion run on a transfer thread may start another transfer.
    for (;;) {
        // Strong references, because the cancels and the final clean-up run outside the lock,
        // where the entries' own references may already be gone.
        std::vector<std::shared_ptr<URLSessionTask>> tasks;
        {
            std::lock_guard lock(gTransfers.mutex);
            gTransfers.stopping = true;
            gTransfers.exiting = gTransfers.exiting || atExit;
            if (gTransfers.transfers.empty()) {
                // A plain stop clears the flag again, so later transfers can start. Once the exit
                // has set exiting, stopping stays true for good.
                gTransfers.stopping = gTransfers.exiting;
                return;
            }
            for (auto& transfer : gTransfers.transfers) tasks.push_back(transfer->task);
        }
        // Each cancel shuts its task's connections (under the list's lock); no new connection
        // opens while stopping, and a task started meanwhile begins cancelled.
        for (const auto& task : tasks) task->cancel();
        std::vector<std::unique_ptr<Transfer>> transfers;
        {
            std::lock_guard lock(gTransfers.mutex);
            // May include transfers started since the tasks were collected. Those were marked
            // cancelled in resume because stopping was already set, so joining them does not wait
            // for a whole download.
            transfers = std::move(gTransfers.transfers);
            gTransfers.transfers.clear();
        }
        // A transfer thread must not reach this line itself, for instance from a completion run in
        // place, because its own entry would be among those joined.
        joinAll(transfers);
        // Their completions wait on the main queue, which no longer runs: without an end here
        // a session and its delegate would keep each other (a downloader open at exit).
        if (atExit) endTasksStoppedAtExit(tasks);
    }
}

// Ends the waits of a task's transfer on its connections at once (a silent server otherwise
// holds it until the next progress call or its time limit).
void shutConnectionsOf(const URLSessionTask* task) {
    std::lock_guard lock(gTransfers.mutex); // no shutdown of a number reused meanwhile
    for (auto& transfer : gTransfers.transfers) {
        if (transfer->task.get() != task) continue;
        // Only shuts the connection down, which wakes a blocked read or write. The descriptor
        // stays curl's, and onCloseSocket closes it later.
        for (const curl_socket_t socket : transfer->sockets) ::shutdown(socket, SHUT_RDWR);
    }
}

void stopTransfersAtExit() { stopTransfers(true); }

void initCurlOnce() {
    // Concurrent first callers wait inside call_once until curl is initialised, so none of them
    // goes on with a half-prepared library. Later calls return at once.
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_ALL);
        // After the library's own exit handlers, so that this one runs before them.
        std::atexit(stopTransfersAtExit);
    });
}

using Clock = std::chrono::steady_clock;

std::string trimLine(const std::string& text) {
    // Takes off any run of trailing line ends, so "ETag: x\r\n" becomes "ETag: x", and a bare
    // "\r\n" becomes the empty line by which onHeader recognises the end of the head.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    return text.substr(0, end);
}

// Shared by makeTempFile, which builds names such as ks-download-XXXXXX with the X's replaced, and
// sizeOfOwnPartialFile, which demands the same prefix. Changing it makes resume data saved earlier
// unusable.
constexpr const char* PARTIAL_FILE_STEM = "ks-download";

// Curl builds a request's head (and a small body) in a buffer of at most 1 MiB and reports a
// larger one as "Out of memory": a request near that is refused here, naming its size. The
// margin covers the fields curl adds and a body under its 64 KiB.
constexpr size_t MAX_REQUEST_HEAD_BYTES = 960 * 1024;

std::string tempFolder() {
    // An empty TMPDIR counts as unset. Partial files are created here and later checked against
    // this folder, so resume data is refused if the variable names another folder by then.
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A new empty file in the temporary folder; empty when none could be made.
std::string makeTempFile(const char* stem) {
    std::string pattern = tempFolder() + "/" + stem + "-XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X's, hence the mutable buffer.
    // The descriptor is closed again because perform reopens the file by name as a stdio stream.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    ::close(fd);
    return pattern;
}

// These keys and the kind value are a stored format: makeResumeData writes them and
// downloadTaskWithResumeData reads them back, possibly in a later run, so renaming one breaks
// resume data already saved.
constexpr const char* RESUME_URL = "URL";
constexpr const char* RESUME_FILE = "PartialFile";
constexpr const char* RESUME_BYTES = "Bytes";
constexpr const char* RESUME_VALIDATOR = "Validator";
constexpr const char* RESUME_KIND = "Kind";
constexpr const char* RESUME_KIND_VALUE = "KestrelResumeData1";

std::shared_ptr<Data> makeResumeData(const std::string& url, const std::string& file, int64_t bytes,
                                     const std::string& validator) {
    auto plist = Dictionary::dictionary();
    plist->setObject(std::make_shared<String>(RESUME_KIND_VALUE), RESUME_KIND);
    plist->setObject(std::make_shared<String>(url), RESUME_URL);
    plist->setObject(std::make_shared<String>(file), RESUME_FILE);
    plist->setObject(Number::numberWithLongLong(bytes), RESUME_BYTES);
    plist->setObject(std::make_shared<String>(validator), RESUME_VALIDATOR);
    return PropertyListSerialization::dataWithPropertyList(plist, PropertyListFormat::XML, nullptr);
}

std::vector<uint8_t> derOf(X509* cert) {
    // With a null output, i2d_X509 just reports the encoded length. A failure gives an empty
    // vector.
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) return {};
    std::vector<uint8_t> der(static_cast<size_t>(length));
    // i2d_X509 advances the pointer it is given past the bytes it writes, so it gets a copy and
    // not the vector's own.
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

} // namespace

// One transfer on its own thread: curl's callbacks write into it.
struct TransferRunner {
    // Held by a completion block: the task ends for its session when the block goes, also
    // unrun (the main queue dropped at exit), so that the session, its tasks and its delegate
    // do not keep each other. Ending a task twice changes nothing.
    static std::shared_ptr<void> endsWithBlock(const std::shared_ptr<URLSession>& owner,
                                               const std::shared_ptr<URLSessionTask>& task) {
        // A shared_ptr built with a deleter calls it even for a null pointer, once, when the last
        // copy goes. The queue may therefore copy the block freely, and the task still ends just
        // when no copy is left.
        return std::shared_ptr<void>(nullptr,
                                     [owner, task](void*) { owner->taskEnded(task.get()); });
    }

    // The task's session forgets it, as its completion would have made it.
    static void endAtExit(const std::shared_ptr<URLSessionTask>& task) {
        std::shared_ptr<URLSession> session;
        {
            // The session is copied out under the task's lock but called without it, because
            // taskEnded locks the same task mutex. A null session means the task has already
            // ended.
            std::lock_guard lock(task->_mutex);
            session = task->_session;
        }
        if (session) session->taskEnded(task.get());
    }

    std::shared_ptr<URLSession> session;
    std::shared_ptr<URLSessionTask> task;
    // Exactly these two pointers tell the callbacks which kind of task they serve. Both come from
    // a dynamic_cast in resume and stay valid as long as the task member holds the object.
    URLSessionDataTask* dataTask{nullptr};         // set for a data task
    URLSessionDownloadTask* downloadTask{nullptr}; // set for a download task
    bool delegateData{false};                      // a data task without a handler
    std::string host;
    int port{-1};
    double timeout{60.0};

    int64_t statusCode{0};
    HTTPHeaderFields headers;
    std::vector<uint8_t> body;
    bool gotBody{false};
    bool headChecked{false};
    // Taken from the answer's head by checkHead and stored in the resume data, so that a later
    // request can ask for the rest of the same version.
    std::string validator;

    // Zero or less means no limit.
    int64_t bodyLimit{0};
    bool bodyTooLarge{false};

    FILE* file{nullptr};
    std::string filePath;
    // Count of bytes already in the partial file; 0 for a fresh download, and set back to 0 when
    // the server sends the whole body again.
    int64_t offset{0};
    // A curl callback can only abort the transfer, not say why. This flag, like bodyTooLarge,
    // timedOut, challengeCancelled and untrusted, carries the reason to the place where the error
    // is built.
    bool writeFailed{false};
    CURL* curl{nullptr};

    Clock::time_point lastActivity{Clock::now()};
    // Starting at -1 makes the first progress call, which reports 0 bytes, count as activity and
    // so restart the idle clock.
    curl_off_t lastDown{-1};
    curl_off_t lastUp{-1};
    bool timedOut{false};
    bool challengeCancelled{false};
    bool untrusted{false};
    Transfer* transfer{nullptr}; // its entry in the transfer list

    // The connections are opened and closed here so that a stop can shut them from another
    // thread: a transfer waiting on a silent server then ends at once.
    static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<TransferRunner*>(user);
        const curl_socket_t socket =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket == CURL_SOCKET_BAD || self->transfer == nullptr) return socket;
        std::lock_guard lock(gTransfers.mutex);
        // The flag is tested and the socket recorded under one lock. Either the stop finds this
        // socket in the list and shuts it, or this call sees the flag and refuses; no connection
        // slips between the two.
        if (gTransfers.stopping) {
            ::close(socket);
            return CURL_SOCKET_BAD;
        }
        self->transfer->sockets.push_back(socket);
        return socket;
    }

    static int onCloseSocket(void* user, curl_socket_t socket) {
        auto* self = static_cast<TransferRunner*>(user);
        if (self->transfer == nullptr) return ::close(socket);
        std::lock_guard lock(gTransfers.mutex); // no shutdown of a number reused meanwhile
        std::erase(self->transfer->sockets, socket);
        return ::close(socket);
    }

    // Runs `event` with the live delegate where the session calls it.
    void post(std::function<void(URLSession*, URLSessionDelegate*)> event) {
        // The queued block owns the session and the task, so the raw task pointers captured by the
        // events below stay valid even when the runner is long gone.
        std::shared_ptr<URLSession> owner = session;
        std::shared_ptr<URLSessionTask> keep = task;
        owner->performOnDelegateQueue([owner, keep, event = std::move(event)] {
            // The delegate is looked up when the block runs, not when it is queued. An event that
            // arrives after the delegate was dropped is discarded.
            if (std::shared_ptr<URLSessionDelegate> delegate = owner->delegate()) {
                event(owner.get(), delegate.get());
            }
        });
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TransferRunner*>(user);
        // Curl calls this once for each header line, the status line and the closing blank line
        // included. Returning anything other than this length would abort the transfer.
        const size_t length = size * count;
        const std::string line = trimLine(std::string(data, length));
        if (line.starts_with("HTTP/")) {
            // A new answer (after a redirect or a 100 Continue) replaces the previous one.
            self->headers.clear();
            const size_t space = line.find(' ');
            // In "HTTP/1.1 206 Partial Content" the space is at index 8, and atoll reads from
            // index 9 and stops after the digits, giving 206. A status line without a space gives
            // 0.
            self->statusCode =
                space == std::string::npos ? 0 : std::atoll(line.c_str() + space + 1);
            return length;
        }
        if (line.empty()) {
            // The head is complete: the task's response is known from here on.
            auto response = std::make_shared<HTTPURLResponse>(self->task->_request.url(),
                                                              self->statusCode, self->headers);
            // Other threads read the response through response(), which takes the same lock.
            std::lock_guard lock(self->task->_mutex);
            self->task->_response = response;
            return length;
        }
        const size_t colon = line.find(':');
        // A line without a colon, or with an empty name, is skipped; the transfer goes on.
        if (colon == std::string::npos || colon == 0) return length;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        const size_t begin = value.find_first_not_of(" \t");
        value = begin == std::string::npos ? std::string() : value.substr(begin);
        // A repeated field is joined to the first one, whose spelling is kept: "Vary: a" followed
        // by "Vary: b" is stored as "a, b".
        for (auto& [key, existing] : self->headers) {
            if (headerNameEquals(key, name)) {
                existing += ", " + value;
                return length;
            }
        }
        self->headers.emplace_back(std::move(name), std::move(value));
        return length;
    }

    // Before the first body byte of a download: a resumed one goes on only on a 206 answer;
    // anything else starts the file afresh.
    void checkHead() {
        if (headChecked) return;
        // Called for each body chunk and once more at the end of perform, but the work may happen
        // only once: a second pass could truncate bytes already written.
        headChecked = true;
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // An ETag wins whatever the order of the fields: it overwrites a Last-Modified seen
        // earlier, and a Last-Modified that comes later finds the validator taken.
        for (const auto& [name, value] : headers) {
            if (headerNameEquals(name, "ETag") ||
                (validator.empty() && headerNameEquals(name, "Last-Modified"))) {
                validator = value;
            }
        }
        if (downloadTask && offset > 0) {
            if (statusCode == 206) {
                // On a 206 answer the content length covers just the remaining part. With 1000
                // bytes on disk and a length of 500 the total is 1500; an unknown length stays -1.
                const int64_t expected = length >= 0 ? offset + length : -1;
                task->_bytesReceived.store(offset);
                task->_bytesExpected.store(expected);
                // Copied because the event may run on the main queue after this runner has been
                // destroyed.
                const int64_t at = offset;
                post([task = task.get(), at, expected](URLSession* s, URLSessionDelegate* d) {
                    d->URLSessionDownloadTaskDidResumeAtOffset(
                        s, static_cast<URLSessionDownloadTask*>(task), at, expected);
                });
                return;
            }
            // The server sends the whole body: the partial file starts again.
            std::fflush(file);
            // The stream was opened for appending, so after the cut the next write lands at
            // position 0. Had the old bytes stayed, the whole body would be added behind them. A
            // failed cut ends the transfer at the next body chunk.
            if (::ftruncate(::fileno(file), 0) != 0) writeFailed = true;
            std::rewind(file);
            offset = 0;
        }
        task->_bytesExpected.store(length >= 0 ? length : -1);
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TransferRunner*>(user);
        const size_t length = size * count;
        self->checkHead();
        if (self->downloadTask) {
            // Returning less than the chunk's length makes curl stop with CURLE_WRITE_ERROR, which
            // perform turns into a file error by way of writeFailed.
            if (self->writeFailed || std::fwrite(data, 1, length, self->file) != length) {
                self->writeFailed = true;
                return 0; // ends the transfer
            }
            // fetch_add returns the value before the addition, so the length is added again to get
            // the new total: 4096 before and a chunk of 1024 report 5120. For a resumed download
            // the count began at the offset.
            const int64_t total =
                self->task->_bytesReceived.fetch_add(int64_t(length)) + int64_t(length);
            const int64_t expected = self->task->_bytesExpected.load();
            auto* task = self->downloadTask;
            self->post([task, length, total, expected](URLSession* s, URLSessionDelegate* d) {
                d->URLSessionDownloadTaskDidWriteData(s, task, int64_t(length), total, expected);
            });
            return length;
        }
        if (self->exceedsBodyLimit(length)) return 0; // ends the transfer
        self->task->_bytesReceived.fetch_add(int64_t(length));
        if (self->delegateData) {
            // Curl's buffer is valid only during this callback, while the event may run later, so
            // the bytes are copied.
            auto chunk = std::make_shared<Data>(std::vector<uint8_t>(data, data + length));
            auto* task = self->dataTask;
            self->post([task, chunk](URLSession* s, URLSessionDelegate* d) {
                d->URLSessionDataTaskDidReceiveData(s, task, chunk);
            });
        } else {
            self->body.insert(self->body.end(), data, data + length);
        }
        self->gotBody = self->gotBody || length > 0;
        return length;
    }

    // An endless body would be held until memory runs out: a data task stops at its limit.
    bool exceedsBodyLimit(size_t length) {
        // With a limit of 1000 and 900 bytes received, a chunk of 100 still fits and one of 101
        // does not; the chunk that goes over is dropped whole. The limit also holds for tasks that
        // hand their chunks to a delegate.
        if (bodyLimit <= 0 || task->_bytesReceived.load() + int64_t(length) <= bodyLimit) {
            return false;
        }
        bodyTooLarge = true;
        return true;
    }

    // The idle limit: the transfer fails once no byte has moved for `timeout` seconds.
    static int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto* self = static_cast<TransferRunner*>(user);
        // Curl calls this regularly, also while nothing moves, and a non-zero return aborts the
        // transfer. That makes it the fallback for a cancel that found no open connection to shut.
        if (self->task->_cancelRequested.load()) return 1;
        const Clock::time_point now = Clock::now();
        // Any change in either count restarts the clock, so this limits silence and not total
        // time: at 60 seconds, a slow transfer that moves a byte every 50 seconds goes on
        // indefinitely.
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
        // Takes the place of OpenSSL's own chain check during the handshake, on the transfer
        // thread. Returning 1 accepts the server's chain and 0 fails the handshake.
        auto* self = static_cast<TransferRunner*>(user);
        std::vector<sec::SecCertificateRef> chain;
        // The get0 functions lend their results; the certificates stay the context's and must not
        // be freed here.
        X509* leaf = X509_STORE_CTX_get0_cert(ctx);
        if (leaf) {
            const std::vector<uint8_t> der = derOf(leaf);
            chain.push_back(sec::SecCertificateCreateWithData(der.data(), der.size()));
        }
        if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(ctx)) {
            for (int i = 0; i < sk_X509_num(untrusted); ++i) {
                X509* cert = sk_X509_value(untrusted, i);
                // The list sent by the server normally contains the leaf as well. It is already
                // first in the chain, so it is left out here to avoid a duplicate.
                if (leaf && X509_cmp(cert, leaf) == 0) continue;
                const std::vector<uint8_t> der = derOf(cert);
                if (auto ref = sec::SecCertificateCreateWithData(der.data(), der.size())) {
                    chain.push_back(ref);
                }
            }
        }
        const int defaultPort = self->task->_request.url()->scheme() == "https" ? 443 : 80;
        sec::SecTrustRef trust = sec::SecTrustCreateWithCertificates(chain, self->host);
        // A URL without a port has -1 here, so the challenge names the scheme's default instead,
        // 443 for https.
        const URLAuthenticationChallenge challenge(
            URLProtectionSpace(self->host, self->port < 0 ? defaultPort : self->port,
                               URLAuthenticationMethodServerTrust, trust));

        // The answer may come from another thread: wait for it, bounded by the timeout.
        struct Answer {
            std::mutex mutex;
            std::condition_variable done;
            bool given{false};
            // The value used when nobody answers: after a timeout or a cancel the switch below
            // takes the cancelling branch, so silence refuses the connection.
            URLSessionAuthChallengeDisposition disposition{
                URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge};
            std::shared_ptr<URLCredential> credential;
        };
        // Shared with the handler and not kept on the stack, because a delegate may hold on to the
        // handler and call it after this function has given up waiting.
        auto answer = std::make_shared<Answer>();
        ChallengeCompletionHandler handler = [answer](URLSessionAuthChallengeDisposition d,
                                                      std::shared_ptr<URLCredential> c) {
            std::lock_guard lock(answer->mutex);
            // The first answer counts; later calls of the handler change nothing.
            if (answer->given) return;
            answer->given = true;
            answer->disposition = d;
            answer->credential = std::move(c);
            answer->done.notify_all();
        };
        if (std::shared_ptr<URLSessionDelegate> delegate = self->session->delegate()) {
            // Keeps the challenge from overlapping delegate calls that performOnDelegateQueue runs
            // in place. It is released before the wait below, so a delegate block on another
            // thread can still run and supply the answer. The call itself happens on the transfer
            // thread, even for a session on the main queue.
            std::lock_guard serial(self->session->_delegateQueueMutex);
            delegate->URLSessionDidReceiveChallenge(self->session.get(), challenge, handler);
        } else {
            handler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
        }
        // Waited for in slices, so that a cancel (the process exit's included) ends the wait.
        const Clock::time_point giveUp =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(self->timeout));
        std::unique_lock lock(answer->mutex);
        while (!answer->given && !self->task->_cancelRequested.load() && Clock::now() < giveUp) {
            // A cancel does not signal this condition variable, so the flag is polled, which
            // bounds the delay to about 50 ms. An answer wakes the wait directly.
            answer->done.wait_for(lock, std::chrono::milliseconds(50));
        }
        switch (answer->disposition) {
        case URLSessionAuthChallengeDisposition::UseCredential:
            // A credential is accepted only if it carries the very trust made for this challenge;
            // one built from another trust, or none, fails as untrusted.
            if (answer->credential && answer->credential->trust() == trust) return 1;
            self->untrusted = true;
            return 0;
        case URLSessionAuthChallengeDisposition::PerformDefaultHandling: {
            // Runs the standard check that this callback replaced. It may return a negative value
            // on an internal error, so only 1 counts as success.
            const int ok = X509_verify_cert(ctx);
            self->untrusted = ok != 1;
            return ok == 1 ? 1 : 0;
        }
        case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
        case URLSessionAuthChallengeDisposition::RejectProtectionSpace: break;
        }
        self->challengeCancelled = true;
        return 0;
    }

    static CURLcode onSslContext(CURL*, void* sslContext, void* user) {
        // Curl calls this once its TLS context is set up and before the handshake. The runner
        // travels along as the verify callback's user pointer.
        SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), onVerify, user);
        return CURLE_OK;
    }

    ErrorPtr errorFor(CURLcode code, const char* detail) const {
        auto make = [](int c, const char* text) {
            return Error::errorWithDomain(URLErrorDomain, c, text);
        };
        // Checked before the curl code, because a cancel that shuts the connection shows up in
        // curl as a lost connection or a failed handshake.
        if (task->_cancelRequested.load() || challengeCancelled) {
            return make(URLErrorCancelled, "cancelled");
        }
        // An idle timeout detected by onProgress reaches this point as an abort by callback, so
        // the code alone would not reveal it.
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
            // The scheme passed before the transfer: what curl refuses here is mostly an answer
            // that is no HTTP (read as HTTP/0.9) or whose status line it cannot read, not the URL.
            if (detail && std::strstr(detail, "HTTP/0.9")) {
                return make(URLErrorBadServerResponse,
                            "the server's answer could not be read: it is not HTTP");
            }
            if (detail && std::strstr(detail, "HTTP version")) {
                return make(URLErrorBadServerResponse,
                            "the server's answer could not be read: its status line is malformed");
            }
            return make(URLErrorUnsupportedURL, "unsupported URL");
        case CURLE_URL_MALFORMAT: return make(URLErrorUnsupportedURL, "unsupported URL");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            // The untrusted flag is needed because a refusal in onVerify can surface as a general
            // handshake failure. Without the flag such a code means that the secure connection
            // itself could not be made.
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
        // Curl's own message for this transfer is preferred; the generic text for the code fills
        // in when the buffer was left empty.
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
        // The limit is read once, before the transfer starts, and onBody applies it to data tasks
        // only.
        bodyLimit = session->configuration().maximumBodyBytesInMemory;

        if (downloadTask) {
            offset = downloadTask->_offset;
            // Resuming reuses the existing file in append mode, so the new bytes follow the old
            // ones; otherwise a new file is made. An empty path, when none could be made, leads to
            // the error below.
            filePath = offset > 0 ? downloadTask->_partialFile : makeTempFile(PARTIAL_FILE_STEM);
            file =
                filePath.empty() ? nullptr : std::fopen(filePath.c_str(), offset > 0 ? "ab" : "wb");
            if (!file) {
                return Error::errorWithDomain(URLErrorDomain, URLErrorCannotCreateFile,
                                              "cannot create the download file");
            }
        }
        initCurlOnce();
        curl = curl_easy_init();
        if (!curl) return Error::errorWithDomain(URLErrorDomain, URLErrorUnknown, "out of memory");
        // Curl writes its message here during the transfer, so the buffer has to live until the
        // handle is cleaned up at the end of this function.
        char errorText[CURL_ERROR_SIZE] = {};
        curl_slist* list = nullptr;
        curl_easy_setopt(curl, CURLOPT_URL, request.url()->absoluteString().c_str());
        // Transfers run on several threads, and curl's signal-based timeouts are not usable there.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects get the same restriction as the first URL, so an answer cannot lead the
        // transfer to another protocol.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        // Curl reads 0 as its own default limit. A timeout of 0.0005 seconds would be 0.5 ms and
        // truncate to 0, hence the minimum of 1 ms.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max(1.0, timeout * 1000.0)));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TransferRunner::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TransferRunner::onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        // Curl does not call the progress function unless this is switched off, and both the idle
        // limit and the polling for a cancel depend on it.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferRunner::onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TransferRunner::onSslContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &TransferRunner::onOpenSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &TransferRunner::onCloseSocket);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
        if (request.cachePolicy() == URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData) {
            list = curl_slist_append(list, "Cache-Control: no-cache");
        }

        const std::string& method = request.HTTPMethod();
        // A body set on a GET or HEAD request is not sent, and an empty method is treated as GET.
        const bool sendsBody =
            request.hasHTTPBody() && method != "GET" && method != "HEAD" && !method.empty();
        if (method.empty() || method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else {
            // Replaces just the method word on the request line. A PUT with a body still goes
            // through the POST fields set below, under its own name.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (sendsBody) {
            // The explicit size lets the body contain zero bytes; without it curl would measure
            // the body as a C string.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.HTTPBody().size()));
            // Curl keeps this pointer and does not copy the bytes, so the body must stay unchanged
            // until the transfer has ended.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                             reinterpret_cast<const char*>(request.HTTPBody().data()));
        } else if (method == "POST") {
            // A POST without a body needs its empty one stated, or curl would try to read the data
            // from its default input.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        }
        // A header name with nothing after the colon removes the field curl would add, so a large
        // body is sent without first waiting for a 100 Continue.
        list = curl_slist_append(list, "Expect:");
        if (downloadTask && offset > 0) {
            list =
                curl_slist_append(list, ("Range: bytes=" + std::to_string(offset) + "-").c_str());
            if (!downloadTask->_validator.empty()) {
                // If the resource has changed since, the server answers with the full body instead
                // of a 206, and checkHead then empties the partial file. Without this field, parts
                // of two versions could be joined.
                list = curl_slist_append(list, ("If-Range: " + downloadTask->_validator).c_str());
            }
        }
        bool hasCookieHeader = false;
        for (const auto& [name, value] : request.allHTTPHeaderFields()) {
            hasCookieHeader = hasCookieHeader || headerNameEquals(name, "Cookie");
            // "Name;" is curl's way of sending a field with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }
        // A Cookie field set on the request itself takes precedence; the shared storage is then
        // not consulted.
        if (session->configuration().HTTPShouldSetCookies && !hasCookieHeader) {
            const std::string cookies =
                HTTPCookieStorage::sharedHTTPCookieStorage()->cookieHeaderForURL(*request.url());
            if (!cookies.empty()) list = curl_slist_append(list, ("Cookie: " + cookies).c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

        size_t headBytes = request.url()->absoluteString().size();
        for (const curl_slist* line = list; line != nullptr; line = line->next) {
            // The 2 stands for the line end: "Range: bytes=1000-" has 18 characters and counts as
            // 20.
            headBytes += std::strlen(line->data) + 2;
        }
        const CURLcode code =
            headBytes > MAX_REQUEST_HEAD_BYTES ? CURLE_OK : curl_easy_perform(curl);
        ErrorPtr error;
        if (headBytes > MAX_REQUEST_HEAD_BYTES) {
            error = Error::errorWithDomain(
                URLErrorDomain, URLErrorUnknown,
                "the request is too large to send: its URL and header fields take " +
                    std::to_string(headBytes) + " bytes (at most " +
                    std::to_string(MAX_REQUEST_HEAD_BYTES) + ")");
        } else if (code == CURLE_WRITE_ERROR && bodyTooLarge) {
            error = Error::errorWithDomain(
                URLErrorDomain, URLErrorDataLengthExceedsMaximum,
                "the response body exceeds the limit of " + std::to_string(bodyLimit) + " bytes");
        } else if (code == CURLE_WRITE_ERROR && writeFailed) {
            error = Error::errorWithDomain(URLErrorDomain, URLErrorCannotWriteToFile,
                                           "cannot write the download file");
        } else if (code != CURLE_OK) {
            error = errorFor(code, errorText);
        } else {
            // After redirects this is the status of the last answer. An HTTP status such as 404 is
            // not an error here; it reaches the caller through the response.
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            statusCode = status;
            // Must follow the assignment of statusCode, which it tests, and precede the clean-up,
            // since it still queries the handle. If a resumed download gets an empty full answer,
            // onBody may not have run, and the old partial bytes would otherwise remain.
            checkHead(); // an answer without body
        }
        // Closes connections still open by calling onCloseSocket, so the runner and its list entry
        // must still exist. The header list is freed only afterwards, because the handle refers to
        // it.
        curl_easy_cleanup(curl);
        curl = nullptr;
        curl_slist_free_all(list);
        return error;
    }

    void run() {
        // Has to be set before perform, as onBody uses it to decide between passing chunks on and
        // collecting them.
        delegateData = dataTask && !dataTask->_handler;
        ErrorPtr error = perform();
        // Curl is done on this thread: free its OpenSSL state before the completion lets the
        // owner go on. Freed at thread exit instead, it leaks when the process ends meanwhile
        // (OpenSSL's exit cleanup forgets the states of threads still running).
        OPENSSL_thread_stop();
        if (file) {
            // Buffered bytes may reach the disk only at this point, so a full disk can first show
            // here and turns a finished download into a failed one. An earlier error is kept.
            if (std::fclose(file) != 0 && !error) {
                error = Error::errorWithDomain(URLErrorDomain, URLErrorCannotWriteToFile,
                                               "cannot write the download file");
            }
            file = nullptr;
        }
        std::shared_ptr<HTTPURLResponse> response;
        if (!error) {
            response = std::make_shared<HTTPURLResponse>(task->_request.url(), statusCode,
                                                         std::move(headers));
            std::lock_guard lock(task->_mutex);
            task->_response = response;
        } else {
            std::lock_guard lock(task->_mutex);
            // Clears a response that onHeader may have stored before the transfer failed.
            task->_response = nullptr;
            error->setFailingURLString(task->_request.url() ? task->_request.url()->absoluteString()
                                                            : std::string());
        }
        std::shared_ptr<URLSessionTask> keep = task;
        std::shared_ptr<URLSession> owner = session;

        if (downloadTask) {
            std::shared_ptr<Data> resumeData;
            std::function<void(std::shared_ptr<Data>)> resumeHandler;
            {
                // cancelByProducingResumeData sets the handler and the flag under this lock, so
                // both are seen together or not at all.
                std::lock_guard lock(task->_mutex);
                resumeHandler = downloadTask->_resumeDataHandler;
                const bool keepPartial = downloadTask->_keepPartial;
                // A partial file is kept after a failure in two cases: the caller asked for it
                // when cancelling, even with no byte received, or the transfer broke off by itself
                // with some bytes received. A plain cancel gives it up.
                const bool resumable = error && !filePath.empty() &&
                                       (keepPartial || (!task->_cancelRequested.load() &&
                                                        task->_bytesReceived.load() > 0));
                if (resumable) {
                    resumeData = makeResumeData(task->_request.url()->absoluteString(), filePath,
                                                task->_bytesReceived.load(), validator);
                }
            }
            if (error && resumeData) error->setResumeData(resumeData);
            // Without resume data nothing refers to the partial file any more, so it is deleted.
            if (error && !resumeData && !filePath.empty()) std::remove(filePath.c_str());
            const std::string location = error ? std::string() : filePath;
            auto* download = downloadTask;
            // Everything the block needs is captured by value, because on the main queue it may
            // run after this thread and its runner are gone. The raw download pointer is kept
            // valid by the task reference.
            owner->performOnDelegateQueue([keep, owner, download, location, error, resumeData,
                                           resumeHandler, ends = endsWithBlock(owner, keep)] {
                std::shared_ptr<URLSessionDelegate> delegate = owner->delegate();
                // Called whenever one was registered, with null if there is nothing to resume, for
                // example because the download finished before the cancel took effect.
                if (resumeHandler) resumeHandler(resumeData);
                if (!location.empty()) {
                    if (delegate) {
                        delegate->URLSessionDownloadTaskDidFinishDownloadingToURL(
                            owner.get(), download, location);
                    }
                    std::remove(location.c_str()); // the delegate had to move or copy it
                }
                // Set before the completion call, so that a cancel made from inside it does
                // nothing.
                keep->_state.store(URLSessionTask::State::Completed);
                if (delegate)
                    delegate->URLSessionTaskDidCompleteWithError(owner.get(), keep.get(), error);
                // Ends the task right after the callbacks. The captured object does the same again
                // when the block is destroyed, which then finds nothing to remove.
                owner->taskEnded(keep.get());
            });
            return;
        }

        std::shared_ptr<Data> data;
        // An answer without body bytes gives the handler null data, not an empty object.
        if (!error && gotBody) data = std::make_shared<Data>(std::move(body));
        DataTaskCompletionHandler handler = dataTask ? dataTask->_handler : nullptr;
        owner->performOnDelegateQueue(
            [keep, owner, handler, data, response, error, ends = endsWithBlock(owner, keep)] {
                keep->_state.store(URLSessionTask::State::Completed);
                // A handler replaces the delegate: a task that has one reports its end there and
                // not to the delegate.
                if (handler) {
                    handler(data, response, error);
                } else if (std::shared_ptr<URLSessionDelegate> delegate = owner->delegate()) {
                    delegate->URLSessionTaskDidCompleteWithError(owner.get(), keep.get(), error);
                }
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
        // Starts a task once: a second resume, or one on a task that has ended and lost its
        // session, returns here.
        if (_state.load() != State::Suspended || !_session) return;
        _state.store(State::Running);
        session = _session;
    }
    std::shared_ptr<URLSessionTask> self = shared_from_this();
    URLSession::initializeTransport(); // already done on the main thread by the engine's users
    // Registered before the thread exists, because a quick transfer could otherwise end before it
    // was listed, and taskEnded would find nothing to remove. The session's list also keeps the
    // task alive.
    session->taskStarted(self);
    std::vector<std::unique_ptr<Transfer>> finished;
    {
        std::lock_guard lock(gTransfers.mutex);
        // The process is exiting: a thread started now would outlive the libraries it uses.
        if (gTransfers.exiting) return;
        // Threads that have finished are collected whenever a new transfer starts. If a completion
        // running on a transfer thread calls this, its own entry is not yet marked as finished, so
        // the thread does not join itself.
        finished = takeFinishedLocked();
        auto transfer = std::make_unique<Transfer>();
        Transfer* entry = transfer.get();
        entry->task = self;
        // Once the exit has stopped the transfers, a new one ends at once: no connection opens.
        if (gTransfers.stopping) self->_cancelRequested.store(true);
        // Started while the list's mutex is held: the new thread needs that mutex to record a
        // socket or mark itself finished, so neither can happen before the entry is in the list.
        entry->thread = std::thread([session, self, entry] {
            ks::setCurrentThreadName("URL transfer");
            {
                // The inner scope destroys the runner before the finished mark is set, because the
                // runner points to an entry that may be freed from then on.
                TransferRunner runner;
                runner.session = session;
                runner.task = self;
                runner.transfer = entry;
                runner.dataTask = dynamic_cast<URLSessionDataTask*>(self.get());
                runner.downloadTask = dynamic_cast<URLSessionDownloadTask*>(self.get());
                runner.run();
            }
            std::lock_guard done(gTransfers.mutex);
            entry->finished = true;
        });
        gTransfers.transfers.push_back(std::move(transfer));
    }
    // Done after the lock is released, so other transfers are not held up by a join.
    joinAll(finished);
}

void URLSession::initializeTransport() { initCurlOnce(); }

// Cancels and joins the running transfers and returns when none is left; new ones may start
// afterwards.
void URLSession::stopAllTransfers() { stopTransfers(false); }

std::shared_ptr<HTTPURLResponse> URLSessionTask::response() const {
    std::lock_guard lock(_mutex);
    return _response;
}

void URLSessionDownloadTask::cancelByProducingResumeData(
    std::function<void(std::shared_ptr<Data>)> handler) {
    {
        std::lock_guard lock(_mutex);
        // A completed task ignores the request, and the handler is then not called.
        if (_state.load() == State::Completed) return;
        // The flag and handler must be in place before the cancel below, because the failing
        // transfer reads them as soon as it ends. The lock is released first, since cancel takes
        // it again.
        _keepPartial = true;
        _resumeDataHandler = std::move(handler);
    }
    cancel();
}

void URLSessionTask::cancel() {
    {
        std::lock_guard lock(_mutex);
        if (_state.load() == State::Completed) return;
        _cancelRequested.store(true);
        // A suspended task keeps its state. If it is resumed later, its transfer meets the flag
        // and ends as cancelled, so the completion is still delivered.
        if (_state.load() == State::Running) _state.store(State::Canceling);
    }
    // After the flag: the transfer that fails on its shut connection reports a cancellation.
    shutConnectionsOf(this);
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(
    const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDelegate> delegate,
    OperationQueue* delegateQueue) {
    initializeTransport(); // sessions are made where their owner lives: the main thread
    return std::shared_ptr<URLSession>(
        new URLSession(configuration, std::move(delegate), delegateQueue));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(
    const URLRequest& request, DataTaskCompletionHandler handler) {
    {
        std::lock_guard lock(_mutex);
        // An invalidated session gives out no new tasks, so callers have to expect null.
        if (_invalidated) return nullptr;
    }
    // The task is created suspended and holds a strong reference to the session; nothing is sent
    // before resume.
    return std::make_shared<URLSessionDataTask>(
        shared_from_this(), request, gNextTaskIdentifier.fetch_add(1), std::move(handler));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(
    const URLRequest& request) {
    {
        std::lock_guard lock(_mutex);
        if (_invalidated) return nullptr;
    }
    // An empty file name and offset 0 mark a fresh download, for which perform makes its own file.
    return std::make_shared<URLSessionDownloadTask>(shared_from_this(), request,
                                                    gNextTaskIdentifier.fetch_add(1), std::string(),
                                                    0, std::string());
}

// Resume data comes from a file anyone may have written: the partial file it names is opened
// for appending, cut and removed, so only a regular file the session made itself in its
// temporary folder is taken. Its size, or -1 for any other file.
namespace {
int64_t sizeOfOwnPartialFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::path file(path);
    const std::string name = file.filename().string();
    if (!file.is_absolute() || !name.starts_with(std::string(PARTIAL_FILE_STEM) + "-")) return -1;
    // Looks at the entry itself without following a link, so a symbolic link is refused even if it
    // leads to a regular file.
    const fs::file_status status = fs::symlink_status(file, code);
    if (code || !fs::is_regular_file(status)) return -1;
    const fs::path folder = fs::canonical(file.parent_path(), code);
    if (code) return -1;
    // Both folders are resolved before the comparison, so a temporary folder reached through a
    // link still matches its real path.
    const fs::path own = fs::canonical(tempFolder(), code);
    if (code || folder != own) return -1;
    const auto size = fs::file_size(file, code);
    return code ? -1 : static_cast<int64_t>(size);
}
} // namespace

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithResumeData(
    const Data& resumeData) {
    {
        std::lock_guard lock(_mutex);
        if (_invalidated) return nullptr;
    }
    auto plist = objectAs<Dictionary>(PropertyListSerialization::propertyListWithData(
        resumeData, PropertyListReadOptions::IMMUTABLE, nullptr, nullptr));
    if (!plist) return nullptr;
    // A missing key, or a value that is no string, reads as empty and is turned down by the checks
    // below.
    auto text = [&](const char* key) {
        auto value = objectAs<String>(plist->objectForKey(key));
        return value ? value->UTF8String() : std::string();
    };
    const std::string file = text(RESUME_FILE);
    auto url = URL::URLWithString(text(RESUME_URL));
    if (text(RESUME_KIND) != RESUME_KIND_VALUE || !url || file.empty()) return nullptr;
    // The offset to resume from is the file's actual size, not the byte count stored in the resume
    // data, so the range requested fits what is on disk.
    const int64_t size = sizeOfOwnPartialFile(file);
    if (size < 0) {
        KS_LOG_ERROR(
            "URLSession: resume data names %s, not a partial file of the session: "
            "ignored",
            file.c_str());
        return nullptr;
    }
    // The new request is built from the URL alone; header fields set on the first request are not
    // part of the resume data.
    return std::make_shared<URLSessionDownloadTask>(shared_from_this(), URLRequest(url),
                                                    gNextTaskIdentifier.fetch_add(1), file, size,
                                                    text(RESUME_VALIDATOR));
}

void URLSession::getTasksWithCompletionHandler(
    std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>,
                       std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
        handler) {
    std::vector<std::shared_ptr<URLSessionDataTask>> data;
    std::vector<std::shared_ptr<URLSessionDownloadTask>> downloads;
    {
        std::lock_guard lock(_mutex);
        // Covers tasks that were resumed and have not ended; one that was merely created is not
        // listed. The handler gets this snapshot later, when some of the tasks may have ended.
        for (const auto& task : _running) {
            if (auto d = std::dynamic_pointer_cast<URLSessionDataTask>(task)) data.push_back(d);
            if (auto d = std::dynamic_pointer_cast<URLSessionDownloadTask>(task)) {
                downloads.push_back(d);
            }
        }
    }
    performOnDelegateQueue([handler = std::move(handler), data, downloads] {
        if (handler) handler(data, downloads);
    });
}

void URLSession::finishTasksAndInvalidate() {
    // Declared before the lock and so destroyed after it is released. A delegate whose destructor
    // calls back into the session would otherwise meet a locked mutex.
    std::shared_ptr<URLSessionDelegate> dropped;
    std::lock_guard lock(_mutex);
    _invalidated = true;
    // With tasks still running the delegate stays, so that it hears of their ends; taskEnded lets
    // it go after the last one.
    if (_running.empty()) dropped = std::move(_delegate);
}

void URLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<URLSessionTask>> running;
    {
        std::lock_guard lock(_mutex);
        // Copied so that the cancels run without the session's lock, which ending tasks need to
        // leave the list.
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
    // Any other queue, a null one included, runs the block at once on the calling thread, normally
    // the transfer's, with the mutex keeping such calls one at a time. A slow delegate then holds
    // up its transfer.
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

void endTasksStoppedAtExit(const std::vector<std::shared_ptr<URLSessionTask>>& tasks) {
    for (const std::shared_ptr<URLSessionTask>& task : tasks) TransferRunner::endAtExit(task);
}

void URLSession::taskEnded(URLSessionTask* task) {
    std::shared_ptr<URLSessionDelegate> dropped; // released outside the lock
    std::shared_ptr<URLSessionTask> ended;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _running.begin(); it != _running.end(); ++it) {
            if (it->get() == task) {
                // Moved out so that the session's reference to the task is released after the
                // lock, as the task's destructor could run then. An unknown or already ended task
                // matches nothing, which makes repeated calls harmless.
                ended = std::move(*it);
                _running.erase(it);
                break;
            }
        }
        if (_invalidated && _running.empty()) dropped = std::move(_delegate);
    }
    if (ended) {
        std::lock_guard lock(ended->_mutex);
        // Breaks the cycle between task and session. This may drop the task's last use of the
        // session, so callers hold their own reference to it during the call. The session's lock
        // is already released, so the two mutexes are not nested here.
        ended->_session.reset();
    }
}

} // namespace ns
