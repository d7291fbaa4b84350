#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ks::network {

// One transfer: what it fetches and, for a file task, where it goes.
struct DownloadTask {
    std::string identifier;
    std::string requestURL;
    std::string storagePath; // empty for a data task
};

struct DownloaderHints {
    uint32_t countOfMaxProcessingTasks{6};
    uint32_t timeoutInSeconds{45};
    std::string tempFileNameSuffix{".tmp"};
};

// Fetches URLs and reports each task once, on the main thread, through onDataTaskSuccess or
// onTaskError. Lives as long as its owner's shared pointer. Main thread only.
class Downloader final {
public:
    using DataTaskSuccess =
        std::function<void(const DownloadTask& task, std::vector<unsigned char>& data)>;
    using TaskError = std::function<void(const DownloadTask& task, int errorCode,
                                         int errorCodeInternal, const std::string& errorStr)>;

    Downloader();
    explicit Downloader(const DownloaderHints& hints);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Starts a data task (its bytes are kept in memory) for the URL.
    std::shared_ptr<const DownloadTask> createDownloadTask(const std::string& srcUrl,
                                                           const std::string& identifier = "");

    const DownloaderHints& getHints() const { return _hints; }

    // An empty vector: nothing was received.
    DataTaskSuccess onDataTaskSuccess;
    TaskError onTaskError;

private:
    DownloaderHints _hints;
};

} // namespace ks::network
