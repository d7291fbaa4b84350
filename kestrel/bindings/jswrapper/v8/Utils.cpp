#include "kestrel/bindings/jswrapper/v8/detail/Utils.h"

#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/jswrapper/v8/detail/Handles.h"
#include "kestrel/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace se::internal {

namespace {

constexpr int64_t MAX_SAFE_INTEGER = 9007199254740991LL; // 2^53 - 1
int gInt64WarningsLeft = 100;

v8::Local<v8::Context> currentContext(v8::Isolate* isolate) {
    ScriptEngine* engine = ScriptEngine::getInstance();
    if (engine && engine->getIsolate() == isolate) return engine->getContext();
    return isolate->GetCurrentContext();
}

// Small integers are stored in the handle itself: read them as V8's own inline accessors do,
// without a call into the library.
bool readSmallInteger(v8::Local<v8::Value> value, double* out) {
    using Internals = v8::internal::Internals;
    const auto tagged = *reinterpret_cast<const v8::internal::Address*>(*value);
    if (Internals::HasHeapObjectTag(tagged)) return false;
    *out = Internals::SmiValue(tagged);
    return true;
}

// A string whose characters sit in one flat run of Latin-1 bytes (sequential or external):
// copying it out makes no handle, and its instance type is read inline as V8's own inline
// accessors read it, without a call into the library.
bool isFlatOneByteString(v8::Local<v8::Value> value) {
    using Internals = v8::internal::Internals;
    const auto tagged = *reinterpret_cast<const v8::internal::Address*>(*value);
    if (!Internals::HasHeapObjectTag(tagged)) return false;
    const int type = Internals::GetInstanceType(tagged);
    if (type >= Internals::kFirstNonstringType) return false;
    const int form = type & Internals::kStringRepresentationAndEncodingMask;
    return form == Internals::kStringEncodingMask || // sequential, one byte
           form == Internals::kExternalOneByteRepresentationTag;
}

// Latin-1 bytes widened in place to UTF-8: each byte above 0x7F becomes two.
void latin1ToUtf8(std::string* text) {
    // ASCII, the common case, is already UTF-8: test eight bytes a step for a high bit.
    const char* begin = text->data();
    const size_t size = text->size();
    size_t i = 0;
    for (uint64_t word = 0; i + sizeof(word) <= size; i += sizeof(word)) {
        std::memcpy(&word, begin + i, sizeof(word));
        if (word & 0x8080808080808080ULL) break;
    }
    size_t high = 0;
    for (; i < size; ++i) high += static_cast<unsigned char>(begin[i]) >> 7;
    if (high == 0) return;
    size_t from = text->size();
    size_t to = from + high;
    text->resize(to);
    char* bytes = text->data();
    // Each high byte closes the gap by one: once it is closed, the ASCII before the first high
    // byte is already in place.
    while (to != from) {
        const auto c = static_cast<unsigned char>(bytes[--from]);
        if (c < 0x80) {
            bytes[--to] = static_cast<char>(c);
        } else {
            bytes[--to] = static_cast<char>(0x80 | (c & 0x3F));
            bytes[--to] = static_cast<char>(0xC0 | (c >> 6));
        }
    }
}

// The UTF-8 form of a script string, written once straight into the value's own string. A
// one-byte string (most script text) is copied as it is and widened where a byte is above
// 0x7F, which skips V8's UTF-8 length pass and its general encoder.
void setStringFromV8(v8::Isolate* isolate, v8::Local<v8::String> text, Value* v) {
    std::string* out = v->setEmptyString();
    if (out == nullptr) return;
    if (text->IsOneByte()) {
        // Room for a few widened bytes, so that mostly-ASCII text is not moved again.
        out->reserve(static_cast<size_t>(text->Length()) + 8);
        out->resize(static_cast<size_t>(text->Length()));
        const int written =
            text->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(out->data()), 0,
                               static_cast<int>(out->size()), v8::String::NO_NULL_TERMINATION);
        out->resize(static_cast<size_t>(std::max(written, 0)));
        latin1ToUtf8(out);
        return;
    }
    out->resize(static_cast<size_t>(text->Utf8Length(isolate)));
    // Invalid UTF-16 (a lone surrogate) is written as V8's plain conversion writes it.
    const int written = text->WriteUtf8(isolate, out->data(), static_cast<int>(out->size()),
                                        nullptr, v8::String::NO_NULL_TERMINATION);
    out->resize(static_cast<size_t>(std::max(written, 0)));
}

bool isAscii(const char* data, size_t size) {
    size_t i = 0;
    for (uint64_t word = 0; i + sizeof(word) <= size; i += sizeof(word)) {
        std::memcpy(&word, data + i, sizeof(word));
        if (word & 0x8080808080808080ULL) return false;
    }
    unsigned char high = 0;
    for (; i < size; ++i) high |= static_cast<unsigned char>(data[i]);
    return high < 0x80;
}

} // namespace

bool newString(v8::Isolate* isolate, const char* data, size_t size, v8::Local<v8::String>* out) {
    if (size > static_cast<size_t>(v8::String::kMaxLength)) return false;
    const int length = static_cast<int>(size);
    v8::MaybeLocal<v8::String> made =
        isAscii(data, size)
            ? v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(data),
                                         v8::NewStringType::kNormal, length)
            : v8::String::NewFromUtf8(isolate, data, v8::NewStringType::kNormal, length);
    return made.ToLocal(out);
}

std::string innermostScriptFrame(v8::Isolate* isolate, bool withFunction) {
    if (isolate == nullptr) return {};
    v8::HandleScope scope(isolate);
    v8::Local<v8::StackTrace> trace = v8::StackTrace::CurrentStackTrace(
        isolate, 1,
        static_cast<v8::StackTrace::StackTraceOptions>(v8::StackTrace::kOverview |
                                                       v8::StackTrace::kScriptNameOrSourceURL));
    if (trace.IsEmpty() || trace->GetFrameCount() < 1) return {};
    v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, 0);
    if (frame.IsEmpty()) return {};
    auto text = [isolate](v8::Local<v8::String> value) -> std::string {
        if (value.IsEmpty() || value->Length() == 0) return {};
        v8::String::Utf8Value utf8(isolate, value);
        return *utf8 ? std::string(*utf8, static_cast<size_t>(utf8.length())) : std::string();
    };
    std::string where = text(frame->GetScriptNameOrSourceURL());
    if (where.empty()) where = "<anonymous>";
    where +=
        ":" + std::to_string(frame->GetLineNumber()) + ":" + std::to_string(frame->GetColumn());
    if (withFunction) {
        const std::string function = text(frame->GetFunctionName());
        if (!function.empty()) where += " (" + function + ")";
    }
    return where;
}

Object* getWrappedObject(v8::Local<v8::Object> object) {
    // Only wrappers have exactly one internal field; anything else holds no se::Object.
    if (object.IsEmpty() || object->InternalFieldCount() != 1) return nullptr;
    return static_cast<Object*>(object->GetAlignedPointerFromInternalField(0));
}

void v8ValueToSeValue(v8::Isolate* isolate, v8::Local<v8::Value> jsval, Value* v) {
    // Numbers first: they are most arguments, and reading one can neither fail nor make handles.
    double number;
    if (readSmallInteger(jsval, &number)) {
        v->setDouble(number);
        return;
    }
    if (jsval->IsNumber()) {
        v->setDouble(jsval.As<v8::Number>()->Value());
        return;
    }
    if (jsval->IsNull()) {
        v->setNull();
        return;
    }
    if (jsval->IsUndefined()) {
        v->setUndefined();
        return;
    }
    if (jsval->IsBoolean()) {
        v->setBoolean(jsval->IsTrue());
        return;
    }
    if (isFlatOneByteString(jsval)) {
        setStringFromV8(isolate, jsval.As<v8::String>(), v); // makes no handle
        return;
    }
    v8::HandleScope handleScope(isolate);
    if (jsval->IsBigInt()) {
        // Out of range keeps the low 64 bits.
        v->setInt64(jsval.As<v8::BigInt>()->Int64Value());
    } else if (jsval->IsString()) {
        setStringFromV8(isolate, jsval.As<v8::String>(), v);
    } else if (jsval->IsObject()) {
        Object* object = getSeObjectFromV8Object(isolate, jsval);
        if (object) {
            v->setObject(object, true);
        } else {
            object = Object::createObjectFromHandle(nullptr, jsval.As<v8::Object>());
            if (object == nullptr) {
                v->setUndefined();
                return;
            }
            v->setObject(object, true);
            object->decRef(); // the value holds the only reference
        }
    }
    // Symbols and anything else leave the value as it was.
}

void v8ArgsToSeValues(const v8::FunctionCallbackInfo<v8::Value>& info, ValueVector* outArr) {
    v8::Isolate* isolate = info.GetIsolate();
    const int count = std::min(info.Length(), static_cast<int>(outArr->size()));
    Value* values = outArr->data();
    for (int i = 0; i < count; ++i) {
        v8::Local<v8::Value> arg = info[i];
        double number;
        if (readSmallInteger(arg, &number)) {
            values[i].setDouble(number);
        } else if (arg->IsNumber()) {
            values[i].setDouble(arg.As<v8::Number>()->Value()); // the common case, inline
        } else if (isFlatOneByteString(arg)) {
            setStringFromV8(isolate, arg.As<v8::String>(), &values[i]); // makes no handle
        } else {
            v8ValueToSeValue(isolate, arg, &values[i]);
        }
    }
}

[[gnu::hot]] bool seValueToV8Value(v8::Isolate* isolate, const Value& v,
                                   v8::Local<v8::Value>* outJsVal) {
    switch (v.getType()) {
    case Value::Type::Undefined: *outJsVal = v8::Undefined(isolate); return true;
    case Value::Type::Null: *outJsVal = v8::Null(isolate); return true;
    case Value::Type::Number: *outJsVal = v8::Number::New(isolate, v.toDouble()); return true;
    case Value::Type::Boolean: *outJsVal = v8::Boolean::New(isolate, v.toBoolean()); return true;
    case Value::Type::String: {
        v8::Local<v8::String> text;
        if (!newString(isolate, v.toString(), &text)) {
            *outJsVal = v8::Local<v8::Value>();
            return false;
        }
        *outJsVal = text;
        return true;
    }
    case Value::Type::Object: {
        *outJsVal = v.toObject()->getHandle();
        return !outJsVal->IsEmpty();
    }
    case Value::Type::BigInt: *outJsVal = v8::BigInt::New(isolate, v.toInt64()); return true;
    }
    *outJsVal = v8::Local<v8::Value>();
    return false;
}

[[gnu::hot]] bool seValuesToV8Args(v8::Isolate* isolate, const ValueVector& args,
                                   v8::Local<v8::Value>* outArr) {
    bool ok = true;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!seValueToV8Value(isolate, args[i], &outArr[i])) {
            outArr[i] = v8::Undefined(isolate);
            ok = false;
        }
    }
    return ok;
}

Object* getSeObjectFromV8Object(v8::Isolate* isolate, v8::Local<v8::Value> jsval) {
    v8::Local<v8::Object> object;
    if (jsval->IsObject()) {
        object = jsval.As<v8::Object>();
    } else if (!jsval->ToObject(currentContext(isolate)).ToLocal(&object)) {
        return nullptr;
    }
    return getWrappedObject(object);
}

void setReturnValue(const Value& data, const v8::FunctionCallbackInfo<v8::Value>& info,
                    bool keepBigInt) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::ReturnValue<v8::Value> rval = info.GetReturnValue();
    switch (data.getType()) {
    case Value::Type::Undefined: rval.SetUndefined(); break;
    case Value::Type::Null: rval.SetNull(); break;
    case Value::Type::Number: {
        // A whole number that fits a small integer is what V8 would make of the double
        // anyway; setting it directly saves a call.
        const double number = data.toDouble();
        if (number >= INT32_MIN && number <= INT32_MAX) {
            const auto whole = static_cast<int32_t>(number);
            if (static_cast<double>(whole) == number && (whole != 0 || !std::signbit(number))) {
                rval.Set(whole);
                break;
            }
        }
        rval.Set(number);
        break;
    }
    case Value::Type::Boolean: rval.Set(data.toBoolean()); break;
    case Value::Type::String: {
        // Every byte, zero bytes included: text after one is data too.
        v8::Local<v8::String> text;
        if (newString(isolate, data.toString(), &text)) {
            rval.Set(text);
        } else {
            rval.SetUndefined();
        }
        break;
    }
    case Value::Type::Object: data.toObject()->getWrap().setAsReturnValue(info); break;
    case Value::Type::BigInt: {
        const int64_t number = data.toInt64();
        if (keepBigInt) {
            rval.Set(v8::BigInt::New(isolate, number));
            break;
        }
        if (number > MAX_SAFE_INTEGER || number <= -MAX_SAFE_INTEGER - 1) {
            // Counts down even when the threshold hides the line.
            if (gInt64WarningsLeft > 0) {
                --gInt64WarningsLeft;
                KS_LOG_WARNING("int64 value is out of range for double");
            }
        }
        rval.Set(static_cast<double>(number));
        break;
    }
    }
}

} // namespace se::internal
