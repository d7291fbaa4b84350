#pragma once

#include "kestrel/network/Downloader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

// A platform downloader without network: the test says what happens to each task. Installed
// for every downloader made while `install()` holds; each event reaches the downloader's
// callbacks at once, on the calling (main) thread. Process-wide and main thread only.
class ScriptedDownloads {
public:
    static ScriptedDownloads& instance();
    static void install();
    static void uninstall();

    // Tasks created and not yet finished, oldest first.
    std::vector<std::shared_ptr<const ks::network::DownloadTask>> pending() const;
    // The pending task with this URL (the oldest), or null.
    std::shared_ptr<const ks::network::DownloadTask> findByURL(const std::string& url) const;
    int abortCount() const { return _aborts; }
    size_t createdCount() const { return _created; }

    void progress(const ks::network::DownloadTask& task, uint32_t received, uint32_t total,
                  uint32_t expected);
    // A data task gets `body`; a file task gets it written to its storage path first.
    void succeed(const ks::network::DownloadTask& task, const std::vector<unsigned char>& body);
    void fail(const ks::network::DownloadTask& task, int code, int internalCode,
              const std::string& text);
    // Forgets every task (between tests).
    void reset();

private:
    friend class ScriptedDownloaderImpl;
    struct Pending {
        class ScriptedDownloaderImpl* impl;
        std::shared_ptr<const ks::network::DownloadTask> task;
    };
    void finish(const ks::network::DownloadTask& task, int code, int internalCode,
                const std::string& text, const std::vector<unsigned char>& data);

    std::vector<Pending> _pending;
    int _aborts{0};
    size_t _created{0};
};

} // namespace kstest
