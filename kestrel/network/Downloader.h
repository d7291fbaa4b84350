#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks::network {

// The platform downloader's own record of one task.
class IDownloadTask {
public:
    virtual ~IDownloadTask() = default;
};

struct DownloaderHints {
    uint32_t countOfMaxProcessingTasks{6};
    uint32_t timeoutInSeconds{45}; // 0: the platform's default
    std::string tempFileNameSuffix{".tmp"};
    // The most bytes of a data task's answer held in memory; a longer one fails the task.
    int64_t maxDataTaskBodyBytes{int64_t(128) << 20};
};

// One transfer: what it fetches and, for a file task, where it goes. Handed out as a shared
// pointer to a constant task; the platform downloader keeps one while the transfer runs.
class DownloadTask {
public:
    DownloadTask();
    virtual ~DownloadTask();
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    std::string identifier;
    std::string requestURL;
    std::string storagePath; // empty for a data task
    std::unordered_map<std::string, std::string> header;
    std::unique_ptr<IDownloadTask> _coTask; // deleting it does not stop the transfer
};

// The platform side of a downloader: it runs the transfers and reports through the two
// callbacks, on the main thread.
class IDownloaderImpl {
public:
    // Copies whole buffered chunks into (buffer, length); returns the bytes copied.
    using TransferDataToBuffer = std::function<uint32_t(void* buffer, uint32_t length)>;
    using ProgressCallback = std::function<void(
        const DownloadTask& task, uint32_t bytesReceived, uint32_t totalBytesReceived,
        uint32_t totalBytesExpected, TransferDataToBuffer& transferDataToBuffer)>;
    using FinishCallback =
        std::function<void(const DownloadTask& task, int errorCode, int errorCodeInternal,
                           const std::string& errorStr, const std::vector<unsigned char>& data)>;

    virtual ~IDownloaderImpl() = default;
    virtual IDownloadTask* createCoTask(std::shared_ptr<const DownloadTask>& task) = 0;
    virtual void abort(const std::unique_ptr<IDownloadTask>& task) = 0;

    ProgressCallback progressCallback;
    FinishCallback finishCallback;
};

// Fetches URLs into memory (data tasks) or files (file tasks). Every task ends with exactly one
// of onDataTaskSuccess, onFileTaskSuccess or onTaskError, after any number of onTaskProgress
// calls, all on the main thread; none after the downloader is destroyed. Main thread only.
class Downloader final {
public:
    using Header = std::unordered_map<std::string, std::string>;
    using ImplFactory = std::function<std::unique_ptr<IDownloaderImpl>(const DownloaderHints&)>;

    Downloader();
    explicit Downloader(const DownloaderHints& hints);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Empty, after onTaskError (-1), for an empty URL or when no task can run (hints).
    std::shared_ptr<const DownloadTask> createDataTask(const std::string& srcUrl,
                                                       const std::string& identifier = "");
    // Empty, after onTaskError (-1), for an empty URL or storage path or when no task can run.
    std::shared_ptr<const DownloadTask> createDownloadTask(const std::string& srcUrl,
                                                           const std::string& storagePath,
                                                           const Header& header,
                                                           const std::string& identifier = "");
    std::shared_ptr<const DownloadTask> createDownloadTask(const std::string& srcUrl,
                                                           const std::string& storagePath,
                                                           const std::string& identifier = "");
    void abort(const std::shared_ptr<const DownloadTask>& task);

    void setOnTaskProgress(
        std::function<void(const DownloadTask&, uint32_t, uint32_t, uint32_t)> callback) {
        onTaskProgress = std::move(callback);
    }
    const DownloaderHints& getHints() const { return _hints; }

    // Which platform downloader new downloaders get (tests install scripted ones); empty
    // restores the URL-session downloader.
    static void setImplFactory(ImplFactory factory);

    std::function<void(const DownloadTask& task, const std::vector<unsigned char>& data)>
        onDataTaskSuccess;
    std::function<void(const DownloadTask& task)> onFileTaskSuccess;
    std::function<void(const DownloadTask& task, uint32_t bytesReceived,
                       uint32_t totalBytesReceived, uint32_t totalBytesExpected)>
        onTaskProgress;
    std::function<void(const DownloadTask& task, int errorCode, int errorCodeInternal,
                       const std::string& errorStr)>
        onTaskError;

private:
    // With countOfMaxProcessingTasks 0 no task could ever start: each one is refused at once
    // (onTaskError -1) instead of waiting for ever without a word.
    bool refusesEveryTask(const DownloadTask& task);

    DownloaderHints _hints;
    std::unique_ptr<IDownloaderImpl> _impl;
};

} // namespace ks::network
