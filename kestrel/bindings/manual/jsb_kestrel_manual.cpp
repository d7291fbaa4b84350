#include "kestrel/bindings/manual/jsb_kestrel_manual.h"

#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/JSPlistDelegator.h"
#include "kestrel/bindings/manual/detail/KestrelManual.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/apple/SAXParser.h"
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

// "underlyingData": the native bytes of a math value, shared, not copied.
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

} // namespace

// The hand-written engine-core members that the rows of jsb_kestrel_auto.toml name; the
// generated register_all_kestrel_manual installs them.
namespace kestrel_manual {

// script: jsb.Vec2.underlyingData() -> ArrayBuffer -- the vector's own 8 bytes, not a copy
bool js_ks_Vec2_underlyingData(se::State& s) { return underlyingData<ks::Vec2>(s); }
// script: jsb.Vec3.underlyingData() -> ArrayBuffer -- the vector's own 12 bytes, not a copy
bool js_ks_Vec3_underlyingData(se::State& s) { return underlyingData<ks::Vec3>(s); }
// script: jsb.Vec4.underlyingData() -> ArrayBuffer -- the vector's own 16 bytes, not a copy
bool js_ks_Vec4_underlyingData(se::State& s) { return underlyingData<ks::Vec4>(s); }
// script: jsb.Mat3.underlyingData() -> ArrayBuffer -- the matrix's own 36 bytes, not a copy
bool js_ks_Mat3_underlyingData(se::State& s) { return underlyingData<ks::Mat3>(s); }
// script: jsb.Mat4.underlyingData() -> ArrayBuffer -- the matrix's own 64 bytes, not a copy
bool js_ks_Mat4_underlyingData(se::State& s) { return underlyingData<ks::Mat4>(s); }
// script: jsb.Quat.underlyingData() -> ArrayBuffer -- the quaternion's own 16 bytes, not a copy
bool js_ks_Quaternion_underlyingData(se::State& s) { return underlyingData<ks::Quaternion>(s); }

// Color "_data": a copy of the four channels; set from any 4-byte typed array.
// script: jsb.Color._data: Uint8ClampedArray -- read: a copy of r, g, b, a; written: from a
// typed array of 4 bytes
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

// script: jsb.Device.getDeviceMotionValue() -> array -- the same array of nine numbers each
// call, overwritten in place: acceleration x, y, z, with gravity x, y, z, rotation rate alpha,
// beta, gamma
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

// The platform's manager, never owned by the script.
// script: jsb.ISystemWindowManager.getInstance() -> jsb.ISystemWindowManager or null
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

// The script's error callback for this engine run.
// script: jsb.onError(callback: function) -- called with (location, message, stack), each a
// string or null, for every uncaught script error of this run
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

// script: jsb.PlistParser.getInstance() -> jsb.PlistParser or null -- the one shared parser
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

// script: jsb.PlistParser.parse(xml: string) -> object or null -- the property list as script
// values; needs no parser behind `this`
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

// Run first by register_all_kestrel_manual (generated from the table): local storage, which is
// a namespace of its own, and what this run's hand-written members keep until clean-up.
bool setUp(se::Object* global) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    register_sys_localStorage(global);
    engine->addBeforeCleanupHook([] {
        ManualState& st = state();
        if (st.motion != nullptr) {
            st.motion->unroot();
            st.motion->decRef();
            st.motion = nullptr;
        }
    });
    forgetFileReadsAtCleanup();
    engine->clearException();
    return true;
}

} // namespace kestrel_manual
