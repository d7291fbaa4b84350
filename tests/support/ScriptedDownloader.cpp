/*
 * Keeps the downloads of tests in one process-wide pending list and ends them when the test says
 * so. An installed factory gives a new downloader a ScriptedDownloaderImpl, whose tasks join the
 * list with a pointer back to it. The test then picks a task and calls progress, succeed or fail,
 * which find the entry by the task's address and call that implementation's callbacks. Success,
 * failure and abort meet in finish, which removes the entry before it calls back.
 */
#include "tests/support/ScriptedDownloader.h"

#include <algorithm>
#include <fstream>

namespace kstest {

class ScriptedDownloaderImpl final : public ks::network::IDownloaderImpl {
public:
    ~ScriptedDownloaderImpl() override {
        // Its tasks end with the downloader, without callbacks.
        auto& pending = ScriptedDownloads::instance()._pending;
        // Pending entries hold a plain pointer to this object, so they must go before it does; a
        // later succeed would otherwise call through a dead implementation.
        std::erase_if(pending,
                      [this](const ScriptedDownloads::Pending& p) { return p.impl == this; });
    }
    ks::network::IDownloadTask* createCoTask(
        std::shared_ptr<const ks::network::DownloadTask>& task) override {
        ScriptedDownloads& downloads = ScriptedDownloads::instance();
        downloads._pending.push_back({this, task});
        ++downloads._created;
        // The record holds only the plain task pointer; the share that keeps the task alive is the
        // one in the pending list.
        return new Record(task.get());
    }
    void abort(const std::unique_ptr<ks::network::IDownloadTask>& task) override {
        auto* record = dynamic_cast<Record*>(task.get());
        if (!record) return;
        ScriptedDownloads& downloads = ScriptedDownloads::instance();
        // Counted before the lookup in finish, so an abort of a task that is no longer pending
        // still raises the count, though no callback follows.
        ++downloads._aborts;
        downloads.fail(*record->task, -3, -4, "downloadFile:abort");
    }

private:
    struct Record final : ks::network::IDownloadTask {
        explicit Record(const ks::network::DownloadTask* t) : task(t) {}
        const ks::network::DownloadTask* task;
    };
};

ScriptedDownloads& ScriptedDownloads::instance() {
    static ScriptedDownloads* downloads = new ScriptedDownloads(); // outlives static downloaders
    return *downloads;
}

void ScriptedDownloads::install() {
    ks::network::Downloader::setImplFactory([](const ks::network::DownloaderHints&) {
        return std::make_unique<ScriptedDownloaderImpl>();
    });
}

void ScriptedDownloads::uninstall() { ks::network::Downloader::setImplFactory(nullptr); }

std::vector<std::shared_ptr<const ks::network::DownloadTask>> ScriptedDownloads::pending() const {
    // A copy with its own shares, so a test can finish tasks while it loops over the result.
    std::vector<std::shared_ptr<const ks::network::DownloadTask>> tasks;
    for (const Pending& p : _pending) tasks.push_back(p.task);
    return tasks;
}

std::shared_ptr<const ks::network::DownloadTask> ScriptedDownloads::findByURL(
    const std::string& url) const {
    for (const Pending& p : _pending) {
        if (p.task->requestURL == url) return p.task;
    }
    return nullptr;
}

void ScriptedDownloads::progress(const ks::network::DownloadTask& task, uint32_t received,
                                 uint32_t total, uint32_t expected) {
    for (const Pending& p : _pending) {
        if (p.task.get() != &task || !p.impl->progressCallback) continue;
        // Progress carries no body bytes; they arrive only with the finish.
        ks::network::IDownloaderImpl::TransferDataToBuffer none;
        p.impl->progressCallback(task, received, total, expected, none);
        // Leaving right after the callback matters: it may start or end tasks, which changes the
        // list this loop walks.
        return;
    }
}

void ScriptedDownloads::succeed(const ks::network::DownloadTask& task,
                                const std::vector<unsigned char>& body) {
    if (!task.storagePath.empty()) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before the finish callback can open it.
        std::ofstream(task.storagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
        finish(task, 0, 0, "", {});
        return;
    }
    finish(task, 0, 0, "", body);
}

void ScriptedDownloads::fail(const ks::network::DownloadTask& task, int code, int internalCode,
                             const std::string& text) {
    finish(task, code, internalCode, text, {});
}

void ScriptedDownloads::finish(const ks::network::DownloadTask& task, int code, int internalCode,
                               const std::string& text, const std::vector<unsigned char>& data) {
    // Compared by address, not by URL: two downloads of one URL stay separate tasks.
    const auto it = std::find_if(_pending.begin(), _pending.end(),
                                 [&](const Pending& p) { return p.task.get() == &task; });
    if (it == _pending.end()) return; // finished already: exactly one finish per task
    const Pending done = *it;         // holds the task through the callback
    // Erased before the callback, which may create or finish other tasks and so move the list's
    // entries.
    _pending.erase(it);
    if (done.impl->finishCallback) done.impl->finishCallback(task, code, internalCode, text, data);
}

void ScriptedDownloads::reset() {
    _pending.clear();
    _aborts = 0;
    _created = 0;
}

} // namespace kstest
