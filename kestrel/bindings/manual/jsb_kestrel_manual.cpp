#include "kestrel/bindings/manual/jsb_kestrel_manual.h"

#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/JSPlistDelegator.h"
#include "kestrel/bindings/manual/detail/KestrelManual.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/apple/SAXParser.h"
#include "kestrel/platform/canvas/ICanvasRenderingContext2D.h"
#include "kestrel/platform/interfaces/modules/Device.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_kestrel_manual.cpp";

// Script values this unit keeps between calls; released by the clean-up hooks.
struct ManualState {
    se::Object* motion{nullptr}; // the array "getDeviceMotionValue" fills in place
};
ManualState& state() {
    static ManualState s;
    return s;
}

bool invalidNative(const char* name) {
    JSB_REPORT_AT(SOURCE_FILE, name, "Invalid Native Object");
    return false;
}

// ---- "underlyingData": the native bytes of a math value, shared, not copied

template <typename T>
bool underlyingData(se::State& s) {
    auto* self = kit::self<T>(s);
    if (self == nullptr) return false;
    // The buffer aliases the value's memory: it keeps the value's script object (and so the
    // value) alive, and is detached when that object is cut off from a value that moves (a
    // spline's knot when the knot list grows).
    se::Object* buffer = se::createNativeMemoryView(s.thisObject(), self, sizeof(T));
    if (buffer == nullptr) return false;
    s.rval().setObject(buffer);
    buffer->decRef();
    return true;
}

static_assert(sizeof(ks::Vec2) == 8 && sizeof(ks::Vec3) == 12 && sizeof(ks::Vec4) == 16);
static_assert(sizeof(ks::Mat3) == 36 && sizeof(ks::Mat4) == 64 && sizeof(ks::Quaternion) == 16);
static_assert(sizeof(ks::Color) == 4);

KIT_FUNCTION_ENTRY(vec2DataEntry, underlyingData<ks::Vec2>, "js_ks_Vec2_underlyingData")
KIT_FUNCTION_ENTRY(vec3DataEntry, underlyingData<ks::Vec3>, "js_ks_Vec3_underlyingData")
KIT_FUNCTION_ENTRY(vec4DataEntry, underlyingData<ks::Vec4>, "js_ks_Vec4_underlyingData")
KIT_FUNCTION_ENTRY(mat3DataEntry, underlyingData<ks::Mat3>, "js_ks_Mat3_underlyingData")
KIT_FUNCTION_ENTRY(mat4DataEntry, underlyingData<ks::Mat4>, "js_ks_Mat4_underlyingData")
KIT_FUNCTION_ENTRY(quatDataEntry, underlyingData<ks::Quaternion>, "js_ks_Quaternion_underlyingData")

// ---- Color "_data": a copy of the four channels; set from any 4-byte typed array

bool js_engine_Color_get_data(se::State& s) {
    constexpr const char* NAME = "js_engine_Color_get_data";
    auto* self = kit::self<ks::Color>(s);
    if (self == nullptr) return invalidNative(NAME);
    se::Object* array =
        se::Object::createTypedArray(se::Object::TypedArrayType::UINT8_CLAMPED, self, 4);
    if (array == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Can not create Uint8ClampedTypedArray");
        return false;
    }
    s.rval().setObject(array);
    array->decRef();
    return true;
}

bool js_engine_Color_set_data(se::State& s) {
    constexpr const char* NAME = "js_engine_Color_set_data";
    auto* self = kit::self<ks::Color>(s);
    if (self == nullptr) return invalidNative(NAME);
    se::Object* array = s.args()[0].toObject();
    if (array == nullptr || !array->isTypedArray()) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "It is not a TypeArray");
        return false;
    }
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!array->getTypedArrayData(&bytes, &length) || length != 4) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid TypedArray size");
        return false;
    }
    std::memcpy(self, bytes, 4);
    return true;
}

KIT_GETTER_ENTRY(colorDataGetEntry, js_engine_Color_get_data, "js_engine_Color_get_data")
KIT_SETTER_ENTRY(colorDataSetEntry, js_engine_Color_set_data, "js_engine_Color_set_data")

// ---- Device.getDeviceMotionValue(): one array, overwritten in place

bool JSB_getDeviceMotionValue(se::State& s) {
    ManualState& st = state();
    if (st.motion == nullptr) {
        st.motion = se::Object::createArrayObject(9);
        if (st.motion == nullptr) return false;
        st.motion->root();
    }
    const auto& v = ks::Device::getDeviceMotionValue();
    const float values[] = {v.accelerationX,
                            v.accelerationY,
                            v.accelerationZ,
                            v.accelerationIncludingGravityX,
                            v.accelerationIncludingGravityY,
                            v.accelerationIncludingGravityZ,
                            v.rotationRateAlpha,
                            v.rotationRateBeta,
                            v.rotationRateGamma};
    for (uint32_t i = 0; i < 9; ++i) st.motion->setArrayElement(i, se::Value(values[i]));
    s.rval().setObject(st.motion);
    return true;
}
KIT_FUNCTION_ENTRY(motionEntry, JSB_getDeviceMotionValue, "JSB_getDeviceMotionValue")

// ---- ISystemWindowManager.getInstance(): the platform's manager, never owned by the script

bool js_ks_ISystemWindowManager_getInstance_static(se::State& s) {
    constexpr const char* NAME = "js_ks_ISystemWindowManager_getInstance_static";
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    ks::ISystemWindowManager* manager =
        platform ? platform->getInterface<ks::ISystemWindowManager>() : nullptr;
    if (!kit::pointerToScript(manager, &s.rval())) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "js_ks_ISystemWindowManager_getInstance Failed");
        return false;
    }
    return true;
}
KIT_FUNCTION_ENTRY(windowManagerEntry, js_ks_ISystemWindowManager_getInstance_static,
                   "js_ks_ISystemWindowManager_getInstance_static")

// ---- jsb.onError(function): the script's error callback for this engine run

bool js_se_setExceptionCallback(se::State& s) {
    const se::ValueVector& args = s.args();
    se::Object* function = args.size() == 1 ? args[0].toObject() : nullptr;
    if (function == nullptr || !function->isFunction()) {
        SE_REPORT_ERROR(SOURCE_FILE, "expect 1 arguments of Function type, %d provided",
                        static_cast<int>(args.size()));
        return false;
    }
    function->incRef();
    // Tied to `this` when the scripts can keep such ties; otherwise rooted for the run.
    se::Object* self = s.thisObject();
    const bool rooted = self == nullptr || !self->registerNativeRef(function);
    if (rooted) function->root();
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->setJSExceptionCallback(
        [function](const char* location, const char* message, const char* stack) {
            se::HandleScopeGuard scope;
            se::ValueVector callArgs;
            for (const char* text : {location, message, stack}) {
                if (text != nullptr) {
                    callArgs.emplace_back(text);
                } else {
                    callArgs.emplace_back(se::Value::NullValue);
                }
            }
            function->call(callArgs, nullptr);
        });
    // The callback calls this run's function: both go when the run ends, so a restarted engine
    // never calls into the old one.
    engine->addBeforeCleanupHook([function, rooted] {
        se::ScriptEngine::getInstance()->setJSExceptionCallback(nullptr);
        if (rooted) function->unroot();
        function->decRef();
    });
    return true;
}
KIT_FUNCTION_ENTRY(onErrorEntry, js_se_setExceptionCallback, "js_se_setExceptionCallback")

// ---- PlistParser.getInstance() and parse(xml)

bool js_PlistParser_getInstance(se::State& s) {
    JSPlistDelegator* delegate = JSPlistDelegator::shared();
    if (delegate == nullptr) {
        s.rval().setNull();
        return true;
    }
    if (!kit::pointerToScript(&delegate->parser, &s.rval())) return true;
    if (se::Object* object = s.rval().toObject()) object->root();
    return true;
}
KIT_FUNCTION_ENTRY(plistInstanceEntry, js_PlistParser_getInstance, "js_PlistParser_getInstance")

bool js_PlistParser_parse(se::State& s) {
    constexpr const char* NAME = "js_PlistParser_parse";
    const size_t argc = s.args().size();
    if (argc != 1) {
        SE_REPORT_ERROR(SOURCE_FILE,
                        "js_PlistParser_parse : wrong number of arguments: %d, was expecting %d",
                        static_cast<int>(argc), 1);
        return false;
    }
    std::string xml;
    if (!sevalue_to_native(s.args()[0], &xml)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    JSPlistDelegator* delegate = JSPlistDelegator::shared();
    if (delegate == nullptr) {
        s.rval().setNull();
        return true;
    }
    std::string json = delegate->convertToJson(xml.data(), xml.size());
    for (char& c : json) {
        if (c == '\n') c = ' ';
    }
    se::Object* object = se::Object::createJSONObject(std::move(json));
    if (object == nullptr) {
        s.rval().setNull();
        return true;
    }
    s.rval().setObject(object);
    object->decRef();
    return true;
}
KIT_FUNCTION_ENTRY(plistParseEntry, js_PlistParser_parse, "js_PlistParser_parse")

// The kept prototype of the generated class of T; null when the module did not register it.
template <typename T>
se::Object* protoOf() {
    se::Class* cls = se::ClassTypeRegistry::find<T>();
    return cls ? cls->getProto() : nullptr;
}

// A class constructor from the kept "jsb" object.
se::Object* classOn(se::Object* jsb, const char* name, se::Value* holder) {
    if (jsb == nullptr || !jsb->getProperty(name, holder) || !holder->isObject()) return nullptr;
    return holder->toObject();
}

bool defineOn(se::Object* target, const char* name, se::V8FunctionCallback entry) {
    if (target == nullptr) {
        SE_REPORT_LINE("jsb_kestrel_manual: no object to define %s on", name);
        return false;
    }
    return target->defineFunction(name, entry);
}

} // namespace

bool register_all_kestrel_manual(se::Object* global) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();

    // 1. Views of the math values.
    defineOn(protoOf<ks::Vec2>(), "underlyingData", vec2DataEntry);
    defineOn(protoOf<ks::Vec3>(), "underlyingData", vec3DataEntry);
    defineOn(protoOf<ks::Vec4>(), "underlyingData", vec4DataEntry);
    defineOn(protoOf<ks::Mat3>(), "underlyingData", mat3DataEntry);
    defineOn(protoOf<ks::Mat4>(), "underlyingData", mat4DataEntry);
    defineOn(protoOf<ks::Quaternion>(), "underlyingData", quatDataEntry);

    // 2. The property-list parser.
    se::Value jsb;
    global->getProperty("jsb", &jsb);
    se::Value plistClass;
    defineOn(classOn(jsb.toObject(), "PlistParser", &plistClass), "getInstance",
             plistInstanceEntry);
    defineOn(protoOf<ks::SAXParser>(), "parse", plistParseEntry);
    engine->clearException();

    // 3. Local storage.
    register_sys_localStorage(global);

    // 4. Device motion.
    se::Value deviceClass;
    defineOn(classOn(jsb.toObject(), "Device", &deviceClass), "getDeviceMotionValue", motionEntry);
    engine->addBeforeCleanupHook([] {
        ManualState& st = state();
        if (st.motion != nullptr) {
            st.motion->unroot();
            st.motion->decRef();
            st.motion = nullptr;
        }
    });
    engine->clearException();

    // 5. Canvas extras.
    if (se::Object* canvas = protoOf<ks::ICanvasRenderingContext2D>()) {
        register_kestrel_canvas_extras(canvas);
    }
    engine->clearException();

    // 6. File reads and listing; Color "_data".
    if (se::Object* files = protoOf<ks::FileUtils>()) register_kestrel_file_reads(files);
    if (se::Object* color = protoOf<ks::Color>()) {
        color->defineAccessorProperty("_data", colorDataGetEntry, colorDataSetEntry);
    }
    engine->clearException();

    // 7. The error hook.
    se::Value ns;
    if (jsb_get_or_create_namespace(global, "jsb", &ns)) {
        ns.toObject()->defineFunction("onError", onErrorEntry);
    }

    // 8. The system-window manager.
    if (se::Object* proto = protoOf<ks::ISystemWindowManager>()) {
        se::Value constructor;
        if (proto->getProperty("constructor", &constructor) && constructor.isObject()) {
            constructor.toObject()->defineFunction("getInstance", windowManagerEntry);
        }
    }
    return true;
}
