#include "kestrel/network/Downloader.h"

namespace ks::network {

Downloader::Downloader() : Downloader(DownloaderHints{}) {}

Downloader::Downloader(const DownloaderHints& hints) : _hints(hints) {}

Downloader::~Downloader() = default;

std::shared_ptr<const DownloadTask> Downloader::createDownloadTask(const std::string& srcUrl,
                                                                   const std::string& identifier) {
    auto task = std::make_shared<DownloadTask>();
    task->identifier = identifier;
    task->requestURL = srcUrl;
    // The transfer itself comes with the URL session backend; until then a task stays pending
    // and neither callback runs.
    return task;
}

} // namespace ks::network
