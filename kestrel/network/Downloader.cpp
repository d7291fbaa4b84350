/*
 * Checks download requests, passes them to a platform downloader and turns its reports into the
 * public callbacks. The constructor connects the two callbacks of _impl to this object, so both
 * are in place before a task can be created. A create call builds the task, refuses it through
 * onTaskError or gives it to _impl, and keeps the platform's record in the task.
 */
#include "kestrel/network/Downloader.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/network/DownloaderApple.h"

namespace ks::network {

namespace {

// A function-local static is built on first use, so setImplFactory also works during the
// initialisation of other static objects.
Downloader::ImplFactory& implFactory() {
    static Downloader::ImplFactory factory;
    return factory;
}

constexpr const char* NO_PROCESSING_TASKS = "countOfMaxProcessingTasks is 0: no task can run.";

} // namespace

DownloadTask::DownloadTask() = default;
DownloadTask::~DownloadTask() = default;

void Downloader::setImplFactory(ImplFactory factory) { implFactory() = std::move(factory); }

Downloader::Downloader() : Downloader(DownloaderHints{}) {}

Downloader::Downloader(const DownloaderHints& hints) : _hints(hints) {
    if (hints.countOfMaxProcessingTasks == 0) {
        // The platform would queue every task for ever and report nothing.
        KS_LOG_ERROR("Downloader: countOfMaxProcessingTasks is 0, every task will be refused");
    }
    // The factory is read only here: changing it later leaves existing downloaders as they are.
    _impl = implFactory() ? implFactory()(hints) : std::make_unique<DownloaderApple>(hints);
    _impl->progressCallback = [this](const DownloadTask& task, uint32_t bytesReceived,
                                     uint32_t totalBytesReceived, uint32_t totalBytesExpected,
                                     IDownloaderImpl::TransferDataToBuffer& /*transfer*/) {
        // The chunks stay with the platform until the task ends.
        if (onTaskProgress) {
            onTaskProgress(task, bytesReceived, totalBytesReceived, totalBytesExpected);
        }
    };
    _impl->finishCallback = [this](const DownloadTask& task, int errorCode, int errorCodeInternal,
                                   const std::string& errorStr,
                                   const std::vector<unsigned char>& data) {
        // An error code other than 0 wins. Otherwise the storage path tells the kinds apart: a
        // file task has one and gets no data, a data task has none and gets its bytes.
        if (errorCode != 0) {
            if (onTaskError) onTaskError(task, errorCode, errorCodeInternal, errorStr);
        } else if (!task.storagePath.empty()) {
            if (onFileTaskSuccess) onFileTaskSuccess(task);
        } else if (onDataTaskSuccess) {
            onDataTaskSuccess(task, data);
        }
    };
}

Downloader::~Downloader() {
    _impl.reset(); // it stops every transfer and calls back no more
}

std::shared_ptr<const DownloadTask> Downloader::createDataTask(const std::string& srcUrl,
                                                               const std::string& identifier) {
    KS_CHECK_MAIN_THREAD("Downloader::createDataTask");
    auto task = std::make_shared<DownloadTask>();
    task->requestURL = srcUrl;
    task->identifier = identifier;
    if (srcUrl.empty()) {
        // The callback runs before this function returns, with a task the caller will never
        // receive as a pointer. A handler that needs its details later must copy them.
        if (onTaskError) onTaskError(*task, -1, 0, "URL or is empty.");
        return nullptr;
    }
    if (refusesEveryTask(*task)) return nullptr;
    std::shared_ptr<const DownloadTask> shared = task;
    // createCoTask returns a raw pointer that _coTask now owns. The call takes the pointer to the
    // constant task by reference, while `task` stays the writable way to the same object.
    task->_coTask.reset(_impl->createCoTask(shared));
    return shared;
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadTask(const std::string& srcUrl,
                                                                   const std::string& storagePath,
                                                                   const Header& header,
                                                                   const std::string& identifier) {
    KS_CHECK_MAIN_THREAD("Downloader::createDownloadTask");
    auto task = std::make_shared<DownloadTask>();
    task->requestURL = srcUrl;
    task->storagePath = storagePath;
    task->header = header;
    task->identifier = identifier;
    // An empty storage path has to be refused here, since further on it would mark the task as a
    // data task.
    if (srcUrl.empty() || storagePath.empty()) {
        if (onTaskError) onTaskError(*task, -1, 0, "URL or storage path is empty.");
        return nullptr;
    }
    if (refusesEveryTask(*task)) return nullptr;
    std::shared_ptr<const DownloadTask> shared = task;
    task->_coTask.reset(_impl->createCoTask(shared));
    return shared;
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadTask(const std::string& srcUrl,
                                                                   const std::string& storagePath,
                                                                   const std::string& identifier) {
    KS_CHECK_MAIN_THREAD("Downloader::createDownloadTask");
    // The empty header matters to DownloaderApple, which uses resume data only for tasks without
    // headers.
    return createDownloadTask(srcUrl, storagePath, Header{}, identifier);
}

bool Downloader::refusesEveryTask(const DownloadTask& task) {
    if (_hints.countOfMaxProcessingTasks != 0) return false;
    KS_LOG_ERROR("Downloader: %s refused, %s", task.requestURL.c_str(), NO_PROCESSING_TASKS);
    if (onTaskError) onTaskError(task, -1, 0, NO_PROCESSING_TASKS);
    return true;
}

void Downloader::abort(const std::shared_ptr<const DownloadTask>& task) {
    KS_CHECK_MAIN_THREAD("Downloader::abort");
    // The call only asks for the end. With DownloaderApple an aborted transfer is reported through
    // finishCallback, so it reaches onTaskError with -3 and -4.
    if (task) _impl->abort(task->_coTask);
}

} // namespace ks::network
