#pragma once

#include "kestrel/bindings/jswrapper/State.h"
#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

namespace se {

class Class;
class Object;

// Every binding wrapper calls one of these with the raw callback, its native body and its own
// name ("js_ks_Node_getParent"). A body that returns false is logged with that name; it never
// becomes a script exception, and no C++ exception reaches V8.
void callFunctionBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                      const char* name);
void callConstructorBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                         void (*finalizer)(Object*), Class* cls, const char* name);
void callGetterBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                    const char* name);
void callSetterBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                    const char* name);
void callFinalizerBody(Object* object, NativeBody body, const char* name);

} // namespace se
