/*
 * Runs downloads on a URL session whose delegate calls arrive on the main queue. New session tasks
 * are entered in _taskDict, then started or put in _waiting when the limit is reached. Delegate
 * calls find their entry there and report through the outer downloader's callbacks; completion
 * removes the entry and starts the next waiting task. Resume data kept beside the storage path or
 * under a hash of the URL lets a file task continue a stopped download. Once doDestroy has cleared
 * _outer, delegate calls report nothing.
 */
#include "kestrel/network/DownloaderApple.h"

#include "kestrel/core/platform/AtomicFile.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/foundation/Hash.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/network/detail/DownloaderAppleImpl.h"
#include "platform-shims/foundation/FileManager.h"
#include "platform-shims/foundation/Object.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ks::network {

namespace {

constexpr const char* RESUME_PLIST = "resumeData.plist";
int gSessionCounter = 0; // main thread

// createDownloadTask writes the mark and the end of a stored download clears it, so a mark found
// here means that a download of this URL was begun and the file has not been cleared or
// overwritten since. A missing or unreadable file counts as no mark.
bool isMarkedForResume(const std::string& url) {
    auto plist = ns::Dictionary::dictionaryWithContentsOfFile(DownloaderAppleImpl::writablePath() +
                                                              RESUME_PLIST);
    if (!plist) return false;
    auto value = ns::objectAs<ns::String>(plist->objectForKey(url));
    return value && value->UTF8String() == "YES";
}

// Each call writes a new dictionary over the old file, so it names one URL at most: marking a
// second URL replaces the first, and an empty string leaves no mark at all.
void writeResumeMarks(const std::string& url) {
    auto plist = ns::Dictionary::dictionary();
    if (!url.empty()) plist->setObject(std::make_shared<ns::String>("YES"), url);
    const std::string path = DownloaderAppleImpl::writablePath() + RESUME_PLIST;
    if (!plist->writeToFile(path, true)) KS_LOG_ERROR("Downloader: cannot write %s", path.c_str());
}

bool writeAtomically(const std::shared_ptr<ns::Data>& data, const std::string& path) {
    return data && data->writeToFile(path, true);
}

// 204, 205 and 304 answers carry no body: a file task that gets one has nothing to store.
bool answerLacksBody(int64_t status) { return status == 204 || status == 205 || status == 304; }

// True for 404, 500 and 204, false for 200 and 206. A status of 0, used when there is no HTTP
// response, does not count as failed.
bool failedAnswer(int64_t status) { return status > 399 || answerLacksBody(status); }

// Copies `source` over `destination` through a file beside it and one rename: a copy that fails
// (a full disk, a size limit) keeps the previous file. 0, or the errno of the failure.
int replaceFileWith(const std::string& source, const std::string& destination) {
    FILE* in = std::fopen(source.c_str(), "rb");
    // 0 means success to the caller, so a failure that left errno at 0 is returned as EIO.
    if (!in) return errno ? errno : EIO;
    ks::detail::AtomicFile target(destination);
    FILE* out = target.file();
    if (!out) {
        const int code = errno ? errno : EIO;
        std::fclose(in);
        return code;
    }
    char buffer[64 * 1024];
    int failure = 0;
    // A file of 100000 bytes takes two rounds, 65536 and 34464 bytes. fread returns 0 both at the
    // end and on a read error, so ferror decides below whether the copy is complete.
    for (size_t n; failure == 0 && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        if (std::fwrite(buffer, 1, n, out) != n) failure = errno ? errno : EIO;
    }
    if (failure == 0 && std::ferror(in)) failure = EIO;
    std::fclose(in);
    // Returning without commit() leaves the destination as it was.
    if (failure != 0) return failure;
    // Cleared first, so that a value left by an earlier call is not reported as the reason
    // commit() failed.
    errno = 0;
    return target.commit() ? 0 : (errno ? errno : EIO);
}

} // namespace

// --- DownloadTaskWrapper ----------------------------------------------------------------------

DownloadTaskWrapper::DownloadTaskWrapper(std::shared_ptr<const DownloadTask> task)
    : _task(std::move(task)) {}

// _bytesReceived counts the bytes still held, _totalBytesReceived all that ever arrived. If 100
// bytes come, are transferred out, and 50 more come, the two stand at 50 and 150.
void DownloadTaskWrapper::addData(const std::shared_ptr<ns::Data>& data) {
    if (!data) return;
    _dataArray.push_back(data);
    _bytesReceived += static_cast<uint32_t>(data->length());
    _totalBytesReceived += static_cast<uint32_t>(data->length());
}

// Hands out whole chunks from the front and stops at the first that does not fit. With chunks of 4
// and 6 bytes and a buffer of 8, it copies 4 and keeps the 6 for a later call. A first chunk
// larger than the buffer gives 0.
uint32_t DownloadTaskWrapper::transferDataToBuffer(void* buffer, uint32_t length) {
    uint32_t copied = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (!_dataArray.empty()) {
        const std::shared_ptr<ns::Data>& chunk = _dataArray.front();
        // Added in 64 bits, so the sum cannot wrap round and pass the test.
        if (uint64_t(copied) + chunk->length() > length) break;
        if (chunk->length() > 0) std::memcpy(out + copied, chunk->bytes(), chunk->length());
        copied += static_cast<uint32_t>(chunk->length());
        _dataArray.pop_front();
    }
    _bytesReceived -= copied;
    return copied;
}

// --- DownloaderAppleImpl ----------------------------------------------------------------------

std::string DownloaderAppleImpl::writablePath() {
    if (FileUtils* files = FileUtils::getInstance()) return files->getWritablePath();
    const auto folders = ns::searchPathForDirectoriesInDomains(
        ns::SearchPathDirectory::DOCUMENT, ns::SearchPathDomainMask::USER, true);
    // Callers append a file name directly, so the fallback folders get their closing slash here.
    return folders.empty() ? std::string("/tmp/") : folders.front() + "/";
}

std::string DownloaderAppleImpl::resumeDataPathForURL(const std::string& url) const {
    return writablePath() + std::to_string(DownloaderApple::resumeDataHash(url)) +
           _hints.tempFileNameSuffix;
}

// Replaces each listed character by '%' and two hex digits: a space is byte 0x20, so "a b" becomes
// "a%20b". '%' is in the list too, so "%20" in the input becomes "%2520". Bytes outside the list,
// including those of non-ASCII text, pass unchanged.
std::string DownloaderAppleImpl::encodeURL(const std::string& url) {
    static const std::string ENCODED = "`#%^{}\"[]|\\<> ";
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    for (const char c : url) {
        if (ENCODED.find(c) == std::string::npos) {
            out.push_back(c);
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += HEX[byte >> 4];
        out += HEX[byte & 15];
    }
    return out;
}

void DownloaderAppleImpl::init(DownloaderApple* outer, const DownloaderHints& hints) {
    _outer = outer;
    // Stored before the session is made, because backgroundURLSession() reads the body limit from
    // _hints.
    _hints = hints;
    _downloadSession = backgroundURLSession();
    // Tasks a previous run left: cancelled, keeping their resume data by URL.
    std::weak_ptr<DownloaderAppleImpl> weak = weak_from_this();
    _downloadSession->getTasksWithCompletionHandler(
        [weak](std::vector<std::shared_ptr<ns::URLSessionDataTask>>,
               std::vector<std::shared_ptr<ns::URLSessionDownloadTask>> downloads) {
            for (const auto& task : downloads) {
                if (task->state() != ns::URLSessionTask::State::Running) continue;
                const std::shared_ptr<ns::URL>& url = task->originalRequest().url();
                if (!url) continue;
                const std::string text = url->absoluteString();
                // The handlers hold only a weak pointer, so resume data that arrives after this
                // object has gone is dropped.
                task->cancelByProducingResumeData([weak, text](std::shared_ptr<ns::Data> data) {
                    if (auto self = weak.lock()) self->writeResumeDataForURL(data, text);
                });
            }
        });
}

std::shared_ptr<ns::URLSession> DownloaderAppleImpl::backgroundURLSession() {
    // The counter starts at 0 in each process, so the first session of every run has the same
    // identifier. A background session takes up the tasks an earlier run left under its
    // identifier, which is how init() finds them.
    const std::string identifier =
        "BackgroundDownloadIdentifier" + std::to_string(gSessionCounter++);
    ns::URLSessionConfiguration configuration =
        ns::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(identifier);
    configuration.maximumBodyBytesInMemory = _hints.maxDataTaskBodyBytes;
    // The main queue brings the delegate calls to the main thread, where tasks are also created
    // and aborted, so _taskDict, _waiting and _running need no lock. shared_from_this() requires
    // that a shared pointer already owns this object.
    return ns::URLSession::sessionWithConfiguration(configuration, shared_from_this(),
                                                    ns::OperationQueue::mainQueue());
}

void DownloaderAppleImpl::writeResumeDataForURL(const std::shared_ptr<ns::Data>& data,
                                                const std::string& url) {
    if (data && !url.empty()) writeAtomically(data, resumeDataPathForURL(url));
}

// _running counts started tasks that have not completed. With a limit of 6, the seventh task waits
// until a completion calls advanceQueue().
void DownloaderAppleImpl::startOrQueue(const std::shared_ptr<ns::URLSessionTask>& task) {
    if (_running < _hints.countOfMaxProcessingTasks) {
        ++_running;
        task->resume();
    } else {
        _waiting.push_back(task);
    }
}

// Starts waiting tasks in the order they came until the limit is reached. Each start is counted
// before resume(), so the count already holds when the task reports.
void DownloaderAppleImpl::advanceQueue() {
    while (_running < _hints.countOfMaxProcessingTasks && !_waiting.empty()) {
        std::shared_ptr<ns::URLSessionTask> next = _waiting.front();
        _waiting.pop_front();
        ++_running;
        next->resume();
    }
}

std::shared_ptr<ns::URLSessionDataTask> DownloaderAppleImpl::createDataTask(
    const std::shared_ptr<const DownloadTask>& task) {
    ns::URLRequest request(ns::URL::URLWithString(task->requestURL));
    if (_hints.timeoutInSeconds != 0) request.setTimeoutInterval(_hints.timeoutInSeconds);
    std::shared_ptr<ns::URLSessionDataTask> dataTask =
        _downloadSession->dataTaskWithRequest(request);
    if (!dataTask) return nullptr;
    // Entered before the start, since a delegate call for a task without an entry is ignored.
    _taskDict[dataTask.get()] = {dataTask, std::make_shared<DownloadTaskWrapper>(task)};
    startOrQueue(dataTask);
    return dataTask;
}

std::shared_ptr<ns::URLSessionDownloadTask> DownloaderAppleImpl::createDownloadTask(
    const std::shared_ptr<const DownloadTask>& task) {
    // The mark is set before the transfer starts, so it outlives a process that ends halfway, and
    // the next run defers this URL in createCoTask.
    writeResumeMarks(task->requestURL);
    ns::URLRequest request(ns::URL::URLWithString(encodeURL(task->requestURL)));
    if (_hints.timeoutInSeconds != 0) request.setTimeoutInterval(_hints.timeoutInSeconds);
    for (const auto& [name, value] : task->header) request.setValueForHTTPHeaderField(value, name);

    const std::string byStoragePath = task->storagePath + _hints.tempFileNameSuffix;
    const std::string byURL = resumeDataPathForURL(task->requestURL);
    ns::FileManager* files = ns::FileManager::defaultManager();
    std::shared_ptr<ns::URLSessionDownloadTask> downloadTask;
    bool isFolder = false; // a folder holds no resume data
    // A task resumed from data is made without `request`, so its headers would be lost: tasks with
    // headers start afresh. The file beside the storage path goes first, and when it exists but
    // does not fit, the one stored by URL is not tried.
    if (files->fileExistsAtPath(byStoragePath, &isFolder) && !isFolder && task->header.empty()) {
        downloadTask = resumedTask(byStoragePath, request);
    } else if (task->header.empty() && files->fileExistsAtPath(byURL)) {
        downloadTask = resumedTask(byURL, request);
    }
    // Resume data that no longer fits (its partial file is gone): start afresh.
    if (!downloadTask) downloadTask = _downloadSession->downloadTaskWithRequest(request);
    if (!downloadTask) return nullptr;
    _taskDict[downloadTask.get()] = {downloadTask, std::make_shared<DownloadTaskWrapper>(task)};
    startOrQueue(downloadTask);
    return downloadTask;
}

// Resume data goes on only with the URL the task asks for; data of another download (or a
// file that merely sits where resume data would) starts the task afresh.
std::shared_ptr<ns::URLSessionDownloadTask> DownloaderAppleImpl::resumedTask(
    const std::string& resumeDataPath, const ns::URLRequest& request) {
    auto data = ns::Data::dataWithContentsOfFile(resumeDataPath);
    if (!data) return nullptr;
    std::shared_ptr<ns::URLSessionDownloadTask> resumed =
        _downloadSession->downloadTaskWithResumeData(*data);
    // The file name proves nothing about the content: another URL may have been downloaded to the
    // same storage path. So the URL inside the resume data is compared with the requested one.
    const std::shared_ptr<ns::URL>& wanted = request.url();
    const std::shared_ptr<ns::URL>& named = resumed ? resumed->originalRequest().url() : nullptr;
    if (resumed && wanted && named && named->absoluteString() == wanted->absoluteString()) {
        return resumed;
    }
    KS_LOG_INFO("Downloader: resume data %s does not fit %s, the download starts afresh",
                resumeDataPath.c_str(), wanted ? wanted->absoluteString().c_str() : "");
    return nullptr;
}

void DownloaderAppleImpl::saveResumeData(const std::shared_ptr<ns::Data>& data,
                                         const std::string& storagePath) {
    // For storage path "/a/b.zip" and suffix ".tmp" the data goes to "/a/b.zip.tmp" and the folder
    // is "/a". A missing folder is created first; if a plain file has that name, nothing is
    // written. A path without a folder part is written as it is.
    const std::string path = storagePath + _hints.tempFileNameSuffix;
    const std::string folder =
        path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    ns::FileManager* files = ns::FileManager::defaultManager();
    bool isFolder = false;
    if (!folder.empty() && !files->fileExistsAtPath(folder, &isFolder)) {
        if (files->createDirectoryAtPath(folder, true, nullptr, nullptr))
            writeAtomically(data, path);
    } else if (folder.empty() || isFolder) {
        writeAtomically(data, path);
    }
}

// The result points into _taskDict and must not be used once the entry is erased. Code that runs a
// callback therefore takes its own shared pointer to the wrapper first.
DownloaderAppleImpl::Entry* DownloaderAppleImpl::find(ns::URLSessionTask* task) {
    const auto it = _taskDict.find(task);
    return it == _taskDict.end() ? nullptr : &it->second;
}

// Cancels the task but keeps its entry: the completion call reports the end and removes it. A file
// task is cancelled in the way that yields resume data, a data task simply stops. A task without
// an entry has already ended and is left alone.
void DownloaderAppleImpl::abort(ns::URLSessionTask* task) {
    Entry* entry = find(task);
    if (!entry) return;
    if (!entry->wrapper->get().storagePath.empty()) {
        // The cast holds because tasks with a storage path are entered by createDownloadTask,
        // which stores download tasks.
        auto* download = static_cast<ns::URLSessionDownloadTask*>(entry->task.get());
        std::weak_ptr<DownloaderAppleImpl> weak = weak_from_this();
        const std::string storagePath = entry->wrapper->get().storagePath;
        download->cancelByProducingResumeData([weak, storagePath](std::shared_ptr<ns::Data> data) {
            auto self = weak.lock();
            if (self && data) self->saveResumeData(data, storagePath);
        });
    } else {
        entry->task->cancel();
    }
    // A waiting task never started: it ends now, through its completion.
    const auto waiting = std::find(_waiting.begin(), _waiting.end(), entry->task);
    if (waiting != _waiting.end()) {
        std::shared_ptr<ns::URLSessionTask> started = *waiting;
        _waiting.erase(waiting);
        // Counted even above the limit, because completion takes one off again. With 6 running the
        // count goes to 7 and back to 6, so no other waiting task slips in.
        ++_running;
        started->resume(); // cancelled already: it completes with "cancelled" at once
    }
}

void DownloaderAppleImpl::doDestroy() {
    // The keys are copied first, so the loop does not depend on _taskDict staying unchanged while
    // tasks are aborted. abort() looks each one up again and skips any that has gone.
    std::vector<ns::URLSessionTask*> tasks;
    for (const auto& [task, entry] : _taskDict) tasks.push_back(task);
    for (ns::URLSessionTask* task : tasks) abort(task);
    // From here on delegate calls find no outer object, so late completions neither report nor
    // start waiting tasks.
    _outer = nullptr;
    _waiting.clear();
    if (_downloadSession) _downloadSession->invalidateAndCancel();
}

void DownloaderAppleImpl::URLSessionDataTaskDidReceiveData(ns::URLSession*,
                                                           ns::URLSessionDataTask* task,
                                                           const std::shared_ptr<ns::Data>& data) {
    Entry* entry = find(task);
    if (!_outer || !entry) return;
    entry->wrapper->addData(data);
    std::shared_ptr<DownloadTaskWrapper> wrapper = entry->wrapper;
    // The function shares ownership of the wrapper, so it keeps working even if the callback leads
    // to the entry being removed.
    IDownloaderImpl::TransferDataToBuffer transfer = [wrapper](void* buffer, uint32_t length) {
        return wrapper->transferDataToBuffer(buffer, length);
    };
    if (_outer->progressCallback) {
        _outer->progressCallback(
            wrapper->get(), wrapper->bytesReceived(), wrapper->totalBytesReceived(),
            static_cast<uint32_t>(task->countOfBytesExpectedToReceive()), transfer);
    }
}

void DownloaderAppleImpl::URLSessionDownloadTaskDidWriteData(ns::URLSession*,
                                                             ns::URLSessionDownloadTask* task,
                                                             int64_t bytesWritten,
                                                             int64_t totalBytesWritten,
                                                             int64_t totalBytesExpectedToWrite) {
    Entry* entry = find(task);
    if (!_outer || !entry) return;
    // Left empty because the bytes of a file task go to the session's own file: there are no
    // chunks to copy, and a callback must not call it.
    IDownloaderImpl::TransferDataToBuffer none;
    if (_outer->progressCallback) {
        _outer->progressCallback(entry->wrapper->get(), static_cast<uint32_t>(bytesWritten),
                                 static_cast<uint32_t>(totalBytesWritten),
                                 static_cast<uint32_t>(totalBytesExpectedToWrite), none);
    }
}

// Stores the finished download at its destination. The copy is made within this call because the
// session keeps the temporary file only until it returns. Bad answers are passed over here and
// reported at completion; success and storage failures are reported here, and completion then adds
// nothing, so the task ends with one report.
void DownloaderAppleImpl::URLSessionDownloadTaskDidFinishDownloadingToURL(
    ns::URLSession*, ns::URLSessionDownloadTask* task, const std::string& location) {
    Entry* entry = find(task);
    std::shared_ptr<ns::HTTPURLResponse> response = task->response();
    if (!_outer || !entry || (response && failedAnswer(response->statusCode()))) return;
    std::shared_ptr<DownloadTaskWrapper> wrapper = entry->wrapper; // the callback may abort
    const std::string& storagePath = wrapper->get().storagePath;
    std::string destination;
    if (storagePath.starts_with("file://")) {
        destination = storagePath.substr(7);
    } else if (storagePath.starts_with("/")) {
        destination = storagePath;
    } else {
        const auto documents = ns::searchPathForDirectoriesInDomains(
            ns::SearchPathDirectory::DOCUMENT, ns::SearchPathDomainMask::USER, true);
        destination =
            (documents.empty() ? std::string("/tmp") : documents.front()) + "/" + storagePath;
    }
    ns::FileManager* files = ns::FileManager::defaultManager();
    // A folder is no place for the file: say so by name, whatever errno the copy would leave.
    bool isFolder = false;
    if (destination.ends_with('/') ||
        (files->fileExistsAtPath(destination, &isFolder) && isFolder)) {
        const std::string text =
            "Downloader: the storage path " + destination + " is a folder, not a file";
        KS_LOG_ERROR("%s", text.c_str());
        if (_outer->finishCallback) _outer->finishCallback(wrapper->get(), -2, EISDIR, text, {});
        writeResumeMarks("");
        return;
    }
    const int failure = replaceFileWith(location, destination);
    if (failure == 0) {
        // With an empty suffix the resume data path would equal the destination, and the removal
        // would delete the file just stored.
        if (!_hints.tempFileNameSuffix.empty()) {
            // A folder there holds no resume data: it is the script's own and stays.
            const std::string resumeData = destination + _hints.tempFileNameSuffix;
            bool resumeFolder = false;
            if (files->fileExistsAtPath(resumeData, &resumeFolder) && !resumeFolder) {
                files->removeItemAtPath(resumeData, nullptr);
            }
        }
        if (_outer->finishCallback) _outer->finishCallback(wrapper->get(), 0, 0, "", {});
    } else if (_outer->finishCallback) {
        _outer->finishCallback(wrapper->get(), -2, failure,
                               std::string(std::strerror(failure)) + " (" + destination + ")", {});
    }
    writeResumeMarks("");
}

// The last call for a task, after success, failure or cancelling. It reports what has not been
// reported yet, keeps resume data, drops the entry and lets the next task start, in that order.
void DownloaderAppleImpl::URLSessionTaskDidCompleteWithError(ns::URLSession*,
                                                             ns::URLSessionTask* task,
                                                             const ns::ErrorPtr& error) {
    Entry* entry = find(task);
    if (entry && _outer) {
        std::shared_ptr<DownloadTaskWrapper> wrapper = entry->wrapper;
        const DownloadTask& record = wrapper->get();
        if (!error) {
            std::shared_ptr<ns::HTTPURLResponse> response = task->response();
            const int64_t status = response ? response->statusCode() : 0;
            if (!record.storagePath.empty()) {
                // A good status needs no report here, since the file task was already reported
                // when its download finished. A bad one was skipped there and becomes error -3
                // now.
                if (failedAnswer(status) && _outer->finishCallback) {
                    const std::shared_ptr<ns::URL>& url = task->originalRequest().url();
                    char text[1024];
                    std::snprintf(text, sizeof text,
                                  "Downloader: Failed to download %s with status code (%d)",
                                  url ? url->absoluteString().c_str() : "",
                                  static_cast<int>(status));
                    _outer->finishCallback(record, -3, 0, text, {});
                }
            } else {
                // Sized by all that arrived. Downloader's progress callback leaves the chunks in
                // place, so they are all still here to be joined into one buffer. An empty body
                // gives an empty vector and still counts as success.
                std::vector<unsigned char> buffer(wrapper->totalBytesReceived(), 0);
                wrapper->transferDataToBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
                if (_outer->finishCallback) _outer->finishCallback(record, 0, 0, "", buffer);
            }
        } else if (_outer->finishCallback) {
            // Cancelling always gives -3, -4 and this text, the same values a task aborted before
            // its deferred start gets, so callers can recognise an abort by one test.
            if (error->code() == ns::URLErrorCancelled) {
                _outer->finishCallback(record, -3, -4, "downloadFile:abort", {});
            } else {
                _outer->finishCallback(record, -3, error->code(), error->localizedDescription(),
                                       {});
            }
        }
    }
    // Outside the check for entry and _outer, so resume data is also kept for tasks of an earlier
    // run and for those that end after doDestroy().
    if (error && error->resumeData() && !error->failingURLString().empty()) {
        KS_LOG_INFO("url:%s", error->failingURLString().c_str());
        writeResumeDataForURL(error->resumeData(), error->failingURLString());
    }
    // Looked up again because a callback has run since the first time. Only tasks with an entry
    // were counted in _running, so others must not lower it.
    if (find(task)) {
        _taskDict.erase(task);
        if (_running > 0) --_running;
    }
    if (_outer) advanceQueue();
}

void DownloaderAppleImpl::URLSessionDownloadTaskDidResumeAtOffset(ns::URLSession*,
                                                                  ns::URLSessionDownloadTask* task,
                                                                  int64_t fileOffset,
                                                                  int64_t /*expected*/) {
    const std::shared_ptr<ns::URL>& url = task->originalRequest().url();
    KS_LOG_INFO("[REFINE]DownloaderAppleImpl downloadTask: \"%s\" didResumeAtOffset: %lld",
                url ? url->absoluteString().c_str() : "", static_cast<long long>(fileOffset));
}

// --- DownloaderApple --------------------------------------------------------------------------

DownloadTaskApple::DownloadTaskApple() = default;
DownloadTaskApple::~DownloadTaskApple() = default;

DownloaderApple::DownloaderApple(const DownloaderHints& hints)
    : _impl(std::make_shared<DownloaderAppleImpl>()) {
    // A separate step after make_shared, because init() takes weak and shared pointers to the
    // object, which a constructor could not do.
    _impl->init(this, hints);
}

DownloaderApple::~DownloaderApple() {
    // Done before _impl goes, since the deferred starts capture this object. If the engine's
    // scheduler is already gone, there is nothing to remove.
    if (std::shared_ptr<Scheduler> scheduler = mainThreadScheduler().lock()) {
        scheduler->unscheduleAllForTarget(this); // deferred starts die with the downloader
    }
    _impl->doDestroy();
    _impl.reset();
}

namespace {
std::atomic<size_t> gOpenTasks{0};
} // namespace

DownloaderAppleImpl::OpenMark::OpenMark() { ++gOpenTasks; }
// A copy counts as one more mark, because its destructor takes one off as well. A mark and its
// copy give 2, and 0 once both are gone.
DownloaderAppleImpl::OpenMark::OpenMark(const OpenMark&) { ++gOpenTasks; }
DownloaderAppleImpl::OpenMark::~OpenMark() { --gOpenTasks; }

size_t DownloaderApple::openTaskCount() { return gOpenTasks.load(); }

// The hash becomes part of a file name read by later runs, so it must give the same value for a
// URL in every process. Changing it would orphan the resume data already stored.
uint64_t DownloaderApple::resumeDataHash(const std::string& url) { return fnv1a64(url); }

// Returns a record the caller must own. A data task is created at once; a file task may be
// deferred, and until then its record has no downloadTask, which is how abort() knows it has not
// started.
IDownloadTask* DownloaderApple::createCoTask(std::shared_ptr<const DownloadTask>& task) {
    auto* record = new DownloadTaskApple();
    if (task->storagePath.empty()) {
        record->dataTask = _impl->createDataTask(task);
        return record;
    }
    std::shared_ptr<Scheduler> scheduler = mainThreadScheduler().lock();
    if (scheduler && isMarkedForResume(task->requestURL)) {
        // The marked URL may still be finishing in the session of the run before: start a
        // little later. Keyed per task, so a second task for that URL is not lost, and holding
        // the task until the timer has run.
        std::weak_ptr<DownloaderAppleImpl> impl = _impl;
        std::shared_ptr<const DownloadTask> held = task;
        // Two deferred tasks for URL "u" get keys such as "u#0" and "u#1", so the scheduler treats
        // them as separate timers.
        const std::string key = task->requestURL + "#" + std::to_string(_deferredCount++);
        scheduler->schedule(
            [impl, held, record, this](float) {
                std::shared_ptr<DownloaderAppleImpl> self = impl.lock();
                if (!self) return;
                // The task never reached the session, so no completion will come for it, and the
                // abort is reported from here. `record` is still valid because `held` keeps the
                // task that owns it.
                if (record->abortedBeforeStart) {
                    if (finishCallback) finishCallback(*held, -3, -4, "downloadFile:abort", {});
                    return;
                }
                record->downloadTask = self->createDownloadTask(held);
            },
            this, 0.0f, 0, 0.1f, false, key);
        return record;
    }
    record->downloadTask = _impl->createDownloadTask(task);
    return record;
}

// Cancels whichever session task the record holds. With neither, the start is still pending, and
// the flag makes the timer report the abort instead of starting. A null or foreign record fails
// the cast and is ignored.
void DownloaderApple::abort(const std::unique_ptr<IDownloadTask>& task) {
    auto* record = dynamic_cast<DownloadTaskApple*>(task.get());
    if (!record) return;
    if (record->dataTask) {
        _impl->abort(record->dataTask.get());
    } else if (record->downloadTask) {
        _impl->abort(record->downloadTask.get());
    } else {
        record->abortedBeforeStart = true;
    }
}

} // namespace ks::network
