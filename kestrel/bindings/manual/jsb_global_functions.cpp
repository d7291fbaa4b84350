/*
 * Gives scripts their native functions, as bodies that read arguments from an se::State, reach the
 * platform, application or script engine, and put the answer in rval(). A body that returns false
 * has failed, often after reporting why. A wrapper turns each body into a V8 callback, and
 * jsb_register_global_functions attaches the callbacks to the global object, to jsb and to a few
 * small helper objects. That same call starts the image pool and adds the hooks that undo its
 * work, so it has to run once for each script run, before scripts use these functions. The input
 * box options are read through a table that checks type and presence in a fixed order.
 */
#include "kestrel/bindings/manual/jsb_global_functions.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/jsb_global_image.h"
#include "kestrel/bindings/manual/jsb_global_report.h"
#include "kestrel/bindings/manual/jsb_global_text_codec.h"
#include "kestrel/bindings/manual/jsb_global_zip.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/ISystem.h"
#include "kestrel/platform/interfaces/modules/ISystemWindow.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "kestrel/ui/edit-box/EditBox.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

using jsb_global_detail::readText;
using jsb_global_detail::SOURCE_FILE;

namespace {

// Owns one reference while it is set, whichever way registration obtained the object; the
// after-clean-up hook gives that reference back.
se::Object* gJsbObject = nullptr;

// A missing platform and a platform without the interface end in the same report, so callers only
// test for null and return false without reporting again.
ks::ISystem* systemInterface() {
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    ks::ISystem* system = platform ? platform->getInterface<ks::ISystem>() : nullptr;
    if (system == nullptr) {
        SE_REPORT_ERROR(SOURCE_FILE, "the platform has no system interface");
    }
    return system;
}

// Returns a shared pointer so that the application stays alive for the length of the caller's
// body, even while restart() or close() runs on it.
std::shared_ptr<ks::BaseApplication> currentApplication() {
    std::shared_ptr<ks::BaseApplication> application =
        ks::ApplicationRegistry::getInstance()->getCurrentApplication();
    if (!application) {
        SE_REPORT_ERROR(SOURCE_FILE, "no current application");
    }
    return application;
}

// Functions on the global object.

bool JSBCore_platform(se::State& s) {
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    if (platform == nullptr) return false;
    // Scripts get the platform's own OS number, not a name; __getOS is the one that answers with
    // text.
    s.rval().setInt32(platform->getOS());
    return true;
}

// The answer is a constant and does not ask the platform, so it works even when getPlatform()
// gives null.
bool JSBCore_os(se::State& s) {
    s.rval().setString("iOS");
    return true;
}

bool JSB_getOSVersion(se::State& s) {
    ks::ISystem* system = systemInterface();
    if (system == nullptr) return false;
    s.rval().setString(system->getSystemVersion());
    return true;
}

bool JSB_supportHPE(se::State& s) {
    s.rval().setBoolean(false);
    return true;
}

bool JSBCore_getCurrentLanguage(se::State& s) {
    ks::ISystem* system = systemInterface();
    if (system == nullptr) return false;
    s.rval().setString(system->getCurrentLanguageShortCode());
    return true;
}

bool JSBCore_getCurrentLanguageCode(se::State& s) {
    ks::ISystem* system = systemInterface();
    if (system == nullptr) return false;
    s.rval().setString(system->getCurrentLanguageCode());
    return true;
}

bool JSB_core_restartVM(se::State& /*s*/) {
    std::shared_ptr<ks::BaseApplication> application = currentApplication();
    if (!application) return false;
    application->restart();
    return true;
}

bool JSB_closeWindow(se::State& /*s*/) {
    std::shared_ptr<ks::BaseApplication> application = currentApplication();
    if (!application) return false;
    application->close();
    return true;
}

// An object counts as valid while it has native private data. An argument that yields no object
// gives false as a normal answer; only a wrong argument count is an error.
bool JSB_isObjectValid(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        SE_REPORT_ERROR(SOURCE_FILE, "Invalid number of arguments: %d. Expecting: 1",
                        static_cast<int>(args.size()));
        return false;
    }
    se::Object* object = args[0].toObject();
    s.rval().setBoolean(object != nullptr && object->getPrivateData() != nullptr);
    return true;
}

bool JSB_exit(se::State& /*s*/) {
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    if (platform == nullptr) return false;
    platform->exit();
    return true;
}

bool js_performance_now(se::State& s) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine == nullptr) return false;
    const auto elapsed = std::chrono::steady_clock::now() - engine->getStartTime();
    // The division drops the part below one microsecond before the result becomes milliseconds:
    // 1234567 ns gives 1234 us and returns 1.234. The clock is steady, so changes to the system
    // time cannot make the value run backwards.
    const int64_t microseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
    s.rval().setDouble(static_cast<double>(microseconds) * 0.001);
    return true;
}

// Functions on jsb.

bool jsc_garbageCollect(se::State& /*s*/) {
    // Having no engine is not an error here: there is nothing to collect, and the call still
    // succeeds.
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) engine->garbageCollect();
    return true;
}

// Lists the native objects that have a script object, sorted by class name, between a begin and an
// end line that both carry the total. With a lower log threshold the whole body is compiled down
// to returning true.
bool jsc_dumpNativePtrToSeObjectMap(se::State& /*s*/) {
    // Debug lines only: nothing to collect unless the threshold prints them.
    if constexpr (ks::LOG_THRESHOLD >= ks::LOG_LEVEL_DEBUG) {
        se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
        const int total = map ? static_cast<int>(map->size()) : 0;
        KS_LOG_DEBUG(">>> total: %d, Dump (native -> jsobj) map begin", total);
        // The entries are copied out of the map first because its own order says nothing to a
        // reader; sorting puts instances of one class next to each other.
        std::vector<std::pair<std::string, void*>> entries;
        if (map) {
            for (const auto& [native, object] : *map) {
                // An entry without an object or class is still listed, so the number of lines
                // matches the total. Its "<" sorts before letters, which puts such entries ahead
                // of ordinary class names.
                se::Class* cls = object ? object->getClass() : nullptr;
                entries.emplace_back(cls ? cls->getName() : std::string("<no class>"), native);
            }
        }
        // Takes an unsigned char because std::tolower is undefined for negative values, which a
        // plain char can hold for bytes above 127.
        auto lower = [](unsigned char c) { return std::tolower(c); };
        // Compares without regard to case, so "b" comes before "C" although its character code is
        // higher (98 against 67). Entries with equal names come out in no particular order.
        std::sort(entries.begin(), entries.end(), [&lower](const auto& a, const auto& b) {
            return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                                b.first.end(), [&lower](char x, char y) {
                                                    return lower(static_cast<unsigned char>(x)) <
                                                           lower(static_cast<unsigned char>(y));
                                                });
        });
        for (const auto& [name, native] : entries) KS_LOG_DEBUG("%s: %p", name.c_str(), native);
        KS_LOG_DEBUG(">>> total: %d, Dump (native -> jsobj) map end", total);
    }
    return true;
}

bool JSB_openURL(se::State& s) {
    const se::ValueVector& args = s.args();
    // Only a missing argument is refused; further arguments are ignored. The input box and cursor
    // functions are stricter and want an exact count.
    if (args.empty()) {
        JSB_GLOBAL_ARG_COUNT(0, 1);
        return false;
    }
    std::string url;
    if (!readText(args[0], &url)) {
        JSB_GLOBAL_PRECONDITION("JSB_openURL", "url is invalid!");
        return false;
    }
    ks::ISystem* system = systemInterface();
    if (system == nullptr) return false;
    system->openURL(url);
    return true;
}

bool JSB_copyTextToClipboard(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.empty()) {
        JSB_GLOBAL_ARG_COUNT(0, 1);
        return false;
    }
    std::string text;
    if (!readText(args[0], &text)) {
        JSB_GLOBAL_PRECONDITION("JSB_copyTextToClipboard", "text is invalid!");
        return false;
    }
    ks::ISystem* system = systemInterface();
    if (system == nullptr) return false;
    system->copyTextToClipboard(text);
    return true;
}

bool JSB_setPreferredFramesPerSecond(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.empty()) {
        JSB_GLOBAL_ARG_COUNT(0, 1);
        return false;
    }
    std::shared_ptr<ks::BaseApplication> application = currentApplication();
    // Without an application the engine is null too, so the one test below covers both cases. Only
    // the missing application has been reported by then.
    std::shared_ptr<ks::BaseEngine> engine = application ? application->getEngine() : nullptr;
    if (!engine) return false;
    engine->setPreferredFramesPerSecond(args[0].toInt32());
    return true;
}

bool JSB_showInputBox(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 1);
        return false;
    }
    // A local object, so options that were half filled when a later one failed are dropped and
    // never reach the input box.
    ks::InputBoxOptions options;
    if (!jsb_global_detail::readInputBoxOptions(args[0].toObject(), &options)) return false;
    ks::InputBox::show(options);
    return true;
}

bool JSB_hideInputBox(se::State& /*s*/) {
    ks::InputBox::hide();
    return true;
}

bool JSB_setCursorEnabled(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        JSB_GLOBAL_PRECONDITION("JSB_setCursorEnabled", "Invalid number of arguments");
        return false;
    }
    const se::Value& value = args[0];
    bool enabled = false;
    // Turns each script type into a flag by its own rule: 0 disables and 2 enables, "" disables
    // but "0" enables because it is not empty, and an object enables whatever it contains. Types
    // without a case, such as undefined and null, leave the flag false.
    switch (value.getType()) {
    case se::Value::Type::Number: enabled = value.toDouble() != 0; break;
    case se::Value::Type::Boolean: enabled = value.toBoolean(); break;
    case se::Value::Type::String: enabled = !value.toString().empty(); break; // truthiness
    case se::Value::Type::Object: enabled = true; break;
    case se::Value::Type::BigInt: enabled = value.toInt64() != 0; break;
    default: break;
    }
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    auto* windows = platform ? platform->getInterface<ks::ISystemWindowManager>() : nullptr;
    ks::ISystemWindow* window =
        windows ? windows->getWindow(ks::ISystemWindow::MAIN_WINDOW_ID) : nullptr;
    // One test for three cases: no platform, no window manager, or no main window.
    if (window == nullptr) {
        SE_REPORT_ERROR(SOURCE_FILE, "no system window %u", ks::ISystemWindow::MAIN_WINDOW_ID);
        return false;
    }
    window->setCursorEnabled(enabled);
    return true;
}

// Bad arguments make the call itself fail, while a missing engine or a failed generation is an
// ordinary false result that the script has to check.
bool JSB_saveByteCode(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 2) {
        JSB_GLOBAL_PRECONDITION("JSB_saveByteCode", "Invalid number of arguments");
        return false;
    }
    std::string scriptPath;
    std::string codeCachePath;
    if (!readText(args[0], &scriptPath) || !readText(args[1], &codeCachePath)) {
        JSB_GLOBAL_PRECONDITION("JSB_saveByteCode", "Error processing arguments");
        return false;
    }
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    s.rval().setBoolean(engine != nullptr && engine->generateByteCode(scriptPath, codeCachePath));
    return true;
}

// Runs when the array buffer gives up its memory. It has to use free because the bytes come from
// calloc; the other parameters are there only to match the callback type.
void freeExternalBuffer(void* contents, size_t /*byteLength*/, void* /*userData*/) {
    free(contents);
}

// Creates a zero-filled buffer whose memory lives outside the script heap. A length of 0 returns
// null rather than an empty buffer, so scripts must be ready for both.
bool jsb_createExternalArrayBuffer(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 1);
        return false;
    }
    if (args[0].isNumber()) {
        // -1 would wrap to 4 GiB and 1.5 to 1: only whole byte counts that fit are sizes.
        const double size = args[0].toDouble();
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused as well. The upper limit is the largest uint32_t, so the conversion below cannot
        // wrap for a number.
        if (!(size >= 0.0 && size <= 4294967295.0) || size != std::floor(size)) {
            JSB_GLOBAL_PRECONDITION("jsb_createExternalArrayBuffer",
                                    "size must be a whole number from 0 to 4294967295, not %g",
                                    size);
            return false;
        }
    }
    const uint32_t length = args[0].toUint32();
    if (length == 0) {
        s.rval().setNull();
        return true;
    }
    void* bytes = calloc(length, 1);
    if (bytes == nullptr) {
        SE_REPORT_ERROR(SOURCE_FILE, "cannot allocate %u bytes", length);
        return false;
    }
    se::Object* buffer =
        se::Object::createExternalArrayBufferObject(bytes, length, freeExternalBuffer);
    // No buffer object exists to call freeExternalBuffer, so the bytes are still owned here and
    // have to be freed by hand.
    if (buffer == nullptr) {
        free(bytes);
        return false;
    }
    // The result must hold the buffer before the creation reference is dropped; in the other order
    // the object could go away before the script receives it.
    s.rval().setObject(buffer);
    buffer->decRef();
    return true;
}

// Builds a new array on each read of jsb.process.argv, so a script that changes the array does not
// change the application's arguments.
bool JSB_process_get_argv(se::State& s) {
    std::shared_ptr<ks::BaseApplication> application = currentApplication();
    if (!application) return false;
    const std::vector<std::string>& arguments = application->getArguments();
    // The rooted handle keeps the array from being collected while the loop creates values, since
    // nothing else refers to it yet.
    se::RootedObjectHandle array(se::Object::createArrayObject(arguments.size()));
    if (!array) return false;
    for (uint32_t i = 0; i < arguments.size(); ++i) {
        array->setArrayElement(i, se::Value(arguments[i]));
    }
    s.rval().setObject(array.get());
    return true;
}

// Defines a function with V8's callback signature that passes the body on together with its name
// as text: JSB_exit becomes JSB_exitWrap and is passed along as "JSB_exit".
#define JSB_GLOBAL_WRAPPER(body)                                       \
    void body##Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callFunctionBody(info, body, #body);                       \
    }

JSB_GLOBAL_WRAPPER(JSBCore_platform)
JSB_GLOBAL_WRAPPER(JSBCore_os)
JSB_GLOBAL_WRAPPER(JSB_getOSVersion)
JSB_GLOBAL_WRAPPER(JSB_supportHPE)
JSB_GLOBAL_WRAPPER(JSBCore_getCurrentLanguage)
JSB_GLOBAL_WRAPPER(JSBCore_getCurrentLanguageCode)
JSB_GLOBAL_WRAPPER(JSB_core_restartVM)
JSB_GLOBAL_WRAPPER(JSB_closeWindow)
JSB_GLOBAL_WRAPPER(JSB_isObjectValid)
JSB_GLOBAL_WRAPPER(JSB_exit)
JSB_GLOBAL_WRAPPER(js_performance_now)
JSB_GLOBAL_WRAPPER(jsc_garbageCollect)
JSB_GLOBAL_WRAPPER(jsc_dumpNativePtrToSeObjectMap)
JSB_GLOBAL_WRAPPER(JSB_openURL)
JSB_GLOBAL_WRAPPER(JSB_copyTextToClipboard)
JSB_GLOBAL_WRAPPER(JSB_setPreferredFramesPerSecond)
JSB_GLOBAL_WRAPPER(JSB_showInputBox)
JSB_GLOBAL_WRAPPER(JSB_hideInputBox)
JSB_GLOBAL_WRAPPER(JSB_setCursorEnabled)
JSB_GLOBAL_WRAPPER(JSB_saveByteCode)
JSB_GLOBAL_WRAPPER(jsb_createExternalArrayBuffer)

#undef JSB_GLOBAL_WRAPPER

void JSB_process_get_argvWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    // Written out instead of using the macro because argv is installed as an accessor and goes
    // through callGetterBody.
    se::callGetterBody(info, JSB_process_get_argv, "JSB_process_get_argv");
}

// The showInputBox option table, read in this order.
enum class OptionKind { String, Number, Boolean };

// One row of the option table: which property to read, which type it must have, and how to store
// it. The same message serves for a missing required option and for a value of the wrong type.
struct InputBoxOption {
    const char* key;
    OptionKind kind;
    bool required;
    // A plain function pointer, which works because the lambdas in the table capture nothing; a
    // reader that captured something would not convert.
    void (*apply)(ks::InputBoxOptions& options, const se::Value& value);
    const char* message;
};

// INT_OPTION(maxLength) expands to a function that runs o.maxLength = v.toInt32(). The readers do
// no checks of their own and rely on hasKind having accepted the value first.
#define OPTION_READER(field, read) \
    [](ks::InputBoxOptions& o, const se::Value& v) { o.field = v.read(); }
#define TEXT_OPTION(field) OPTION_READER(field, toString)
#define INT_OPTION(field) OPTION_READER(field, toInt32)
// Unsigned matters for colours: 0xFF0000FF is 4278190335, more than an int32_t can hold.
#define UINT_OPTION(field) OPTION_READER(field, toUint32)
#define BOOL_OPTION(field) OPTION_READER(field, toBoolean)

// Row order decides which failure a script sees: with defaultValue missing and maxLength given as
// text, only the defaultValue message appears. A new option needs a row here as well as a field in
// InputBoxOptions, and its kind has to suit its reader.
const InputBoxOption INPUT_BOX_OPTIONS[] = {
    {"defaultValue", OptionKind::String, true, TEXT_OPTION(defaultValue),
     "defaultValue is invalid!"},
    {"maxLength", OptionKind::Number, true, INT_OPTION(maxLength), "maxLength is invalid!"},
    {"multiple", OptionKind::Boolean, true, BOOL_OPTION(multiple), "multiple is invalid!"},
    {"confirmHold", OptionKind::Boolean, false, BOOL_OPTION(confirmHold),
     "confirmHold is invalid!"},
    {"confirmType", OptionKind::String, false, TEXT_OPTION(confirmType), "confirmType is invalid!"},
    {"inputType", OptionKind::String, false, TEXT_OPTION(inputType), "inputType is invalid!"},
    {"originX", OptionKind::Number, false, INT_OPTION(originX), "originX is invalid!"},
    {"originY", OptionKind::Number, false, INT_OPTION(originY), "originY is invalid!"},
    {"width", OptionKind::Number, false, INT_OPTION(width), "width is invalid!"},
    {"height", OptionKind::Number, false, INT_OPTION(height), "height is invalid!"},
    {"fontSize", OptionKind::Number, false, UINT_OPTION(fontSize), "fontSize is invalid!"},
    {"fontColor", OptionKind::Number, false, UINT_OPTION(fontColor), "fontColor is invalid!"},
    {"isBold", OptionKind::Boolean, false, BOOL_OPTION(isBold), "isBold is invalid!"},
    {"isItalic", OptionKind::Boolean, false, BOOL_OPTION(isItalic), "isItalic is invalid!"},
    {"isUnderline", OptionKind::Boolean, false, BOOL_OPTION(isUnderline),
     "isUnderline is invalid!"},
    // The message keeps the spelling that games already match on.
    {"underlineColor", OptionKind::Number, false, UINT_OPTION(underlineColor),
     "underlinrColor is invalid!"},
    {"backColor", OptionKind::Number, false, UINT_OPTION(backColor), "backColor is invalid!"},
    {"backgroundColor", OptionKind::Number, false, UINT_OPTION(backgroundColor),
     "backgroundColor is invalid!"},
    {"textAlignment", OptionKind::Number, false, UINT_OPTION(textAlignment),
     "textAlignment is invalid!"},
};

#undef TEXT_OPTION
#undef INT_OPTION
#undef UINT_OPTION
#undef BOOL_OPTION
#undef OPTION_READER

// Checks the type exactly and converts nothing, so a fontSize of "20" is refused even though it
// looks like a number.
bool hasKind(const se::Value& value, OptionKind kind) {
    switch (kind) {
    case OptionKind::String: return value.isString();
    case OptionKind::Number: return value.isNumber();
    case OptionKind::Boolean: return value.isBoolean();
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new kind is not handled above.
    return false;
}

} // namespace

namespace jsb_global_detail {

bool readInputBoxOptions(se::Object* from, ks::InputBoxOptions* options) {
    *options = ks::InputBoxOptions{};
    // Set before the loop so that a fontSize from the script replaces it; other absent options
    // keep the defaults of InputBoxOptions.
    options->fontSize = 20;
    se::Value value;
    for (const InputBoxOption& option : INPUT_BOX_OPTIONS) {
        // Not an object: nothing is present, so the first required option fails.
        const bool present = from != nullptr && from->getProperty(option.key, &value);
        // Only an absent optional option is skipped. One that is present with the wrong type goes
        // on to the next test and fails the whole call, just as a required one does.
        if (!present && !option.required) continue;
        if (!present || !hasKind(value, option.kind)) {
            JSB_GLOBAL_PRECONDITION("JSB_showInputBox", "%s", option.message);
            return false;
        }
        option.apply(*options, value);
    }
    return true;
}

} // namespace jsb_global_detail

// Adds no reference for the caller; whoever wants to keep the object beyond clean-up has to take
// one.
se::Object* jsb_global_get_jsb_object() { return gJsbObject; }

// Expects a non-null global object and a running script engine, as it uses both without a test.
bool jsb_register_global_functions(se::Object* global) {
    // Comes first so that a pool is there before any script can call loadImage or saveImageData,
    // which fail without one.
    jsb_global_create_image_pool();

    se::Value jsbValue;
    // An existing jsb object is extended rather than replaced, so properties already on it
    // survive. It needs an added reference, whereas a newly created object keeps its creation
    // reference; either way exactly one is left for the hook to drop.
    if (global->getProperty("jsb", &jsbValue) && jsbValue.isObject()) {
        gJsbObject = jsbValue.toObject();
        gJsbObject->incRef();
    } else {
        gJsbObject = se::Object::createPlainObject();
        global->setProperty("jsb", se::Value(gJsbObject));
    }
    se::Object* jsb = gJsbObject;

    jsb->defineFunction("garbageCollect", jsc_garbageCollectWrap);
    jsb->defineFunction("dumpNativePtrToSeObjectMap", jsc_dumpNativePtrToSeObjectMapWrap);
    // The image functions already have V8's callback signature, so they are installed without a
    // wrapper from this file.
    jsb->defineFunction("loadImage", js_loadImage);
    jsb->defineFunction("saveImageData", js_saveImageData);
    jsb->defineFunction("openURL", JSB_openURLWrap);
    jsb->defineFunction("copyTextToClipboard", JSB_copyTextToClipboardWrap);
    jsb->defineFunction("setPreferredFramesPerSecond", JSB_setPreferredFramesPerSecondWrap);
    jsb->defineFunction("destroyImage", js_destroyImage);
    jsb->defineFunction("showInputBox", JSB_showInputBoxWrap);
    jsb->defineFunction("hideInputBox", JSB_hideInputBoxWrap);
    jsb->defineFunction("setCursorEnabled", JSB_setCursorEnabledWrap);
    jsb->defineFunction("saveByteCode", JSB_saveByteCodeWrap);
    jsb->defineFunction("createExternalArrayBuffer", jsb_createExternalArrayBufferWrap);

    // The handle keeps the new object alive until jsb refers to it; after that the property does.
    // zipUtils and performance follow the same pattern.
    se::RootedObjectHandle process(se::Object::createPlainObject());
    // There is no setter, so argv has only a getter, which runs at each read and not once at
    // registration.
    process->defineAccessorProperty("argv", JSB_process_get_argvWrap, nullptr);
    jsb->setProperty("process", se::Value(process.get()));

    se::RootedObjectHandle zipUtils(jsb_global_create_zip_utils());
    jsb->setProperty("zipUtils", se::Value(zipUtils.get()));

    global->defineFunction("__getPlatform", JSBCore_platformWrap);
    global->defineFunction("__getOS", JSBCore_osWrap);
    global->defineFunction("__getOSVersion", JSB_getOSVersionWrap);
    global->defineFunction("__supportHPE", JSB_supportHPEWrap);
    global->defineFunction("__getCurrentLanguage", JSBCore_getCurrentLanguageWrap);
    global->defineFunction("__getCurrentLanguageCode", JSBCore_getCurrentLanguageCodeWrap);
    global->defineFunction("__restartVM", JSB_core_restartVMWrap);
    global->defineFunction("__close", JSB_closeWindowWrap);
    global->defineFunction("__isObjectValid", JSB_isObjectValidWrap);
    global->defineFunction("__exit", JSB_exitWrap);

    se::RootedObjectHandle performance(se::Object::createPlainObject());
    performance->defineFunction("now", js_performance_nowWrap);
    global->setProperty("performance", se::Value(performance.get()));

    jsb_global_register_text_codecs(global);

    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Image work ends first: the pool runs what is queued and joins its threads, then the
    // callbacks and pixels it kept are let go. Only then is the release list emptied, so objects
    // added to it during that step are covered too.
    engine->addBeforeCleanupHook([] {
        jsb_global_cleanup_images();
        ks::PendingReleaseList::releaseAll();
    });
    // The second releaseAll catches what was put on the list after the first one. Setting the
    // pointer to null keeps a later caller from getting an object of the finished run and lets the
    // next registration start afresh.
    engine->addAfterCleanupHook([] {
        ks::PendingReleaseList::releaseAll();
        if (gJsbObject != nullptr) {
            gJsbObject->decRef();
            gJsbObject = nullptr;
        }
    });
    return true;
}
