// The file utilities' asynchronous reads and directory listing for scripts. A read runs on the
// script host's file worker pool and answers, error first, in a later tick on the main thread.

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/detail/KestrelManual.h"
#include "kestrel/bindings/manual/jsb_global_image.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/foundation/StringHelper.h"
#include "kestrel/foundation/threading/LegacyThreadPool.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_kestrel_files.cpp";
constexpr const char* PARAMETERS = "js_readFile_getParameters";

enum class ReadKind { Text, Json, Data };

// The callbacks of the reads in flight, main thread only. A worker carries the job number, never
// a script value; a result whose job is gone (the engine restarted) finds nothing to call.
struct ReadState {
    std::unordered_map<uint64_t, se::Value> callbacks;
    uint64_t nextJob{1}; // process-wide, so a job of an earlier run never matches a later one
};
ReadState& reads() {
    static ReadState state;
    return state;
}

// What a worker hands back: the flag and the content moved, not copied.
struct ReadResult {
    bool ok{false};
    std::string text;
    ks::Data data;
};

void callBack(const se::Value& callback, se::Value error, se::Value result) {
    se::Object* function = callback.toObject();
    if (function == nullptr) return;
    se::ValueVector args;
    args.push_back(std::move(error));
    args.push_back(std::move(result));
    function->call(args, nullptr);
}

void finishRead(uint64_t job, ReadKind kind, const std::shared_ptr<ReadResult>& result) {
    ReadState& state = reads();
    auto found = state.callbacks.find(job);
    if (found == state.callbacks.end()) return;
    const se::Value callback = std::move(found->second);
    state.callbacks.erase(found);

    se::HandleScopeGuard scope;
    if (!result->ok) {
        callBack(callback, se::Value("readFile failed!"), se::Value());
        return;
    }
    se::Value value;
    if (kind == ReadKind::Text) {
        value.setString(result->text);
    } else if (kind == ReadKind::Data) {
        se::Object* buffer =
            se::Object::createArrayBufferObject(result->data.getBytes(), result->data.getSize());
        if (buffer == nullptr) {
            callBack(callback, se::Value("readFile failed!"), se::Value());
            return;
        }
        value.setObject(buffer);
        buffer->decRef();
    } else {
        se::Object* parsed = se::Object::createJSONObject(std::move(result->text));
        if (parsed == nullptr) {
            callBack(callback, se::Value("Parse json failed!"), se::Value());
            return;
        }
        value.setObject(parsed);
        parsed->decRef();
    }
    callBack(callback, se::Value(), std::move(value));
}

// Worker thread: the read, and the hand-back to the main thread.
void readTask(uint64_t job, ReadKind kind, const std::string& fullPath,
              const std::weak_ptr<ks::Scheduler>& scheduler) {
    auto result = std::make_shared<ReadResult>();
    if (ks::FileUtils* files = ks::FileUtils::getInstance()) {
        ks::FileUtils::ReadStatus status = kind == ReadKind::Data
                                               ? files->getContents(fullPath, &result->data)
                                               : files->getContents(fullPath, &result->text);
        result->ok = status == ks::FileUtils::ReadStatus::OK;
    }
    if (result->ok && kind == ReadKind::Json) {
        std::u16string checked;
        if (!ks::StringHelper::UTF8ToUTF16(result->text, checked)) {
            KS_FAIL_AT(SOURCE_FILE, __LINE__, "UTF8ToUTF16 failed, file: %s", fullPath.c_str());
            result->ok = false;
        }
    }
    ks::postToMainThreadOrDrop(
        scheduler, [job, kind, result] { finishRead(job, kind, result); }, "jsb.fileUtils",
        "a file read");
}

bool startRead(se::State& s, ReadKind kind) {
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    const se::ValueVector& args = s.args();
    std::string path;
    if (!sevalue_to_native(args[0], &path)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, PARAMETERS);
    }
    // Only a function is ever called back.
    se::Object* function = args[1].toObject();
    if (function == nullptr || !function->isFunction()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, PARAMETERS);
    }
    if (path.empty()) {
        se::HandleScopeGuard scope;
        callBack(args[1], se::Value("Path is empty"), se::Value());
        return true;
    }
    ks::LegacyThreadPool* pool = jsb_global_image_pool();
    if (pool == nullptr) {
        SE_REPORT_ERROR(SOURCE_FILE, "no file worker pool for %s", path.c_str());
        return false;
    }
    ks::FileUtils* files = ks::FileUtils::getInstance();
    std::string fullPath = files ? files->fullPathForFilename(path) : std::string();

    ReadState& state = reads();
    const uint64_t job = state.nextJob++;
    state.callbacks.emplace(job, args[1]);
    std::weak_ptr<ks::Scheduler> scheduler = ks::mainThreadScheduler();
    const bool queued =
        pool->pushTask([job, kind, fullPath = std::move(fullPath), scheduler](int32_t /*worker*/) {
            readTask(job, kind, fullPath, scheduler);
        });
    if (!queued) state.callbacks.erase(job);
    return true;
}

} // namespace

// The file utilities' hand-written members that the rows of jsb_kestrel_auto.toml name.
namespace kestrel_manual {

// script: jsb.FileUtils.readTextFile(path: string, callback: function) -- later called with
// (error, text): error a string or undefined
bool js_readTextFile(se::State& s) { return startRead(s, ReadKind::Text); }
// script: jsb.FileUtils.readJsonFile(path: string, callback: function) -- later called with
// (error, value): the file's JSON as script values
bool js_readJsonFile(se::State& s) { return startRead(s, ReadKind::Json); }
// script: jsb.FileUtils.readDataFile(path: string, callback: function) -- later called with
// (error, bytes): an ArrayBuffer of the file
bool js_readDataFile(se::State& s) { return startRead(s, ReadKind::Data); }

// script: jsb.FileUtils.listFilesRecursively(directory: string, out: array) -- out is filled
// with every file's path below the directory, and cut to their count
bool js_engine_FileUtils_listFilesRecursively(se::State& s) {
    constexpr const char* NAME = "js_engine_FileUtils_listFilesRecursively";
    auto* self = kit::self<ks::FileUtils>(s);
    if (self == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid Native Object");
        return false;
    }
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    std::string directory;
    if (!kit::convert(s.args()[0], &directory, s, SOURCE_FILE, __LINE__, NAME)) return false;
    std::vector<std::string> files;
    self->listFilesRecursive(directory, &files);
    se::Object* array = s.args()[1].toObject();
    if (array == nullptr || !array->isArray()) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "2nd argument should be an Array");
        return false;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        array->setArrayElement(static_cast<uint32_t>(i), se::Value(files[i]));
    }
    array->setProperty("length", se::Value(static_cast<uint32_t>(files.size())));
    return true;
}

// The size past which whole-file reads fail, so that a script can check before it asks.
// script: jsb.FileUtils.getMaxReadSize() -> double -- in bytes
bool js_engine_FileUtils_getMaxReadSize(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    s.rval().setDouble(static_cast<double>(ks::FileUtils::getMaxReadSize()));
    return true;
}

void forgetFileReadsAtCleanup() {
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] { reads().callbacks.clear(); });
}

} // namespace kestrel_manual
