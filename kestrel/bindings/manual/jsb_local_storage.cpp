// sys.localStorage: a web-style storage object whose every call goes to the SQLite store. Each
// write is committed before its call returns; the store is synced to the disk at the end of
// every frame that wrote, on entering the background and when the store closes.

#include "kestrel/bindings/jswrapper/v8/ScriptError.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/detail/KestrelManual.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/storage/local-storage/LocalStorage.h"

#include <string>
#include <utility>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_local_storage.cpp";

bool countIs(const se::State& s, size_t expected) {
    if (s.args().size() == expected) return true;
    SE_REPORT_ERROR(SOURCE_FILE, "Invalid number of arguments");
    return false;
}

// The key as text: a String argument is used where it is, anything else is converted into
// `converted`; null (with the conversion lines) when it cannot be one.
const std::string* keyOf(const se::State& s, std::string* converted, const char* name) {
    const se::Value& key = s.args()[0];
    if (key.isString()) return &key.toString();
    if (sevalue_to_native(key, converted)) return converted;
    kit::reportConversion(SOURCE_FILE, __LINE__, name);
    return nullptr;
}

bool JSB_localStorageGetItem(se::State& s) {
    constexpr const char* NAME = "JSB_localStorageGetItem";
    std::string converted;
    const std::string* key = countIs(s, 1) ? keyOf(s, &converted, NAME) : nullptr;
    if (key == nullptr) return false;
    // Read straight into the result's own text: no copy of the value on the way out.
    std::string* value = s.rval().setEmptyString();
    if (value == nullptr || !ks::LocalStorage::getItem(*key, value)) s.rval().setNull();
    return true;
}

bool JSB_localStorageRemoveItem(se::State& s) {
    constexpr const char* NAME = "JSB_localStorageRemoveItem";
    std::string converted;
    const std::string* key = countIs(s, 1) ? keyOf(s, &converted, NAME) : nullptr;
    if (key == nullptr) return false;
    ks::LocalStorage::removeItem(*key);
    return true;
}

// What the setItem running now could not store, for its entry to throw; null when it stored.
const char* gRefusedWrite = nullptr;

bool JSB_localStorageSetItem(se::State& s) {
    constexpr const char* NAME = "JSB_localStorageSetItem";
    std::string converted;
    const std::string* key = countIs(s, 2) ? keyOf(s, &converted, NAME) : nullptr;
    if (key == nullptr) return false;
    // The adapter has made the value a String as the script would (or the script got the
    // exception of a value that cannot be one, and nothing ran). A String is stored where it is:
    // a saved game's text is not copied once more.
    const se::Value& value = s.args()[1];
    const bool stored = value.isString()
                            ? ks::LocalStorage::setItem(*key, value.toString())
                            : ks::LocalStorage::setItem(*key, value.toStringOfAnyType());
    // A write that did not happen is the script's to know, as a web storage throws when it
    // cannot keep a value: the entry throws once the body has returned.
    if (!stored) {
        gRefusedWrite = ks::LocalStorage::isUsable()
                            ? "localStorage.setItem: the store refused the write; the value "
                              "was not stored"
                            : "localStorage.setItem: the store could not be opened; the value "
                              "was not stored";
    }
    return true;
}

// The frame's writes reach the disk once, at its end, and before the app may be suspended.
struct SyncListeners {
    ks::events::AfterTick::Listener afterTick;
    ks::events::EnterBackground::Listener enterBackground;
};
SyncListeners& syncListeners() {
    static SyncListeners* const listeners = new SyncListeners();
    return *listeners;
}

bool JSB_localStorageClear(se::State& s) {
    if (!countIs(s, 0)) return false;
    ks::LocalStorage::clear();
    return true;
}

bool JSB_localStorageKey(se::State& s) {
    if (!countIs(s, 1)) return false;
    std::string key;
    ks::LocalStorage::key(s.args()[0].toInt32(), &key);
    s.rval().setString(key);
    return true;
}

bool JSB_localStorage_getLength(se::State& s) {
    int length = 0;
    ks::LocalStorage::length(&length);
    s.rval().setInt32(length);
    return true;
}

KIT_FUNCTION_ENTRY(getItemEntry, JSB_localStorageGetItem, "JSB_localStorageGetItem")
KIT_FUNCTION_ENTRY(removeItemEntry, JSB_localStorageRemoveItem, "JSB_localStorageRemoveItem")
// The value (argument 1) converts as a script converts it, so a conversion that throws reaches
// the script.
static void setItemEntry(const v8::FunctionCallbackInfo<v8::Value>& info) {
    gRefusedWrite = nullptr;
    se::callFunctionBodyWithText(info, JSB_localStorageSetItem, "JSB_localStorageSetItem", 1);
    if (const char* refused = std::exchange(gRefusedWrite, nullptr)) {
        // The web's name for a value a storage cannot keep.
        se::throwScriptError(info, "QuotaExceededError", refused);
    }
}
KIT_FUNCTION_ENTRY(clearEntry, JSB_localStorageClear, "JSB_localStorageClear")
KIT_FUNCTION_ENTRY(keyEntry, JSB_localStorageKey, "JSB_localStorageKey")
KIT_GETTER_ENTRY(lengthEntry, JSB_localStorage_getLength, "JSB_localStorage_getLength")

} // namespace

void register_sys_localStorage(se::Object* global) {
    se::Value sys;
    if (!global->getProperty("sys", &sys) || !sys.isObject()) {
        se::Object* made = se::Object::createPlainObject();
        sys.setObject(made);
        made->decRef();
        global->setProperty("sys", sys);
    }
    se::Object* storage = se::Object::createPlainObject();
    storage->defineFunction("getItem", getItemEntry);
    storage->defineFunction("removeItem", removeItemEntry);
    storage->defineFunction("setItem", setItemEntry);
    storage->defineFunction("clear", clearEntry);
    storage->defineFunction("key", keyEntry);
    storage->defineAccessorProperty("length", lengthEntry, nullptr);
    sys.toObject()->setProperty("localStorage", se::Value(storage));
    storage->decRef();

    // The writable path ends in "/" already; the doubled slash names the same file.
    ks::FileUtils* files = ks::FileUtils::getInstance();
    if (files != nullptr) {
        ks::LocalStorage::open(files->getWritablePath() + "/jsb.sqlite");
    } else {
        SE_REPORT_LINE("localStorage: no file utilities, the store is kept in memory");
        ks::LocalStorage::open("");
    }
    SyncListeners& listeners = syncListeners();
    listeners.afterTick.bind([] { ks::LocalStorage::sync(); });
    listeners.enterBackground.bind([] { ks::LocalStorage::sync(); });
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        syncListeners().afterTick.reset();
        syncListeners().enterBackground.reset();
        ks::LocalStorage::close();
    });
    se::ScriptEngine::getInstance()->clearException();
}
