#include "kestrel/bindings/manual/JavaScriptObjCBridge.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/JsbBridge.h"
#include "kestrel/foundation/Log.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/objc-runtime/NSLog.h"
#include "platform-shims/objc-runtime/Runtime.h"

#include <memory>

namespace {

// Constant-initialised. The classes are set again by each start's registration; the current
// channel (the newest script bridge, until it resigns) is the channel's listener.
struct BridgeState {
    se::Class* javaScriptObjCBridgeClass = nullptr;
    se::Class* scriptNativeBridgeClass = nullptr;
};

constinit BridgeState gState;

// The binding-error report: the position line, then the message.
#define KS_BRIDGE_REPORT_ERROR(...) JSB_REPORT_AT(__FILE__, __FUNCTION__, __VA_ARGS__)

// A name or message text from a script value: strings as they are, numbers as their text,
// undefined and null as the empty string; anything else is refused.
bool textFromValue(const se::Value& value, std::string* out) {
    switch (value.getType()) {
    case se::Value::Type::String: *out = value.toString(); return true;
    case se::Value::Type::Number: *out = value.toStringOfAnyType(); return true;
    case se::Value::Type::Undefined:
    case se::Value::Type::Null: out->clear(); return true;
    default: return false;
    }
}

using Code = JavaScriptObjCBridge::ErrorCode;

Code unsupportedArgument(const std::string& type) {
    objc::NSLog("Unsupported argument type: %s", type.c_str());
    return Code::TYPE_NOT_SUPPORTED;
}

Code setNumberArgument(objc::Invocation& invocation, size_t index, const std::string& type,
                       const se::Value& value) {
    if (type.size() == 1) {
        switch (type[0]) {
        case 'i': invocation.setArgument<int32_t>(index, value.toInt32()); return Code::SUCCESS;
        case 'I': invocation.setArgument<uint32_t>(index, value.toUint32()); return Code::SUCCESS;
        case 's': invocation.setArgument<int16_t>(index, value.toInt16()); return Code::SUCCESS;
        // Truncated toward zero; out-of-range numbers saturate instead of being undefined.
        case 'q': invocation.setArgument<int64_t>(index, value.toInt64()); return Code::SUCCESS;
        case 'Q': invocation.setArgument<uint64_t>(index, value.toUint64()); return Code::SUCCESS;
        default: break;
        }
    }
    if (type == "S") {
        invocation.setArgument<uint16_t>(index, value.toUint16());
    } else if (type == "f") {
        invocation.setArgument<float>(index, value.toFloat());
    } else if (type == "d") {
        invocation.setArgument<double>(index, value.toDouble());
    } else if (type == "c") {
        invocation.setArgument<int8_t>(index, value.toInt8());
    } else if (type == "C") {
        invocation.setArgument<uint8_t>(index, value.toUint8());
    } else if (type == "@") {
        invocation.setArgument<objc::id>(index, ns::Number::numberWithDouble(value.toDouble()));
    } else {
        return unsupportedArgument(type);
    }
    return Code::SUCCESS;
}

Code setArgument(objc::Invocation& invocation, size_t index, const se::Value& value) {
    const std::string type = invocation.methodSignature().getArgumentTypeAtIndex(index);
    switch (value.getType()) {
    case se::Value::Type::String:
        // A string goes only where the method takes an object: anywhere else its address
        // would be read as a number.
        if (type.empty() || type[0] != '@') return unsupportedArgument(type);
        invocation.setArgument<objc::id>(index, ns::String::stringWithUTF8String(value.toString()));
        return Code::SUCCESS;
    case se::Value::Type::Number: return setNumberArgument(invocation, index, type, value);
    case se::Value::Type::Boolean:
        if (type != "B") return unsupportedArgument(type);
        invocation.setArgument<bool>(index, value.toBoolean());
        return Code::SUCCESS;
    case se::Value::Type::Undefined:
    case se::Value::Type::Null: return Code::SUCCESS; // stays zero (nil)
    default:
        objc::NSLog("Unsupported argument type, se::Value::Type: %d",
                    static_cast<int>(value.getType()));
        return Code::TYPE_NOT_SUPPORTED;
    }
}

void objectToValue(const objc::id& object, se::Value& ret) {
    if (object == nullptr) {
        ret.setUndefined();
        return;
    }
    if (auto number = ns::objectAs<ns::Number>(object)) {
        const std::string type = number->objCType();
        if (type == "B") {
            ret.setBoolean(number->boolValue());
        } else if (type == "i" || type == "q" || type == "s" || type == "I" || type == "Q" ||
                   type == "S" || type == "f" || type == "d" || type == "c" || type == "C") {
            ret.setDouble(number->doubleValue());
        } else {
            KS_LOG_ERROR_POS("Unknown number type: %s", type.c_str());
            ret.setUndefined();
        }
        return;
    }
    if (auto string = ns::objectAs<ns::String>(object)) {
        ret.setString(string->UTF8String());
        return;
    }
    if (object->kind() == ns::Object::Kind::DICTIONARY) {
        KS_LOG_ERROR_POS("JavaScriptObjCBridge doesn't support to bind NSDictionary!");
        ret.setUndefined();
        return;
    }
    ret.setString(object->description());
}

// Reads the scalar return value by its encoding; false for an encoding the bridge does not
// convert.
bool scalarReturnToValue(const objc::Invocation& invocation, const std::string& type,
                         se::Value& ret) {
    if (type == "B") {
        ret.setBoolean(invocation.getReturnValue<bool>());
    } else if (type == "i") {
        ret.setInt32(invocation.getReturnValue<int32_t>());
    } else if (type == "s") {
        ret.setInt16(invocation.getReturnValue<int16_t>());
    } else if (type == "c") {
        ret.setInt8(invocation.getReturnValue<int8_t>());
    } else if (type == "I") {
        ret.setUint32(invocation.getReturnValue<uint32_t>());
    } else if (type == "S") {
        ret.setUint16(invocation.getReturnValue<uint16_t>());
    } else if (type == "C") {
        ret.setUint8(invocation.getReturnValue<uint8_t>());
    } else if (type == "f") {
        ret.setFloat(invocation.getReturnValue<float>());
    } else if (type == "d") {
        ret.setDouble(invocation.getReturnValue<double>());
    } else if (type == "q") {
        ret.setDouble(static_cast<double>(invocation.getReturnValue<int64_t>()));
    } else if (type == "Q") {
        ret.setDouble(static_cast<double>(invocation.getReturnValue<uint64_t>()));
    } else {
        return false;
    }
    return true;
}

} // namespace

// --- JavaScriptObjCBridge ---------------------------------------------------------------------

bool JavaScriptObjCBridge::invokeStaticMethod(CallInfo& info, const se::ValueVector& args,
                                              se::Value& ret) {
    auto className = ns::String::stringWithUTF8String(info.className);
    auto methodName = ns::String::stringWithUTF8String(info.methodName);
    if (className == nullptr || methodName == nullptr) {
        info.errorCode = INVALID_PARAMETERS;
        return false;
    }
    objc::Class* cls = objc::classFromString(className->UTF8String());
    if (cls == nullptr) {
        info.errorCode = CLASS_NOT_FOUND;
        return false;
    }
    objc::SEL selector = objc::selectorFromString(methodName->UTF8String());
    if (selector == nullptr) {
        info.errorCode = METHOD_NOT_FOUND;
        return false;
    }
    std::shared_ptr<objc::MethodSignature> signature =
        cls->classMethodSignatureForSelector(selector);
    if (signature == nullptr) {
        objc::NSLog("%s.%s method isn't found!", className->UTF8String().c_str(),
                    methodName->UTF8String().c_str());
        info.errorCode = METHOD_NOT_FOUND;
        return false;
    }
    // Both counts include two leading entries: receiver and selector, class and method name.
    if (signature->numberOfArguments() != args.size()) {
        info.errorCode = INVALID_PARAMETERS;
        return false;
    }

    std::shared_ptr<objc::Invocation> invocation =
        objc::Invocation::invocationWithMethodSignature(signature);
    invocation->setTarget(cls);
    invocation->setSelector(selector);
    for (size_t i = 2; i < args.size(); ++i) {
        const Code code = setArgument(*invocation, i, args[i]);
        if (code != SUCCESS) {
            info.errorCode = code;
            return false;
        }
    }

    const size_t returnLength = signature->methodReturnLength();
    const std::string returnType = signature->methodReturnType();
    if (!invocation->invoke()) {
        info.errorCode = METHOD_NOT_FOUND;
        return false;
    }
    if (returnLength == 0) return true;
    if (returnType == "@") {
        objectToValue(invocation->getReturnValue<objc::id>(), ret);
        return true;
    }
    if (!scalarReturnToValue(*invocation, returnType, ret)) {
        objc::NSLog("not support return type = %s", returnType.c_str());
        info.errorCode = TYPE_NOT_SUPPORTED;
        return false;
    }
    return true;
}

// --- ScriptNativeBridge -----------------------------------------------------------------------

ScriptNativeBridge::ScriptNativeBridge() = default;

ScriptNativeBridge::~ScriptNativeBridge() { resignCurrent(); }

// Only script bridges listen on the channel, so the listener is one.
ScriptNativeBridge* ScriptNativeBridge::current() {
    return static_cast<ScriptNativeBridge*>(bridge_channel::listener());
}

void ScriptNativeBridge::resignCurrent() { bridge_channel::stopListening(this); }

void ScriptNativeBridge::sendToPlatform(const std::string& name, const std::string& arg) {
    // Without a receiver the message is dropped; the script is not told.
    JsbBridge::sharedInstance()->callByScript(name, arg);
}

void ScriptNativeBridge::dispatchToScript(const std::string& name, const std::string& arg) {
    bridge_channel::dispatchToScript(name, arg);
}

void ScriptNativeBridge::receiveFromPlatform(const std::string& name, const std::string& arg) {
    if (!_nativeCallback) return;
    // A copy: the script may assign onNative again while it runs.
    const NativeCallback callback = _nativeCallback;
    callback(name, arg);
}

// --- Script bindings --------------------------------------------------------------------------

namespace {

bool JavaScriptObjCBridge_constructor(se::State& s) {
    s.thisObject()->setPrivateObject(new se::SharedPtrPrivateObject<JavaScriptObjCBridge>(
        std::make_shared<JavaScriptObjCBridge>()));
    return true;
}

bool JavaScriptObjCBridge_finalize(se::State& /*s*/) { return true; }

bool JavaScriptObjCBridge_callStaticMethod(se::State& s) {
    const se::ValueVector& args = s.args();
    const int argc = static_cast<int>(args.size());
    if (argc < 2) {
        SE_REPORT_ERROR(__FILE__, "wrong number of arguments: %d, was expecting >=2", argc);
        return false;
    }
    JavaScriptObjCBridge::CallInfo info;
    if (!textFromValue(args[0], &info.className)) {
        KS_BRIDGE_REPORT_ERROR("Converting class name failed!");
        return false;
    }
    if (!textFromValue(args[1], &info.methodName)) {
        KS_BRIDGE_REPORT_ERROR("Converting method name failed!");
        return false;
    }
    if (!JavaScriptObjCBridge::invokeStaticMethod(info, args, s.rval())) {
        s.rval().setUndefined();
        SE_REPORT_ERROR(__FILE__, "call (%s.%s) failed, result code: %d", info.className.c_str(),
                        info.methodName.c_str(), info.errorCode);
        return false;
    }
    return true;
}

bool ScriptNativeBridge_constructor(se::State& s) {
    auto bridge = std::make_shared<ScriptNativeBridge>();
    bridge_channel::listen(bridge.get());
    s.thisObject()->setPrivateObject(new se::SharedPtrPrivateObject<ScriptNativeBridge>(bridge));
    return true;
}

bool ScriptNativeBridge_finalize(se::State& s) {
    auto* bridge = static_cast<ScriptNativeBridge*>(s.thisObject()->getPrivateData());
    // Only the current channel is forgotten: a newer one keeps receiving.
    if (bridge != nullptr) bridge->resignCurrent();
    return true;
}

bool ScriptNativeBridge_sendToNative(se::State& s) {
    const se::ValueVector& args = s.args();
    const int argc = static_cast<int>(args.size());
    if (argc < 1 || argc >= 3) {
        SE_REPORT_ERROR(__FILE__,
                        "wrong number of arguments: %d, was expecting at least %d and less than %d",
                        argc, 1, 3);
        return false;
    }
    std::string name;
    std::string arg;
    if (!textFromValue(args[0], &name)) {
        KS_BRIDGE_REPORT_ERROR("Converting first argument failed!");
        return false;
    }
    if (argc == 2 && !textFromValue(args[1], &arg)) {
        KS_BRIDGE_REPORT_ERROR("Converting second argument failed!");
        return false;
    }
    ScriptNativeBridge::sendToPlatform(name, arg);
    return true;
}

bool ScriptNativeBridge_getCallback(se::State& s) {
    auto* bridge =
        s.thisObject() ? s.thisObject()->getTypedPrivateData<ScriptNativeBridge>() : nullptr;
    if (bridge == nullptr) return false;
    s.rval() = bridge->getScriptCallback();
    return true;
}

bool ScriptNativeBridge_setCallback(se::State& s) {
    se::Object* self = s.thisObject();
    auto* bridge = self ? self->getTypedPrivateData<ScriptNativeBridge>() : nullptr;
    if (bridge == nullptr || s.args().empty()) return false;
    const se::Value& value = s.args()[0];
    bridge->setScriptCallback(value);
    // Only a function is tied and called; any other value leaves no native callback.
    if (!value.isObject() || !value.toObject()->isFunction()) {
        bridge->setNativeCallback(nullptr);
        return true;
    }
    self->registerNativeRef(value.toObject());
    bridge->setNativeCallback([function = value](const std::string& name, const std::string& arg) {
        se::HandleScopeGuard scope;
        se::ValueVector args;
        args.emplace_back(name);
        if (!arg.empty()) args.emplace_back(arg);
        function.toObject()->call(args, nullptr);
    });
    return true;
}

void JavaScriptObjCBridge_finalizeRegistry(se::Object* object) {
    se::callFinalizerBody(object, JavaScriptObjCBridge_finalize, "JavaScriptObjCBridge_finalize");
}
void JavaScriptObjCBridge_constructorRegistry(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, JavaScriptObjCBridge_constructor,
                            JavaScriptObjCBridge_finalizeRegistry, gState.javaScriptObjCBridgeClass,
                            "JavaScriptObjCBridge_constructor");
}
void JavaScriptObjCBridge_callStaticMethodRegistry(
    const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, JavaScriptObjCBridge_callStaticMethod,
                         "JavaScriptObjCBridge_callStaticMethod");
}
void ScriptNativeBridge_finalizeRegistry(se::Object* object) {
    se::callFinalizerBody(object, ScriptNativeBridge_finalize, "ScriptNativeBridge_finalize");
}
void ScriptNativeBridge_constructorRegistry(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, ScriptNativeBridge_constructor,
                            ScriptNativeBridge_finalizeRegistry, gState.scriptNativeBridgeClass,
                            "ScriptNativeBridge_constructor");
}
void ScriptNativeBridge_sendToNativeRegistry(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, ScriptNativeBridge_sendToNative, "ScriptNativeBridge_sendToNative");
}
void ScriptNativeBridge_getCallbackRegistry(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callGetterBody(info, ScriptNativeBridge_getCallback, "ScriptNativeBridge_getCallback");
}
void ScriptNativeBridge_setCallbackRegistry(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callSetterBody(info, ScriptNativeBridge_setCallback, "ScriptNativeBridge_setCallback");
}

} // namespace

bool register_javascript_objc_bridge(se::Object* obj) {
    se::Class* cls = se::Class::create("JavaScriptObjCBridge", obj, nullptr,
                                       JavaScriptObjCBridge_constructorRegistry);
    if (cls == nullptr) return false;
    cls->defineFunction("callStaticMethod", JavaScriptObjCBridge_callStaticMethodRegistry);
    cls->defineFinalizeFunction(JavaScriptObjCBridge_finalizeRegistry);
    cls->install();
    gState.javaScriptObjCBridgeClass = cls;
    se::ScriptEngine::getInstance()->clearException();
    return true;
}

bool register_script_native_bridge(se::Object* obj) {
    se::Class* cls = se::Class::create("ScriptNativeBridge", obj, nullptr,
                                       ScriptNativeBridge_constructorRegistry);
    if (cls == nullptr) return false;
    cls->defineFunction("sendToNative", ScriptNativeBridge_sendToNativeRegistry);
    cls->defineProperty("onNative", ScriptNativeBridge_getCallbackRegistry,
                        ScriptNativeBridge_setCallbackRegistry);
    cls->defineFinalizeFunction(ScriptNativeBridge_finalizeRegistry);
    cls->install();
    gState.scriptNativeBridgeClass = cls;
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
