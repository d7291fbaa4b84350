#pragma once

// Inside the script host only: where se::Value meets V8 values.
#include "kestrel/bindings/jswrapper/Value.h"

#include <v8.h>

#include <string>

namespace se {

class Object;

namespace internal {

void v8ValueToSeValue(v8::Isolate* isolate, v8::Local<v8::Value> jsval, Value* v);
// The list must already hold one value per call argument.
void v8ArgsToSeValues(const v8::FunctionCallbackInfo<v8::Value>& info, ValueVector* outArr);
// A script string of every byte of the UTF-8 text (zero bytes included); false when it is too
// long. ASCII text is copied as it is, without V8's UTF-8 decoding.
bool newString(v8::Isolate* isolate, const char* data, size_t size, v8::Local<v8::String>* out);
inline bool newString(v8::Isolate* isolate, const std::string& text, v8::Local<v8::String>* out) {
    return newString(isolate, text.data(), text.size(), out);
}
// False (and an empty handle) when the value cannot be made, for instance a string too long.
bool seValueToV8Value(v8::Isolate* isolate, const Value& v, v8::Local<v8::Value>* outJsVal);
// False when any value failed; every slot is still filled (undefined for the failed ones).
bool seValuesToV8Args(v8::Isolate* isolate, const ValueVector& args, v8::Local<v8::Value>* outArr);
Object* getSeObjectFromV8Object(v8::Isolate* isolate, v8::Local<v8::Value> jsval);
void setReturnValue(const Value& data, const v8::FunctionCallbackInfo<v8::Value>& info,
                    bool keepBigInt = false);

// The se::Object stored in the receiver's only internal field, or null.
Object* getWrappedObject(v8::Local<v8::Object> object);

// The innermost script frame on the stack as "<file>:<line>:<column>" (the file as the script
// was named when it was run), followed by " (<function>)" when asked for and the function has a
// name; empty when no script frame is on the stack. On the isolate's own thread only (an
// interrupt callback is one).
std::string innermostScriptFrame(v8::Isolate* isolate, bool withFunction);

// A moved-in string handed to V8 without a copy. V8 reads it until it disposes the resource.
class ExternalStringResource final : public v8::String::ExternalOneByteStringResource {
public:
    explicit ExternalStringResource(std::string&& text) : _text(std::move(text)) {}
    const char* data() const override { return _text.data(); }
    size_t length() const override { return _text.size(); }

private:
    std::string _text;
};

} // namespace internal
} // namespace se
