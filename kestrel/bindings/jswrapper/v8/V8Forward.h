#pragma once

// The V8 types that the se headers name. Only the script host's .cpp files and its detail/
// headers include V8 itself, so bindings compile without it.
namespace v8 {
class Context;
class FunctionTemplate;
class Isolate;
class Message;
class Object;
class PromiseRejectMessage;
class String;
class Value;
template <class T>
class FunctionCallbackInfo;
template <class T>
class Local;
template <typename T>
class WeakCallbackInfo;
} // namespace v8

namespace se {
// Every native function, accessor and constructor that scripts reach has this signature.
using V8FunctionCallback = void (*)(const v8::FunctionCallbackInfo<v8::Value>& info);
} // namespace se
