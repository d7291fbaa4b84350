#pragma once

#include "kestrel/network/Downloader.h"
#include "platform-shims/foundation/URLSession.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ks::network {

class DownloaderApple;

// The buffered body of one task, and its counts.
class DownloadTaskWrapper {
public:
    explicit DownloadTaskWrapper(std::shared_ptr<const DownloadTask> task);
    const DownloadTask& get() const { return *_task; }
    void addData(const std::shared_ptr<ns::Data>& data);
    // Copies whole chunks from the front while they fit; a chunk is never split.
    uint32_t transferDataToBuffer(void* buffer, uint32_t length);
    uint32_t bytesReceived() const { return _bytesReceived; }
    uint32_t totalBytesReceived() const { return _totalBytesReceived; }

private:
    std::shared_ptr<const DownloadTask> _task;
    std::deque<std::shared_ptr<ns::Data>> _dataArray;
    uint32_t _bytesReceived{0};
    uint32_t _totalBytesReceived{0};
};

// The session's delegate: starts tasks within the limit, buffers data, moves finished files,
// keeps resume data, and reports to its DownloaderApple. Its events arrive on the main queue.
class DownloaderAppleImpl final : public ns::URLSessionDelegate,
                                  public std::enable_shared_from_this<DownloaderAppleImpl> {
public:
    DownloaderAppleImpl() = default;
    void init(DownloaderApple* outer, const DownloaderHints& hints);
    const DownloaderHints& getHints() const { return _hints; }

    std::shared_ptr<ns::URLSessionDataTask> createDataTask(
        const std::shared_ptr<const DownloadTask>& task);
    std::shared_ptr<ns::URLSessionDownloadTask> createDownloadTask(
        const std::shared_ptr<const DownloadTask>& task);
    void saveResumeData(const std::shared_ptr<ns::Data>& data, const std::string& storagePath);
    std::shared_ptr<ns::URLSessionDownloadTask> resumedTask(const std::string& resumeDataPath,
                                                            const ns::URLRequest& request);
    void abort(ns::URLSessionTask* task);
    void doDestroy();

    void URLSessionTaskDidCompleteWithError(ns::URLSession* session, ns::URLSessionTask* task,
                                            const ns::ErrorPtr& error) override;
    void URLSessionDataTaskDidReceiveData(ns::URLSession* session, ns::URLSessionDataTask* task,
                                          const std::shared_ptr<ns::Data>& data) override;
    void URLSessionDownloadTaskDidFinishDownloadingToURL(ns::URLSession* session,
                                                         ns::URLSessionDownloadTask* task,
                                                         const std::string& location) override;
    void URLSessionDownloadTaskDidWriteData(ns::URLSession* session,
                                            ns::URLSessionDownloadTask* task, int64_t bytesWritten,
                                            int64_t totalBytesWritten,
                                            int64_t totalBytesExpectedToWrite) override;
    void URLSessionDownloadTaskDidResumeAtOffset(ns::URLSession* session,
                                                 ns::URLSessionDownloadTask* task,
                                                 int64_t fileOffset,
                                                 int64_t expectedTotalBytes) override;

    // The files of the resume-data bookkeeping (the writable folder).
    static std::string writablePath();
    std::string resumeDataPathForURL(const std::string& url) const;
    // The request URL with the fourteen characters percent-encoded.
    static std::string encodeURL(const std::string& url);
    size_t runningCount() const { return _running; }
    size_t waitingCount() const { return _waiting.size(); }

private:
    // Counts every live entry of every downloader: the downloads not finished yet.
    struct OpenMark {
        OpenMark();
        OpenMark(const OpenMark&);
        OpenMark& operator=(const OpenMark&) { return *this; }
        ~OpenMark();
    };
    struct Entry {
        std::shared_ptr<ns::URLSessionTask> task;
        std::shared_ptr<DownloadTaskWrapper> wrapper;
        OpenMark open{};
    };
    std::shared_ptr<ns::URLSession> backgroundURLSession();
    void startOrQueue(const std::shared_ptr<ns::URLSessionTask>& task);
    void advanceQueue();
    Entry* find(ns::URLSessionTask* task);
    void writeResumeDataForURL(const std::shared_ptr<ns::Data>& data, const std::string& url);

    DownloaderApple* _outer{nullptr};
    DownloaderHints _hints;
    // Started tasks are counted until their completion, so the limit holds throughout.
    size_t _running{0};
    std::deque<std::shared_ptr<ns::URLSessionTask>> _waiting;
    std::shared_ptr<ns::URLSession> _downloadSession;
    std::map<ns::URLSessionTask*, Entry> _taskDict;
};

} // namespace ks::network
