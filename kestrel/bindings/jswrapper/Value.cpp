#include "kestrel/bindings/jswrapper/Value.h"

#include "kestrel/bindings/jswrapper/v8/Object.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace se {

const Value Value::NullValue{static_cast<Object*>(nullptr)};
const Value Value::UndefinedValue;
const ValueVector EmptyValueVector;

namespace {

const std::string EMPTY_STRING;

// Text read as a number the way std::stod reads it (leading blanks skipped, trailing characters
// ignored), without its exceptions: text with no number reads 0, out-of-range text reads as
// strtod gives it (infinity or the nearest tiny value), which the narrowing then saturates.
double parseNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    return end == begin ? 0.0 : parsed;
}

int32_t saturateToInt32(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

int64_t saturateToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Spare string payloads. An argument list's strings are made and dropped on every call: a few
// emptied payloads wait here for the next string value instead of a heap round trip each time.
// One store per thread; a payload whose block grew past MAX_CAPACITY goes back to the heap.
struct SpareStrings {
    static constexpr size_t COUNT = 8;
    static constexpr size_t MAX_CAPACITY = 256;
    std::string* items[COUNT]{};
    size_t count{0};
    bool closed{false};

    ~SpareStrings() {
        closed = true; // values released later on this thread free their payloads themselves
        while (count > 0) delete items[--count];
    }
    std::string* take() {
        if (count > 0) return items[--count];
        return new (std::nothrow) std::string();
    }
    void give(std::string* text) {
        if (closed || count == COUNT || text->capacity() > MAX_CAPACITY) {
            delete text;
            return;
        }
        text->clear();
        items[count++] = text;
    }
};
thread_local SpareStrings tSpareStrings;

} // namespace

Value::Value(const Value& v) : Value() { *this = v; }
Value::Value(Value&& v) noexcept : Value() { *this = std::move(v); }
Value::Value(bool v) : Value() { setBoolean(v); }
Value::Value(int32_t v) : Value() { setInt32(v); }
Value::Value(uint32_t v) : Value() { setUint32(v); }
Value::Value(uint16_t v) : Value() { setUint16(v); }
Value::Value(float v) : Value() { setFloat(v); }
Value::Value(double v) : Value() { setDouble(v); }
Value::Value(int64_t v) : Value() { setInt64(v); }
Value::Value(const char* v) : Value() { setString(v); }
Value::Value(const std::string& v) : Value() { setString(v); }
Value::Value(Object* o, bool autoRootd) : Value() { setObject(o, autoRootd); }
Value::Value(const RootedObjectHandle& o, bool autoRootd) : Value() { setObject(o, autoRootd); }

void Value::releasePayload() {
    // Clear our fields before letting go: a release may run native code that reads this value.
    if (_type == Type::Object) {
        Object* object = _u._object;
        const bool rooted = _autoRootd;
        _u._bigint = 0;
        _autoRootd = false;
        if (object == nullptr) return;
        // Unrooted, the usual case: a count to drop and no call unless it was the last one.
        if (rooted) [[unlikely]] {
            releaseRooted(object);
            return;
        }
        object->decRef();
        return;
    }
    if (_type == Type::String) {
        releaseString();
        return;
    }
    _u._bigint = 0;
}

void Value::releaseRooted(Object* object) {
    object->unroot();
    object->decRef();
}

void Value::releaseString() {
    std::string* text = _u._string;
    _u._bigint = 0;
    tSpareStrings.give(text);
}

void Value::resetSlow(Type type) {
    releasePayload();
    if (type == Type::String) {
        _u._string = tSpareStrings.take();
        if (_u._string == nullptr) {
            _u._bigint = 0;
            _type = Type::Null; // out of memory: a null value rather than a broken string
            return;
        }
    }
    _type = type;
}

Value& Value::operator=(const Value& v) {
    if (this == &v) return *this;
    reset(v._type);
    switch (v._type) {
    case Type::Number: _u._number = v._u._number; break;
    case Type::BigInt: _u._bigint = v._u._bigint; break;
    case Type::Boolean: _u._boolean = v._u._boolean; break;
    case Type::String:
        if (_type == Type::String) *_u._string = *v._u._string;
        break;
    case Type::Object: setObject(v._u._object, v._autoRootd); break;
    default: _u._bigint = 0; break;
    }
    return *this;
}

Value& Value::operator=(Value&& v) noexcept {
    if (this == &v) return *this;
    reset(v._type);
    switch (v._type) {
    case Type::Number: _u._number = v._u._number; break;
    case Type::BigInt: _u._bigint = v._u._bigint; break;
    case Type::Boolean: _u._boolean = v._u._boolean; break;
    case Type::String:
        if (_type == Type::String) *_u._string = std::move(*v._u._string);
        break;
    case Type::Object: {
        Object* old = _u._object;
        const bool oldRooted = _autoRootd;
        // Take over the source's reference and root as they are.
        _u._object = v._u._object;
        _autoRootd = v._autoRootd;
        v._u._object = nullptr;
        v._autoRootd = false;
        if (old) {
            if (oldRooted) old->unroot();
            old->decRef();
        }
        break;
    }
    default: _u._bigint = 0; break;
    }
    v.setUndefined();
    return *this;
}

void Value::setNull() {
    releasePayload();
    _type = Type::Null;
}

void Value::setBoolean(bool v) {
    reset(Type::Boolean);
    _u._bigint = 0;
    _u._boolean = v;
}

void Value::setInt8(int8_t v) { setDouble(static_cast<double>(v)); }
void Value::setUint8(uint8_t v) { setDouble(static_cast<double>(v)); }
void Value::setInt16(int16_t v) { setDouble(static_cast<double>(v)); }
void Value::setUint16(uint16_t v) { setDouble(static_cast<double>(v)); }
void Value::setInt32(int32_t v) { setDouble(static_cast<double>(v)); }
void Value::setUint32(uint32_t v) { setDouble(static_cast<double>(v)); }
void Value::setFloat(float v) { setDouble(static_cast<double>(v)); }

void Value::setInt64(int64_t v) {
    reset(Type::BigInt);
    _u._bigint = v;
}

void Value::setUint64(uint64_t v) {
    reset(Type::BigInt);
    _u._bigint = static_cast<int64_t>(v); // bit for bit
}

void Value::setString(const char* v) {
    if (v == nullptr) {
        setNull();
        return;
    }
    reset(Type::String);
    if (_type == Type::String) _u._string->assign(v);
}

void Value::setString(const std::string& v) {
    reset(Type::String);
    if (_type == Type::String) *_u._string = v;
}

void Value::setString(std::string&& v) {
    reset(Type::String);
    if (_type == Type::String) *_u._string = std::move(v);
}

std::string* Value::setEmptyString() {
    reset(Type::String);
    if (_type != Type::String) return nullptr;
    _u._string->clear();
    return _u._string;
}

void Value::setObject(Object* o, bool autoRootd) {
    // The usual case, a value that holds neither an object nor a string: nothing to let go.
    if (o != nullptr && _type != Type::Object && _type != Type::String) [[likely]] {
        o->incRef();
        _u._object = o;
        _type = Type::Object;
        _autoRootd = autoRootd;
        if (autoRootd) o->root();
        return;
    }
    replaceObject(o, autoRootd);
}

void Value::replaceObject(Object* o, bool autoRootd) {
    if (o == nullptr) {
        setNull();
        return;
    }
    if (_type != Type::Object) {
        reset(Type::Object);
        _u._object = nullptr;
        _autoRootd = false;
    }
    if (_u._object == o) {
        // Same object: keep the one reference, move the root to match the new flag.
        if (!_autoRootd && autoRootd) {
            o->root();
        } else if (_autoRootd && !autoRootd) {
            o->unroot();
        }
        _autoRootd = autoRootd;
        return;
    }
    o->incRef();
    if (autoRootd) o->root();
    Object* old = _u._object;
    const bool oldRooted = _autoRootd;
    _u._object = o;
    _autoRootd = autoRootd;
    if (old) {
        if (oldRooted) old->unroot();
        old->decRef();
    }
}

void Value::setObject(const RootedObjectHandle& o, bool autoRootd) {
    setObject(o.get(), autoRootd);
}

const std::string& Value::toString() const {
    return _type == Type::String ? *_u._string : EMPTY_STRING;
}

double Value::readNumber() const {
    switch (_type) {
    case Type::Number: return _u._number;
    case Type::BigInt: return static_cast<double>(_u._bigint);
    case Type::String: return parseNumber(*_u._string);
    case Type::Object: return 0.0; // the payload is a pointer, not a number
    default: return _u._boolean ? 1.0 : 0.0;
    }
}

int8_t Value::toInt8() const { return static_cast<int8_t>(saturateToInt32(readNumber())); }
uint8_t Value::toUint8() const { return static_cast<uint8_t>(saturateToInt64(readNumber())); }
int16_t Value::toInt16() const { return static_cast<int16_t>(saturateToInt32(readNumber())); }
uint16_t Value::toUint16() const { return static_cast<uint16_t>(saturateToInt64(readNumber())); }
int32_t Value::toInt32() const { return saturateToInt32(readNumber()); }
uint32_t Value::toUint32() const { return static_cast<uint32_t>(saturateToInt64(readNumber())); }

int64_t Value::toInt64() const {
    if (_type == Type::BigInt) return _u._bigint;
    return saturateToInt64(readNumber());
}

uint64_t Value::toUint64() const {
    if (_type == Type::BigInt) return static_cast<uint64_t>(_u._bigint);
    return static_cast<uint64_t>(saturateToInt64(readNumber()));
}

float Value::toFloat() const { return static_cast<float>(readNumber()); }

std::string Value::toStringOfAnyType() const {
    switch (_type) {
    case Type::Undefined: return "undefined";
    case Type::Null: return "null";
    case Type::Number: {
        char buffer[32];
        // A whole number below 2^53 prints its digits under %.17g: written directly, without
        // the float formatter (a counter or an index stored as text). -0 keeps its sign there.
        const double number = _u._number;
        if (std::fabs(number) < 9007199254740992.0 && number == std::trunc(number) &&
            (number != 0.0 || !std::signbit(number))) {
            const auto end =
                std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(number)).ptr;
            return std::string(buffer, end);
        }
        snprintf(buffer, sizeof buffer, "%.17g", number);
        return buffer;
    }
    case Type::Boolean: return _u._boolean ? "true" : "false";
    case Type::String: return *_u._string;
    case Type::Object: return _u._object->toString();
    case Type::BigInt: return std::to_string(_u._bigint);
    }
    return "[[BadValueType]]";
}

} // namespace se
