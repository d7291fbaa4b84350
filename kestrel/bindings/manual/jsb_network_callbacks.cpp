#include "kestrel/bindings/manual/jsb_network_callbacks.h"

#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/network/Downloader.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jsb_network {
namespace {

using ks::network::DownloadTask;

// Script-made tasks not yet ended, per downloader script object (rooted once per task).
std::unordered_map<se::Object*, std::unordered_set<const DownloadTask*>>& pendingTasks() {
    static std::unordered_map<se::Object*, std::unordered_set<const DownloadTask*>> pending;
    return pending;
}

void taskEnded(se::Object* owner, const DownloadTask& task) {
    auto& pending = pendingTasks();
    auto it = pending.find(owner);
    if (it == pending.end() || it->second.erase(&task) == 0) return;
    if (it->second.empty()) pending.erase(it);
    owner->unroot();
}

// The callable a callback member holds: the function (a rooted copy; none after null) and the
// downloader's script object, without a reference: the downloader cannot outlive it.
struct ScriptCallback {
    se::Value function;
    se::Object* owner{nullptr};

    // The task reaches the script as a new plain object of its three texts, made for this call
    // only (a report can come thousands of times a transfer), followed by `rest`. A throwing
    // function is reported by the call; the transfer goes on.
    void call(const DownloadTask& task, const se::Value* rest = nullptr, size_t count = 0) const {
        if (!function.isObject()) return;
        const se::TextProperty fields[] = {{"identifier", &task.identifier},
                                           {"requestURL", &task.requestURL},
                                           {"storagePath", &task.storagePath}};
        se::callWithTextObject(function.toObject(), owner, fields, 3, rest, count);
    }
};

struct DataSuccess : ScriptCallback {
    void operator()(const DownloadTask& task, const std::vector<unsigned char>& data) const {
        if (!function.isObject()) return;
        se::HandleScopeGuard scope;
        se::Value bytes;
        kit::bytesToScript(data.data(), data.size(), &bytes);
        call(task, &bytes, 1);
    }
};

struct FileSuccess : ScriptCallback {
    void operator()(const DownloadTask& task) const {
        call(task);
        taskEnded(owner, task);
    }
};

struct Progress : ScriptCallback {
    void operator()(const DownloadTask& task, uint32_t received, uint32_t total,
                    uint32_t expected) const {
        const se::Value counts[] = {se::Value(received), se::Value(total), se::Value(expected)};
        call(task, counts, 3);
    }
};

struct TaskError : ScriptCallback {
    void operator()(const DownloadTask& task, int code, int internalCode,
                    const std::string& text) const {
        {
            const se::Value details[] = {se::Value(int32_t(code)), se::Value(int32_t(internalCode)),
                                         se::Value(text)};
            call(task, details, 3);
        }
        taskEnded(owner, task);
    }
};

template <typename Closure, typename Member>
void store(Member& member, se::Object* owner, const se::Value& value) {
    Closure closure;
    closure.owner = owner;
    if (value.isObject()) closure.function.setObject(value.toObject(), true);
    member = std::move(closure);
}

} // namespace

bool install(ks::network::Downloader* downloader, se::Object* owner, Slot slot,
             const se::Value& value) {
    const bool none = value.isNullOrUndefined();
    if (!none && !(value.isObject() && value.toObject()->isFunction())) return false;
    switch (slot) {
    case Slot::DataTaskSuccess:
        if (none) {
            downloader->onDataTaskSuccess = nullptr;
        } else {
            store<DataSuccess>(downloader->onDataTaskSuccess, owner, value);
        }
        break;
    case Slot::TaskProgress:
        if (none) {
            downloader->onTaskProgress = nullptr;
        } else {
            store<Progress>(downloader->onTaskProgress, owner, value);
        }
        break;
    // The end callbacks stay ours even without a function: they lower the root count.
    case Slot::FileTaskSuccess:
        store<FileSuccess>(downloader->onFileTaskSuccess, owner, value);
        break;
    case Slot::TaskError: store<TaskError>(downloader->onTaskError, owner, value); break;
    }
    return true;
}

void prepareEnds(ks::network::Downloader* downloader, se::Object* owner) {
    if (downloader->onFileTaskSuccess.target<FileSuccess>() == nullptr) {
        store<FileSuccess>(downloader->onFileTaskSuccess, owner, se::Value());
    }
    if (downloader->onTaskError.target<TaskError>() == nullptr) {
        store<TaskError>(downloader->onTaskError, owner, se::Value());
    }
}

void taskCreated(ks::network::Downloader* /*downloader*/, se::Object* owner,
                 const DownloadTask* task) {
    if (pendingTasks()[owner].insert(task).second) owner->root();
}

void forgetAll() { pendingTasks().clear(); }

} // namespace jsb_network
