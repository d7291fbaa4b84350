/*
 * Binds the downloader and its task records to scripts: construction from hints, the progress
 * callback, abort, and reads and writes of task fields. Script values are checked or converted
 * first and only then reach the native object; one that does not fit ends in a conversion report
 * under the binding's name. A member called on an object with no native behind it does nothing and
 * returns true. What a task allows depends on its holder: a shared pointer to a constant task
 * marks it read-only, while both holder kinds are accepted for abort.
 */
#include "kestrel/bindings/auto/jsb_network_ext.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/kit/KitForms.h"
#include "kestrel/bindings/manual/jsb_network_callbacks.h"
#include "kestrel/network/Downloader.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_network_ext.cpp";

using jsb_network::Slot;
using ks::network::Downloader;
using ks::network::DownloadTask;

// A String as it is, a Number as its text, anything else (or a failed read) empty.
std::string headerText(const se::Value& value) {
    std::string text;
    // The clear drops whatever a failed conversion may have left, so a header never carries
    // half-read text.
    if (!sevalue_to_native(value, &text)) text.clear();
    return text;
}

bool writeCallback(se::State& s, Slot slot, const char* name) {
    auto* self = kit::self<Downloader>(s);
    if (self == nullptr) return true;
    // The slot picks which callback of the downloader is set, so one helper can serve several
    // callback properties.
    if (!jsb_network::install(self, s.thisObject(), slot, s.args()[0])) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    }
    return true;
}

// The task a setter may change: a task handed out by createDownloadTask is shared, as a
// constant, with its transfer (which reads its storage path when it ends), so it is never
// written.
DownloadTask* writableTask(se::State& s) {
    se::Object* object = s.thisObject();
    if (object == nullptr) return nullptr;
    // The cast matches the exact holder type, so constness of the held task is what tells a shared
    // task from a script's own.
    if (dynamic_cast<se::SharedPtrPrivateObject<const DownloadTask>*>(object->getPrivateObject()) !=
        nullptr) {
        return nullptr;
    }
    return kit::self<DownloadTask>(s);
}

bool isSharedTask(se::State& s) {
    se::Object* object = s.thisObject();
    return object != nullptr && dynamic_cast<se::SharedPtrPrivateObject<const DownloadTask>*>(
                                    object->getPrivateObject()) != nullptr;
}

// The member pointer selects the field, which lets the three text setters share one path.
bool writeTaskText(se::State& s, std::string DownloadTask::*field, const char* name) {
    // Tested ahead of writableTask, whose null answer cannot tell a shared task from a missing
    // native: the first must fail loudly, the second is ignored.
    if (isSharedTask(s)) return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    DownloadTask* task = writableTask(s);
    if (task == nullptr) return true;
    std::string& text = task->*field;
    // Conversion writes straight into the field, so the old text is not kept on failure: after a
    // bad value the field is empty.
    if (!sevalue_to_native(s.args()[0], &text)) {
        text.clear();
        return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    }
    return true;
}

// The task a script object holds, whichever holder it has.
std::shared_ptr<const DownloadTask> taskOf(const se::Value& value) {
    se::Object* object = value.toObject();
    if (object == nullptr) return nullptr;
    se::PrivateObjectBase* holder = object->getPrivateObject();
    if (auto* shared = dynamic_cast<se::SharedPtrPrivateObject<const DownloadTask>*>(holder)) {
        return shared->getSharedPtr();
    }
    // Holders of a constant and of a plain task are unrelated template types, so each needs its
    // own cast. The result shares ownership with the holder; the task itself is not copied.
    if (auto* own = dynamic_cast<se::SharedPtrPrivateObject<DownloadTask>*>(holder)) {
        return own->getSharedPtr();
    }
    return nullptr;
}

} // namespace

namespace ks::network {

bool sevalue_to_native(const se::Value& from, DownloaderHints* to, se::Object* /*ctx*/) {
    if (from.isNullOrUndefined()) return true; // the defaults
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        if (const auto* wrapped = object->findTypedPrivateData<DownloaderHints>()) {
            *to = *wrapped;
            return true;
        }
        // A native of another class is never read as hints: its properties are.
    }
    se::Value property;
    // One value is reused for all three reads, so the success of getProperty is tested first;
    // otherwise a missing property could be judged by the previous one's content. An absent,
    // undefined or null property leaves its default.
    if (object->getProperty("countOfMaxProcessingTasks", &property) &&
        !property.isNullOrUndefined()) {
        ::sevalue_to_native(property, &to->countOfMaxProcessingTasks);
    }
    if (object->getProperty("timeoutInSeconds", &property) && !property.isNullOrUndefined()) {
        ::sevalue_to_native(property, &to->timeoutInSeconds);
    }
    if (object->getProperty("tempFileNameSuffix", &property) && !property.isNullOrUndefined()) {
        // Unlike the two numbers above, whose conversion result is ignored, a bad suffix fails the
        // whole conversion and so the constructor.
        if (!::sevalue_to_native(property, &to->tempFileNameSuffix)) {
            to->tempFileNameSuffix.clear();
            return false;
        }
    }
    return true;
}

} // namespace ks::network

namespace network_ext {

bool js_new_ks_network_Downloader__SWIG_1(se::State& s) {
    const se::Value& from = s.args()[0];
    ks::network::DownloaderHints hints;
    // Primitives such as a number or a string are refused here; undefined and null go on and yield
    // the default hints.
    if (!from.isNullOrUndefined() && !from.isObject()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_new_ks_network_Downloader__SWIG_1");
    }
    if (!kit::convert(from, &hints, s, SOURCE_FILE, __LINE__,
                      "js_new_ks_network_Downloader__SWIG_1")) {
        return false;
    }
    kit::construct<Downloader>(s, hints);
    return true;
}

const kit::NoScriptForm CALLBACK_VALUE{"Can not convert C++ const lambda to JS object\n"};

// script: jsb.Downloader.setOnTaskProgress(callback: function or null)
bool js_ks_network_Downloader_setOnTaskProgress(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    return writeCallback(s, Slot::TaskProgress, "js_ks_network_Downloader_setOnTaskProgress");
}

// script: jsb.Downloader.abort(task: jsb.DownloadTask)
bool js_ks_network_Downloader_abort(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Downloader>(s);
    if (self == nullptr) return true;
    // Holding the shared pointer keeps the task alive through the abort call, whatever happens to
    // the script object.
    std::shared_ptr<const DownloadTask> task = taskOf(s.args()[0]);
    if (task == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_network_Downloader_abort");
    }
    self->abort(task);
    return true;
}

bool js_ks_network_DownloadTask_identifier_set(se::State& s) {
    return writeTaskText(s, &DownloadTask::identifier, "js_ks_network_DownloadTask_identifier_set");
}
bool js_ks_network_DownloadTask_requestURL_set(se::State& s) {
    return writeTaskText(s, &DownloadTask::requestURL, "js_ks_network_DownloadTask_requestURL_set");
}
bool js_ks_network_DownloadTask_storagePath_set(se::State& s) {
    return writeTaskText(s, &DownloadTask::storagePath,
                         "js_ks_network_DownloadTask_storagePath_set");
}

bool js_ks_network_DownloadTask_header_get(se::State& s) {
    const auto* task = kit::self<DownloadTask>(s);
    if (task == nullptr) return true;
    se::RootedObjectHandle header(se::Object::createPlainObject());
    if (!header) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_network_DownloadTask_header_get");
    }
    // The object is a snapshot: changing it in a script does not touch the task until it is
    // assigned back through the setter.
    for (const auto& [key, value] : task->header) header->setProperty(key, se::Value(value));
    s.rval().setObject(header.get());
    return true;
}

bool js_ks_network_DownloadTask_header_set(se::State& s) {
    constexpr const char* NAME = "js_ks_network_DownloadTask_header_set";
    if (isSharedTask(s)) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    DownloadTask* task = writableTask(s);
    if (task == nullptr) return true;
    const se::Value& from = s.args()[0];
    if (from.isNullOrUndefined()) return true; // the map stays as it is
    se::Object* object = from.toObject();
    if (object == nullptr) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    std::vector<std::string> keys;
    object->getAllKeys(&keys);
    se::Value value;
    for (const std::string& key : keys) {
        // Keys the object does not name survive: a header {A: "1", B: "2"} assigned {B: 3} becomes
        // {A: "1", B: "3"}. Leaving a key out therefore does not remove it, and a value that
        // cannot be read as text is stored as an empty string.
        if (object->getProperty(key, &value)) task->header[key] = headerText(value);
    }
    return true;
}

} // namespace network_ext
