#pragma once

#include "kestrel/bindings/jswrapper/State.h"
#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <string>

namespace se {

class Class;
class Object;
class Value;

// Every binding wrapper calls one of these with the raw callback, its native body and its own
// name ("js_ks_Node_getParent"). A body that returns false is logged with that name; it never
// becomes a script exception, and no C++ exception reaches V8.
void callFunctionBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                      const char* name);
// As callFunctionBody, but the argument at `textIndex`, when it is an object or a Symbol, first
// becomes a String as a script's own conversion makes one: a Symbol throws a TypeError, a
// throwing toString or Proxy trap throws its exception. Then the body does not run and the
// exception reaches the script.
void callFunctionBodyWithText(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                              const char* name, int textIndex);
// For a generated static member that takes no arguments: its body reads neither `this` nor an
// argument, so a call without arguments runs it with no receiver looked up; a call with some
// goes as callFunctionBody goes, and the body's count check reports them.
void callStaticBodyWithoutArguments(const v8::FunctionCallbackInfo<v8::Value>& info,
                                    NativeBody body, const char* name);
void callConstructorBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                         void (*finalizer)(Object*), Class* cls, const char* name);
void callGetterBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                    const char* name);
void callSetterBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                    const char* name);
void callFinalizerBody(Object* object, NativeBody body, const char* name);

// Where a failed bound call came from, for the script's developer. Everything here runs on the
// failure path only: no stack is read before a failure is reported.
//
// Writes "  at <file>:<line>:<column> (<member>): <reason>" (": <reason>" left out when reason
// is null or empty) for the innermost script frame of the call `s` runs for, and marks the call
// located. Nothing is written when native code called the body (no script call) or no script
// frame is on the stack.
void reportCallLocation(const State& s, const char* reason);
// The member the call reached as scripts name it: "Node.setPositionInternal", "new jsb.Root",
// "Root.device"; empty when it is not known.
std::string describeCallee(const State& s);
// What a value is, as a failure report names it: "undefined", "a string", "a gfx.Device"...
std::string describeValue(const Value& value);
// The bound class of a native type with its article ("a gfx.Device"); empty when none is.
std::string describeClassOf(const char* typeName);

} // namespace se
