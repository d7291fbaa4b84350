#pragma once

#include "kestrel/network/Downloader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ns {
class URLSessionDataTask;
class URLSessionDownloadTask;
} // namespace ns

namespace ks::network {

class DownloaderAppleImpl;

// The URL-session task behind one downloader task (one of the two is set once started).
class DownloadTaskApple final : public IDownloadTask {
public:
    DownloadTaskApple();
    ~DownloadTaskApple() override;
    std::shared_ptr<ns::URLSessionDataTask> dataTask;
    std::shared_ptr<ns::URLSessionDownloadTask> downloadTask;
    bool abortedBeforeStart{false}; // aborted while its start was still deferred
};

// The platform downloader on URL sessions: every event reaches the downloader's callbacks on the
// main thread. Main thread only.
class DownloaderApple final : public IDownloaderImpl {
public:
    explicit DownloaderApple(const DownloaderHints& hints);
    ~DownloaderApple() override;

    IDownloadTask* createCoTask(std::shared_ptr<const DownloadTask>& task) override;
    void abort(const std::unique_ptr<IDownloadTask>& task) override;

    // The stable 64-bit hash (FNV-1a) of a URL text that names its resume-data file.
    static uint64_t resumeDataHash(const std::string& url);
    // The tasks of every downloader created and not completed yet: the headless runner tells
    // from it whether a game still waits for a download.
    static size_t openTaskCount();

private:
    std::shared_ptr<DownloaderAppleImpl> _impl;
    uint64_t _deferredCount{0};
};

} // namespace ks::network
