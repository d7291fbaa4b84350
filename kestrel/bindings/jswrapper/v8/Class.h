#pragma once

#include "kestrel/bindings/jswrapper/v8/HandleSlots.h"
#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace se {

class Object;
class Value;

// A native class as scripts see it. Created by register functions at every script-engine start,
// deleted at the end of its clean-up. Script thread only.
class Class final {
public:
    using FinalizeFunction = void (*)(Object* object);

    // V8 property attributes for defineStaticProperty.
    enum PropertyAttribute : uint32_t {
        NONE = 0,
        READ_ONLY = 1,
        DONT_ENUM = 2,
        DONT_DELETE = 4,
    };

    static Class* create(const std::string& className, Object* nsObject, Object* parentProto,
                         V8FunctionCallback ctor, void* data = nullptr);
    // Every name but the last is a property path from nsObject to the object that gets the class.
    static Class* create(const std::initializer_list<const char*>& classPath, Object* nsObject,
                         Object* parentProto, V8FunctionCallback ctor, void* data = nullptr);

    bool defineFunction(const char* name, V8FunctionCallback func, void* data = nullptr);
    bool defineProperty(const char* name, V8FunctionCallback getter, V8FunctionCallback setter,
                        void* data = nullptr);
    bool defineStaticFunction(const char* name, V8FunctionCallback func, void* data = nullptr);
    bool defineStaticProperty(const char* name, const Value& value, uint32_t attributes);
    bool defineFinalizeFunction(FinalizeFunction func);
    bool install();

    const std::string& getName() const { return _name; }
    // The name a script writes for the class, with the global namespace holding it and the
    // classes it is nested in: "gfx.Device", "jsb.Node.UserData" (just the class path when the
    // namespace is not found on the global object). Looks the namespace up each call: for
    // failure reports, not for hot paths.
    std::string getQualifiedName() const;
    Object* getProto() const { return _proto; }
    Object* getParentProto() const { return _parentProto; }
    // The class whose prototype this class inherits from, or null.
    Class* getParentClass() const;
    FinalizeFunction getFinalizeFunction() const { return _finalizeFunc; }
    // A new script object of this class; empty when the class is not installed.
    v8::Local<v8::Object> newInstanceHandle();

    // The native type this class binds and how a pointer to it becomes a pointer to the parent
    // class's native type (a base may sit at a non-zero offset); null: the same address.
    using ToParent = void* (*)(void* native);
    void setNativeType(const char* typeName, ToParent toParent);
    const char* getNativeTypeName() const { return _nativeTypeName; }
    ToParent getToParent() const { return _toParent; }

    // The script constructor hook "_ctor": looked up once per class and remembered.
    bool isCtorHookLookedUp() const { return _ctorHookLookedUp; }
    Object* getCtorHook() const { return _ctorHook; }
    // Null remembers that the class has none.
    void setCtorHook(Object* hook);

    static void setIsolate(v8::Isolate* isolate);
    static void cleanup();
    // How many classes exist now (deleted at the end of each clean-up); a leak check.
    static uint32_t getLiveCount();
    static void emptyConstructorCallback(const v8::FunctionCallbackInfo<v8::Value>& info);

private:
    Class();
    ~Class();
    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;

    bool init(const std::string& className, Object* nsObject, Object* parentProto,
              V8FunctionCallback ctor, void* data);
    void releaseScriptHandles();

    std::string _name;
    // The classes this one is nested in, "Outer." (empty for most).
    std::string _outerPath;
    // The global namespace the outermost class sits in, kept by name lookup only.
    Object* _nsObject{nullptr};
    Object* _rootNamespace{nullptr};
    Object* _parentProto{nullptr};
    Object* _proto{nullptr};
    Object* _ctorHook{nullptr};
    bool _ctorHookLookedUp{false};
    V8FunctionCallback _ctor{nullptr};
    const char* _nativeTypeName{nullptr};
    ToParent _toParent{nullptr};
    detail::PersistentSlot _ctorTemplate;
    FinalizeFunction _finalizeFunc{nullptr};
    bool _createProto{true};
};

} // namespace se
