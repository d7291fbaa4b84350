#include "kestrel/bindings/manual/jsb_network_manual.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/bindings/manual/jsb_network_callbacks.h"
#include "kestrel/network/Downloader.h"

#include <memory>
#include <string>
#include <vector>

namespace network_manual {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_network_manual.cpp";
constexpr const char* CREATE = "js_network_Downloader_createDownloadTask";

using ks::network::Downloader;
using ks::network::DownloadTask;

bool invalidNative(const char* name) {
    JSB_REPORT_AT(SOURCE_FILE, name, "Invalid Native Object");
    return false;
}

bool createFailed() {
    JSB_REPORT_AT(SOURCE_FILE, CREATE,
                  "js_network_Downloader_createDownloadTask : Error processing arguments");
    return false;
}

// A header object's own properties as text; never fails.
Downloader::Header headerOf(se::Object* object) {
    Downloader::Header header;
    std::vector<std::string> keys;
    object->getAllKeys(&keys);
    se::Value value;
    for (const std::string& key : keys) {
        std::string text;
        if (object->getProperty(key, &value) && !sevalue_to_native(value, &text)) text.clear();
        header[key] = text;
    }
    return header;
}

// The task as scripts get it: a DownloadTask object sharing the constant task with its
// transfer; null for none.
bool taskToScript(const std::shared_ptr<const DownloadTask>& task, se::Value* to) {
    if (task == nullptr) {
        to->setNull();
        return true;
    }
    if (se::NativeObjectMap::Map* map = se::NativeObjectMap::instance()) {
        const auto found = map->find(const_cast<DownloadTask*>(task.get()));
        if (found != map->end()) {
            to->setObject(found->second);
            return true;
        }
    }
    return kit::newOwnedObject(typeid(DownloadTask).name(),
                               new se::SharedPtrPrivateObject<const DownloadTask>(task), to);
}

// script: jsb.Downloader.createDownloadTask(url: string, storagePath: string, identifier?: string
// or object) -> jsb.DownloadTask or null -- a third object is the header
// script: jsb.Downloader.createDownloadTask(url: string, storagePath: string, header: object or
// null, identifier: string) -> jsb.DownloadTask or null
// script: jsb.Downloader.createDownloadFileTask(url: string, storagePath: string, identifier?:
// string or object) -> jsb.DownloadTask or null -- the same body as createDownloadTask
// script: jsb.Downloader.createDownloadFileTask(url: string, storagePath: string, header: object or
// null, identifier: string) -> jsb.DownloadTask or null
bool js_network_Downloader_createDownloadTask(se::State& s) {
    auto* self = kit::self<Downloader>(s);
    if (self == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, CREATE,
                      "js_network_Downloader_createDownloadTask : Invalid Native Object");
        return false;
    }
    const se::ValueVector& args = s.args();
    const size_t argc = args.size();
    if (argc < 2 || argc > 4) return kit::reportArgumentCount(SOURCE_FILE, __LINE__, argc, 3);
    std::string url;
    std::string path;
    std::string identifier;
    Downloader::Header header;
    bool ok = sevalue_to_native(args[0], &url);
    if (!ok) url.clear();
    if (!sevalue_to_native(args[1], &path)) {
        path.clear();
        ok = false;
    }
    if (argc == 3) {
        if (args[2].isString()) {
            sevalue_to_native(args[2], &identifier);
        } else if (args[2].isObject()) {
            header = headerOf(args[2].toObject());
        }
        // A refused url or path still goes to the downloader (empty), which reports it.
    } else if (argc == 4) {
        if (args[2].isObject()) {
            header = headerOf(args[2].toObject());
        } else if (!args[2].isNullOrUndefined()) {
            return createFailed(); // never read as an object
        }
        if (!sevalue_to_native(args[3], &identifier)) return createFailed();
    }
    if (!ok && argc != 3) return createFailed();

    se::Object* owner = s.thisObject();
    jsb_network::prepareEnds(self, owner);
    std::shared_ptr<const DownloadTask> task =
        self->createDownloadTask(url, path, header, identifier);
    if (!ok) return createFailed();
    if (!taskToScript(task, &s.rval())) return createFailed();
    if (task != nullptr) jsb_network::taskCreated(self, owner, task.get());
    return true;
}

bool setEnd(se::State& s, jsb_network::Slot slot, const char* name) {
    auto* self = kit::self<Downloader>(s);
    if (self == nullptr) return invalidNative(name);
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    const se::Value& value = s.args()[0];
    const bool function = value.isObject() && value.toObject()->isFunction();
    if (function) s.thisObject()->registerNativeRef(value.toObject());
    // Anything but a function leaves no script callback.
    jsb_network::install(self, s.thisObject(), slot, function ? value : se::Value());
    return true;
}

// script: jsb.Downloader.setOnFileTaskSuccess(callback: function) -- anything else clears it
bool js_network_Downloader_setOnFileTaskSuccess(se::State& s) {
    return setEnd(s, jsb_network::Slot::FileTaskSuccess,
                  "js_network_Downloader_setOnFileTaskSuccess");
}
// script: jsb.Downloader.onSuccess: function (write-only) -- reads give undefined
bool js_network_Downloader_setOnSuccess(se::State& s) {
    return setEnd(s, jsb_network::Slot::FileTaskSuccess, "js_network_Downloader_setOnSuccess");
}
// script: jsb.Downloader.setOnTaskError(callback: function) -- anything else clears it
bool js_network_Downloader_setOnTaskError(se::State& s) {
    return setEnd(s, jsb_network::Slot::TaskError, "js_network_Downloader_setOnTaskError");
}
// script: jsb.Downloader.onError: function (write-only) -- reads give undefined
bool js_network_Downloader_setOnError(se::State& s) {
    return setEnd(s, jsb_network::Slot::TaskError, "js_network_Downloader_setOnError");
}
// The two accessors are write-only: reading gives undefined.
bool js_network_Downloader_getter(se::State& /*s*/) { return true; }

// Run first by register_all_network_manual (generated from the table, which installs the
// members).
bool setUp(se::Object* global) {
    se::Value ns;
    jsb_get_or_create_namespace(global, "jsb", &ns);
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Pending tasks die with their downloaders at clean-up.
    engine->addBeforeCleanupHook([] { jsb_network::forgetAll(); });
    engine->clearException();
    return true;
}

} // namespace network_manual
