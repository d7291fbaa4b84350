/*
 * Builds script classes on V8 function templates. create() makes a template and lists the class in
 * the shared state, the define calls add members to it, and install() turns it into a constructor
 * function placed on the namespace object. The isolate must be set before create(), and a parent
 * class must be installed before its children, which find it through its prototype object.
 * Clean-up has two steps: cleanup() drops the script handles at once, and a hook run later deletes
 * the classes themselves.
 */
#include "kestrel/bindings/jswrapper/v8/Class.h"

#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/jswrapper/v8/detail/Handles.h"
#include "kestrel/bindings/jswrapper/v8/detail/Utils.h"

#include <algorithm>
#include <new>
#include <vector>

namespace se {

namespace {

// Everything this unit keeps for the process, constant-initialised: ready whatever the order of
// the units. The engine sets the isolate; its clean-up empties the class list.
struct ClassState {
    // Null means there is no engine to work with: create() and install() refuse, and the
    // destructor leaves the template handle alone.
    v8::Isolate* isolate = nullptr;
    uint32_t liveClasses = 0;
    // Every class made since the last clean-up, in creation order.
    std::vector<Class*> classes;
};

constinit ClassState gState;

// Prefers the engine's own context, which needs no script to be running. The isolate's current
// context serves only when the engine is absent or reports another isolate.
v8::Local<v8::Context> currentContext() {
    ScriptEngine* engine = ScriptEngine::getInstance();
    if (engine && engine->getIsolate() == gState.isolate) return engine->getContext();
    return gState.isolate->GetCurrentContext();
}

// A null pointer gives an empty handle, which V8 takes as "no callback data".
v8::Local<v8::Value> externalData(void* data) {
    if (data == nullptr) return {};
    return v8::External::New(gState.isolate, data);
}

// Empty for a null name or when V8 cannot make the string, so callers must test the result with
// ToLocal before use.
v8::MaybeLocal<v8::String> makeName(const char* name) {
    if (name == nullptr) return {};
    return v8::String::NewFromUtf8(gState.isolate, name, v8::NewStringType::kInternalized);
}

// A member's callback data: the caller's own, else the member's script name ("Node.position"),
// which failure reports read back from the call; nothing reads it on a call that succeeds.
v8::Local<v8::Value> memberData(void* data, const std::string& className, const char* name) {
    if (data != nullptr) return externalData(data);
    v8::Local<v8::String> text;
    if (!makeName((className + "." + name).c_str()).ToLocal(&text)) return {};
    return text;
}

// The name under which the global object holds `object` as a plain data property; empty when
// it holds it under none. Reads descriptors, so no getter of the global object runs.
std::string globalNameOf(v8::Local<v8::Object> object) {
    v8::Isolate* isolate = gState.isolate;
    // Catches whatever the lookups below throw, so that building a name for a report leaves no
    // exception pending in the script.
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Object> global = context->Global();
    // A class placed directly on the global object therefore gets no prefix.
    if (object.IsEmpty() || object == global) return {};
    v8::Local<v8::Array> keys;
    v8::Local<v8::String> valueKey;
    // V8 lists only enumerable string-keyed properties here, so a namespace hidden from
    // enumeration is not found.
    if (!global->GetOwnPropertyNames(context).ToLocal(&keys) ||
        !makeName("value").ToLocal(&valueKey)) {
        return {};
    }
    for (uint32_t i = 0; i < keys->Length(); ++i) {
        v8::Local<v8::Value> key;
        v8::Local<v8::Value> descriptor;
        v8::Local<v8::Value> value;
        if (!keys->Get(context, i).ToLocal(&key) || !key->IsString() ||
            !global->GetOwnPropertyDescriptor(context, key.As<v8::Name>()).ToLocal(&descriptor) ||
            !descriptor->IsObject() ||
            !descriptor.As<v8::Object>()->Get(context, valueKey).ToLocal(&value)) {
            // One unreadable property does not end the search. Index keys arrive as numbers and
            // are skipped too.
            continue;
        }
        // An accessor's descriptor has no "value", so the lookup gives undefined and fails this
        // test. If several names hold the object, the first one listed wins.
        if (value->IsObject() && value.As<v8::Object>() == object) {
            v8::String::Utf8Value name(isolate, key);
            if (*name) return std::string(*name, static_cast<size_t>(name.length()));
        }
    }
    return {};
}

} // namespace

Class::Class() {
    ++gState.liveClasses;
    detail::constructGlobal<v8::FunctionTemplate>(_ctorTemplate);
}

uint32_t Class::getLiveCount() { return gState.liveClasses; }

Class::~Class() {
    --gState.liveClasses;
    // After clean-up the isolate is gone and the template was reset already.
    if (gState.isolate) detail::destroyGlobal<v8::FunctionTemplate>(_ctorTemplate);
}

// The class list owns the result, so callers must not delete it. Null comes back when no isolate
// is set, memory runs out or init() fails.
Class* Class::create(const std::string& className, Object* nsObject, Object* parentProto,
                     V8FunctionCallback ctor, void* data) {
    if (gState.isolate == nullptr) return nullptr;
    auto* cls = new (std::nothrow) Class();
    if (cls == nullptr) return nullptr;
    gState.classes.push_back(cls);
    if (!cls->init(className, nsObject, parentProto, ctor, data)) {
        auto& classes = gState.classes;
        classes.erase(std::remove(classes.begin(), classes.end(), cls), classes.end());
        // init() takes its references before the steps that can fail, so a half-built class still
        // has some to give back.
        cls->releaseScriptHandles();
        delete cls;
        return nullptr;
    }
    return cls;
}

// With {"Node", "UserData"} the loop runs once and moves from nsObject to its "Node" object, and
// "UserData" is then created on that. With a single name the loop does not run and nsObject itself
// gets the class. A missing or non-object step returns null before any class is made.
Class* Class::create(const std::initializer_list<const char*>& classPath, Object* nsObject,
                     Object* parentProto, V8FunctionCallback ctor, void* data) {
    if (classPath.size() == 0 || nsObject == nullptr) return nullptr;
    Value holder(nsObject);
    Object* current = nsObject;
    const char* const* names = classPath.begin();
    for (size_t i = 0; i + 1 < classPath.size(); ++i) {
        Value next;
        if (!current->getProperty(names[i], &next) || !next.isObject()) return nullptr;
        // holder keeps the object of the current step referenced while the raw pointer current is
        // in use.
        holder = std::move(next);
        current = holder.toObject();
    }
    Class* cls = create(names[classPath.size() - 1], current, parentProto, ctor, data);
    if (cls != nullptr && classPath.size() > 1) {
        for (size_t i = 0; i + 1 < classPath.size(); ++i) {
            cls->_outerPath.append(names[i]).append(".");
        }
        // For a nested class _nsObject is the enclosing class's object, so the outermost namespace
        // is kept apart for getQualifiedName(). This reference is given back in
        // releaseScriptHandles().
        cls->_rootNamespace = nsObject;
        nsObject->incRef();
    }
    return cls;
}

bool Class::init(const std::string& className, Object* nsObject, Object* parentProto,
                 V8FunctionCallback ctor, void* data) {
    _name = className;
    _nsObject = nsObject;
    if (_nsObject) _nsObject->incRef();
    _parentProto = parentProto;
    if (_parentProto) _parentProto->incRef();
    _ctor = ctor;

    v8::HandleScope scope(gState.isolate);
    // A class without a native constructor still needs a callback, since its instances must start
    // with a cleared internal field.
    v8::Local<v8::FunctionTemplate> tpl = v8::FunctionTemplate::New(
        gState.isolate, ctor ? ctor : &Class::emptyConstructorCallback, externalData(data));
    detail::asGlobal<v8::FunctionTemplate>(_ctorTemplate).Reset(gState.isolate, tpl);

    v8::Local<v8::String> jsName;
    if (!makeName(_name.c_str()).ToLocal(&jsName)) return false;
    tpl->SetClassName(jsName);
    tpl->InstanceTemplate()->SetInternalFieldCount(1); // filled by setPrivateObject
    return true;
}

// Puts the function on the prototype template, so instances share it. Like the other define calls
// it belongs before install(), because V8 does not support changing a template once a function was
// made from it.
bool Class::defineFunction(const char* name, V8FunctionCallback func, void* data) {
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::String> jsName;
    // This check also guards memberData() further down, which joins the name into a std::string
    // and cannot take null.
    if (!makeName(name).ToLocal(&jsName)) return false;
    v8::Local<v8::FunctionTemplate> tpl = v8::Local<v8::FunctionTemplate>::New(
        gState.isolate, detail::asGlobal<v8::FunctionTemplate>(_ctorTemplate));
    tpl->PrototypeTemplate()->Set(
        jsName, v8::FunctionTemplate::New(gState.isolate, func, memberData(data, _name, name)));
    return true;
}

bool Class::defineProperty(const char* name, V8FunctionCallback getter, V8FunctionCallback setter,
                           void* data) {
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::String> jsName;
    if (!makeName(name).ToLocal(&jsName)) return false;
    v8::Local<v8::FunctionTemplate> tpl = v8::Local<v8::FunctionTemplate>::New(
        gState.isolate, detail::asGlobal<v8::FunctionTemplate>(_ctorTemplate));
    v8::Local<v8::FunctionTemplate> getterTpl;
    v8::Local<v8::FunctionTemplate> setterTpl;
    v8::Local<v8::Value> named = memberData(data, _name, name);
    // Getter and setter share the same callback data. A null setter leaves its template empty,
    // which makes the property read-only to scripts.
    if (getter) getterTpl = v8::FunctionTemplate::New(gState.isolate, getter, named);
    if (setter) setterTpl = v8::FunctionTemplate::New(gState.isolate, setter, named);
    tpl->PrototypeTemplate()->SetAccessorProperty(jsName, getterTpl, setterTpl, v8::None);
    return true;
}

bool Class::defineStaticFunction(const char* name, V8FunctionCallback func, void* data) {
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::String> jsName;
    if (!makeName(name).ToLocal(&jsName)) return false;
    v8::Local<v8::FunctionTemplate> tpl = v8::Local<v8::FunctionTemplate>::New(
        gState.isolate, detail::asGlobal<v8::FunctionTemplate>(_ctorTemplate));
    // Set on the function template itself, not its prototype template, so the member sits on the
    // constructor: scripts call it on the class, not on an instance.
    tpl->Set(jsName,
             v8::FunctionTemplate::New(gState.isolate, func, memberData(data, _name, name)));
    return true;
}

bool Class::defineStaticProperty(const char* name, const Value& value, uint32_t attributes) {
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::String> jsName;
    if (!makeName(name).ToLocal(&jsName)) return false;
    // A template holds primitives only; V8 ends the process on anything else.
    if (value.isObject()) {
        SE_REPORT_E("Class %s: static property %s must not be an object\n", _name.c_str(), name);
        return false;
    }
    v8::Local<v8::Value> jsValue;
    if (!internal::seValueToV8Value(gState.isolate, value, &jsValue)) return false;
    v8::Local<v8::FunctionTemplate> tpl = v8::Local<v8::FunctionTemplate>::New(
        gState.isolate, detail::asGlobal<v8::FunctionTemplate>(_ctorTemplate));
    // The mask keeps the three attribute bits the enum defines: READ_ONLY with DONT_DELETE is 1 |
    // 4 = 5 and passes unchanged, while 9 would become 1.
    tpl->Set(jsName, jsValue, static_cast<v8::PropertyAttribute>(attributes & 7U));
    return true;
}

bool Class::defineFinalizeFunction(FinalizeFunction func) {
    _finalizeFunc = func;
    return true;
}

bool Class::install() {
    if (gState.isolate == nullptr || _nsObject == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::FunctionTemplate> tpl = v8::Local<v8::FunctionTemplate>::New(
        gState.isolate, detail::asGlobal<v8::FunctionTemplate>(_ctorTemplate));
    // Inheritance has to be set before GetFunction() below, which fixes the prototype chain of the
    // constructor it makes.
    if (Class* parent = getParentClass()) {
        tpl->Inherit(v8::Local<v8::FunctionTemplate>::New(
            gState.isolate, detail::asGlobal<v8::FunctionTemplate>(parent->_ctorTemplate)));
    }
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Function> ctor;
    if (!tpl->GetFunction(context).ToLocal(&ctor)) return false;

    v8::Local<v8::Object> nsObject = _nsObject->getHandle();
    v8::Local<v8::String> jsName;
    if (nsObject.IsEmpty() || !makeName(_name.c_str()).ToLocal(&jsName)) return false;
    // The assignment can run script code on the namespace object, such as a setter, so both an
    // exception and a refusal count as failure.
    if (!nsObject->Set(context, jsName, ctor).FromMaybe(false)) return false;

    v8::Local<v8::String> protoKey;
    v8::Local<v8::Value> proto;
    if (!makeName("prototype").ToLocal(&protoKey) ||
        !ctor->Get(context, protoKey).ToLocal(&proto)) {
        return false;
    }
    // Wrapped with this class attached, so a child that receives the object as parentProto can
    // reach the class again. It stays rooted until releaseScriptHandles(), and getProto() is null
    // before this point.
    if (_createProto && proto->IsObject()) {
        _proto = Object::createObjectFromHandle(this, proto.As<v8::Object>());
        if (_proto) _proto->root();
    }
    return true;
}

// For "UserData" nested in "Node" on a global "jsb", the parts are "Node." + "UserData", then
// "jsb." in front: "jsb.Node.UserData". Once the handles are released both namespace pointers are
// null and the class path alone is returned.
std::string Class::getQualifiedName() const {
    std::string name = _outerPath + _name;
    Object* ns = _rootNamespace ? _rootNamespace : _nsObject;
    if (gState.isolate == nullptr || ns == nullptr) return name;
    v8::HandleScope scope(gState.isolate);
    const std::string nsName = globalNameOf(ns->getHandle());
    return nsName.empty() ? name : nsName + "." + name;
}

// Only the pointer to typeName is stored, so the string must outlive the class; a literal does.
void Class::setNativeType(const char* typeName, ToParent toParent) {
    _nativeTypeName = typeName;
    _toParent = toParent;
}

Class* Class::getParentClass() const { return _parentProto ? _parentProto->getClass() : nullptr; }

// The template is empty after releaseScriptHandles(), which yields an empty handle.
v8::Local<v8::Object> Class::newInstanceHandle() {
    if (gState.isolate == nullptr) return {};
    v8::EscapableHandleScope scope(gState.isolate);
    v8::Local<v8::FunctionTemplate> tpl = v8::Local<v8::FunctionTemplate>::New(
        gState.isolate, detail::asGlobal<v8::FunctionTemplate>(_ctorTemplate));
    if (tpl.IsEmpty()) return {};
    v8::Local<v8::Function> ctor;
    if (!tpl->GetFunction(currentContext()).ToLocal(&ctor)) return {};
    v8::Local<v8::Object> instance;
    // Instantiating the instance template creates the object without running the constructor
    // callback, so no native object is made here.
    if (!tpl->InstanceTemplate()->NewInstance(currentContext()).ToLocal(&instance)) return {};
    instance->SetAlignedPointerInInternalField(0, nullptr); // wraps nothing until attached
    return scope.Escape(instance);
}

void Class::setCtorHook(Object* hook) {
    // The new hook is referenced before the old one is let go. Setting the same object again takes
    // its count from 1 to 2 and back to 1, never through 0.
    if (hook) {
        hook->incRef();
        hook->root();
    }
    Object* old = _ctorHook;
    _ctorHook = hook;
    _ctorHookLookedUp = true;
    if (old) {
        old->unroot();
        old->decRef();
    }
}

// Runs after a failed init() and again for each listed class in cleanup(). Each pointer is nulled
// once released, so a repeated call does nothing more. The name, native type and finalizer stay
// readable until the class is deleted.
void Class::releaseScriptHandles() {
    if (_nsObject) _nsObject->decRef();
    _nsObject = nullptr;
    if (_rootNamespace) _rootNamespace->decRef();
    _rootNamespace = nullptr;
    if (_proto) {
        // Unrooted before the reference is dropped, because decRef() may end the object's life.
        _proto->unroot();
        _proto->decRef();
    }
    _proto = nullptr;
    if (_parentProto) _parentProto->decRef();
    _parentProto = nullptr;
    if (_ctorHook) {
        _ctorHook->unroot();
        _ctorHook->decRef();
    }
    _ctorHook = nullptr;
    _ctorHookLookedUp = false;
    if (gState.isolate) detail::asGlobal<v8::FunctionTemplate>(_ctorTemplate).Reset();
}

void Class::setIsolate(v8::Isolate* isolate) { gState.isolate = isolate; }

void Class::cleanup() {
    for (Class* cls : gState.classes) cls->releaseScriptHandles();
    // Bindings may still read their class pointers until the end of clean-up.
    if (ScriptEngine* engine = ScriptEngine::getInstance()) {
        engine->addAfterCleanupHook([] {
            auto& classes = gState.classes;
            std::vector<Class*> doomed;
            // Swapping empties the shared list before the first delete, so it never holds a
            // pointer to a deleted class.
            doomed.swap(classes);
            for (Class* cls : doomed) delete cls;
        });
    }
}

void Class::emptyConstructorCallback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    // Nothing to construct, but the new instance must read as wrapping nothing, not as the
    // stray value V8 leaves in a fresh internal field.
    v8::Local<v8::Object> self = info.This();
    // A plain call without new has some other object as its receiver, which must not be written
    // to. The count check matters because V8 treats an internal field index out of range as a
    // fatal error.
    if (info.IsConstructCall() && self->InternalFieldCount() == 1) {
        self->SetAlignedPointerInInternalField(0, nullptr);
    }
}

} // namespace se
