/*
 * Implements a variant whose _type tells which member of the _field union is live; copying,
 * freeing and converting switch on it. Strings and containers are heap objects owned through a raw
 * pointer: clear() frees them and goes back to NONE, and reset() clears, then allocates an empty
 * member of the new type. Copy and scalar assignments use these two when the type changes and
 * otherwise write in place. The scalar conversions give 0, false or empty text for NONE and for
 * containers, and text read as a fractional number passes through truncatedAtof().
 */
#include "kestrel/foundation/Value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ks {

const Value Value::Null;

namespace {

// Characters of the text that take part; the buffer in truncatedAtof() has one more for the
// terminator.
constexpr size_t ATOF_COPY_LENGTH = 256;
// A point found in this window has index 247 at most, so the cut lies at 247 + 1 + 7 = 255 or
// lower, inside the copied text.
constexpr size_t ATOF_POINT_WINDOW = 248;
constexpr size_t ATOF_DIGITS_AFTER_POINT = 7;

// Float to integer conversions saturate and map NaN to 0, as the target's processor does, so a
// script-supplied out-of-range number never reaches undefined behaviour.
int32_t truncateToInt(double v) {
    // NaN fails both range comparisons below, so without this test it would reach the cast.
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    // 2147483648.0 is one above INT32_MAX and exact as a double; a value just below it, such as
    // 2147483647.9, still truncates into range.
    if (v >= 2147483648.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

uint32_t truncateToUnsigned(double v) {
    if (!(v > 0.0)) return 0; // negative and NaN
    if (v >= 4294967296.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Leading decimal integer, 0 when none; wider values keep their low 32 bits.
int32_t parseInt(const std::string& text) {
    return static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
}

uint32_t parseUnsigned(const std::string& text) {
    // strtoul accepts a minus sign and negates in the unsigned type, so "-1" gives 4294967295
    // here, not 0.
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

std::string fixedText(double v, int digits) {
    // The largest double has 309 digits before the point; with sign, point, 16 decimals and
    // terminator that makes 328 bytes.
    char buffer[400]; // the widest double in fixed notation with 16 decimals fits
    const int written = snprintf(buffer, sizeof buffer, "%.*f", digits, v);
    return written < 0 ? std::string() : std::string(buffer);
}

} // namespace

// Cuts a bounded copy of the text seven characters after the first point, then parses it. In
// "0.123456789" the point is at 1 and the cut at 1 + 1 + 7 = 9, which leaves "0.1234567". An
// exponent counts among those characters: "1.5e3" is short enough to stay 1500, but "1.23456789e5"
// is read as 1.2345678.
double truncatedAtof(const char* text) {
    if (text == nullptr) return 0.0;
    char buffer[ATOF_COPY_LENGTH + 1];
    const size_t length = strnlen(text, ATOF_COPY_LENGTH);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    const void* point = std::memchr(buffer, '.', std::min(length, ATOF_POINT_WINDOW));
    if (point != nullptr) {
        const size_t cut =
            size_t(static_cast<const char*>(point) - buffer) + 1 + ATOF_DIGITS_AFTER_POINT;
        // Text that ends before the cut is already terminated and stays whole.
        if (cut < length) buffer[cut] = '\0';
    }
    return strtod(buffer, nullptr);
}

Value::Value() = default;

Value::Value(unsigned char v) : _type(Type::BYTE) { _field.byteVal = v; }

Value::Value(int v) : _type(Type::INTEGER) { _field.intVal = v; }

Value::Value(unsigned int v) : _type(Type::UNSIGNED) { _field.unsignedVal = v; }

Value::Value(float v) : _type(Type::FLOAT) { _field.floatVal = v; }

Value::Value(double v) : _type(Type::DOUBLE) { _field.doubleVal = v; }

Value::Value(bool v) : _type(Type::BOOLEAN) { _field.boolVal = v; }

Value::Value(const char* v) : _type(Type::STRING) {
    _field.strVal = new std::string(v != nullptr ? v : "");
}

Value::Value(const std::string& v) : _type(Type::STRING) { _field.strVal = new std::string(v); }

Value::Value(const ValueVector& v) : _type(Type::VECTOR) { _field.vectorVal = new ValueVector(v); }

Value::Value(const ValueMap& v) : _type(Type::MAP) { _field.mapVal = new ValueMap(v); }

Value::Value(const ValueMapIntKey& v) : _type(Type::INT_KEY_MAP) {
    _field.intKeyMapVal = new ValueMapIntKey(v);
}

// Delegating to Value() first gives the assignment a valid NONE value to work on; it reads _type
// before it writes anything.
Value::Value(const Value& other) : Value() { *this = other; }

// Takes over the pointer and leaves the source NONE, so that only one of the two destructors frees
// the heap member.
Value::Value(Value&& other) noexcept : _field(other._field), _type(other._type) {
    other._field.doubleVal = 0.0;
    other._type = Type::NONE;
}

Value::~Value() { clear(); }

Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    // In v = v.asValueVector()[0], where that element is an integer, reset() would destroy the
    // element before it was read. Scalars and strings hold no nested Value, so they need no such
    // detour.
    const bool holdsContainer =
        _type == Type::VECTOR || _type == Type::MAP || _type == Type::INT_KEY_MAP;
    if (holdsContainer && _type != other._type) {
        // The source may live inside the container that reset() is about to free.
        Value copy(other);
        return *this = std::move(copy);
    }
    // Does nothing when the types match; otherwise it allocates the empty string or container that
    // the cases below assign into.
    reset(other._type);
    switch (other._type) {
    case Type::STRING: *_field.strVal = *other._field.strVal; break;
    case Type::VECTOR: *_field.vectorVal = *other._field.vectorVal; break;
    case Type::MAP:
        // Replaces the 1.0 that reset() gives a new map with the source's setting before the
        // elements are copied in.
        _field.mapVal->max_load_factor(other._field.mapVal->max_load_factor());
        *_field.mapVal = *other._field.mapVal;
        break;
    case Type::INT_KEY_MAP:
        _field.intKeyMapVal->max_load_factor(other._field.intKeyMapVal->max_load_factor());
        *_field.intKeyMapVal = *other._field.intKeyMapVal;
        break;
    // Scalars and NONE own nothing, so copying the union as a whole is enough.
    default: _field = other._field; break;
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    // Detach the source before clearing: it may live inside this value's container.
    const Field field = other._field;
    const Type type = other._type;
    other._field.doubleVal = 0.0;
    other._type = Type::NONE;
    // If the source was an element of this value's container it is destroyed here, but it is
    // already NONE, so the pointer kept in field survives.
    clear();
    _field = field;
    _type = type;
    return *this;
}

// The scalar assignments share one pattern: clear() runs only when the type changes, to free a
// string or container, and sets NONE, so the new type has to be set after it.
Value& Value::operator=(unsigned char v) {
    if (_type != Type::BYTE) {
        clear();
        _type = Type::BYTE;
    }
    _field.byteVal = v;
    return *this;
}

Value& Value::operator=(int v) {
    if (_type != Type::INTEGER) {
        clear();
        _type = Type::INTEGER;
    }
    _field.intVal = v;
    return *this;
}

Value& Value::operator=(unsigned int v) {
    if (_type != Type::UNSIGNED) {
        clear();
        _type = Type::UNSIGNED;
    }
    _field.unsignedVal = v;
    return *this;
}

Value& Value::operator=(float v) {
    if (_type != Type::FLOAT) {
        clear();
        _type = Type::FLOAT;
    }
    _field.floatVal = v;
    return *this;
}

Value& Value::operator=(double v) {
    if (_type != Type::DOUBLE) {
        clear();
        _type = Type::DOUBLE;
    }
    _field.doubleVal = v;
    return *this;
}

Value& Value::operator=(bool v) {
    if (_type != Type::BOOLEAN) {
        clear();
        _type = Type::BOOLEAN;
    }
    _field.boolVal = v;
    return *this;
}

// The temporary string is complete before the assignment starts, so v may point into this value's
// own text.
Value& Value::operator=(const char* v) { return *this = std::string(v != nullptr ? v : ""); }

// The allocation comes before clear(), so if it throws, the value keeps its old content.
Value& Value::operator=(const std::string& v) {
    if (_type != Type::STRING) {
        // Copy first: v may be a string held inside the container about to be freed.
        std::string* text = new std::string(v);
        clear();
        _field.strVal = text;
        _type = Type::STRING;
        return *this;
    }
    *_field.strVal = v;
    return *this;
}

// Deleting a container runs the destructor of each nested Value, which calls clear() in turn.
// Ending as NONE with a zeroed field makes a second call harmless.
void Value::clear() {
    switch (_type) {
    case Type::STRING: delete _field.strVal; break;
    case Type::VECTOR: delete _field.vectorVal; break;
    case Type::MAP: delete _field.mapVal; break;
    case Type::INT_KEY_MAP: delete _field.intKeyMapVal; break;
    default: break;
    }
    _field.doubleVal = 0.0;
    _type = Type::NONE;
}

// A value that already has the type keeps its content: a VECTOR of three elements reset to VECTOR
// still has three. Call clear() first to be sure of an empty one.
void Value::reset(Type type) {
    if (_type == type) return;
    clear();
    switch (type) {
    case Type::STRING: _field.strVal = new std::string(); break;
    case Type::VECTOR: _field.vectorVal = new ValueVector(); break;
    case Type::MAP:
        _field.mapVal = new ValueMap();
        _field.mapVal->max_load_factor(1.0f);
        break;
    case Type::INT_KEY_MAP:
        _field.intKeyMapVal = new ValueMapIntKey();
        _field.intKeyMapVal->max_load_factor(1.0f);
        break;
    default: break;
    }
    // Set last, so that an allocation that throws above leaves a valid NONE value.
    _type = type;
}

// Keeps the low 8 bits of the integer form: 300 and 300.7 both give 44, and -1 gives 255. A double
// such as 1e10 saturates to INT32_MAX first and so gives 255.
unsigned char Value::asByte() const {
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return static_cast<unsigned char>(_field.intVal);
    case Type::UNSIGNED: return static_cast<unsigned char>(_field.unsignedVal);
    case Type::FLOAT: return static_cast<unsigned char>(truncateToInt(_field.floatVal));
    case Type::DOUBLE: return static_cast<unsigned char>(truncateToInt(_field.doubleVal));
    case Type::BOOLEAN: return _field.boolVal ? 1 : 0;
    case Type::STRING: return static_cast<unsigned char>(parseInt(*_field.strVal));
    default: return 0;
    }
}

// Unsigned values wrap while floating ones saturate: 3000000000 held as UNSIGNED gives
// -1294967296, held as DOUBLE 2147483647. Text stops at the first character that is no digit, so
// "3.9" gives 3.
int Value::asInt() const {
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return _field.intVal;
    case Type::UNSIGNED: return static_cast<int32_t>(_field.unsignedVal);
    case Type::FLOAT: return truncateToInt(_field.floatVal);
    case Type::DOUBLE: return truncateToInt(_field.doubleVal);
    case Type::BOOLEAN: return _field.boolVal ? 1 : 0;
    case Type::STRING: return parseInt(*_field.strVal);
    default: return 0;
    }
}

// The integer -1 wraps to 4294967295, but the float -1.0 gives 0 through truncateToUnsigned().
unsigned int Value::asUnsignedInt() const {
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return static_cast<uint32_t>(_field.intVal);
    case Type::UNSIGNED: return _field.unsignedVal;
    case Type::FLOAT: return truncateToUnsigned(_field.floatVal);
    case Type::DOUBLE: return truncateToUnsigned(_field.doubleVal);
    case Type::BOOLEAN: return _field.boolVal ? 1u : 0u;
    case Type::STRING: return parseUnsigned(*_field.strVal);
    default: return 0;
    }
}

// Integers beyond 24 significant bits are rounded: 16777217 becomes 16777216.
float Value::asFloat() const {
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return static_cast<float>(_field.intVal);
    case Type::UNSIGNED: return static_cast<float>(_field.unsignedVal);
    case Type::FLOAT: return _field.floatVal;
    case Type::DOUBLE: return static_cast<float>(_field.doubleVal);
    case Type::BOOLEAN: return _field.boolVal ? 1.0f : 0.0f;
    case Type::STRING: return static_cast<float>(truncatedAtof(_field.strVal->c_str()));
    default: return 0.0f;
    }
}

double Value::asDouble() const {
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return _field.intVal;
    case Type::UNSIGNED: return _field.unsignedVal;
    case Type::FLOAT: return _field.floatVal;
    case Type::DOUBLE: return _field.doubleVal;
    case Type::BOOLEAN: return _field.boolVal ? 1.0 : 0.0;
    case Type::STRING: return truncatedAtof(_field.strVal->c_str());
    default: return 0.0;
    }
}

// Containers count as false even when they hold elements, and NaN counts as true because it
// differs from 0.
bool Value::asBool() const {
    switch (_type) {
    case Type::BYTE: return _field.byteVal != 0;
    case Type::INTEGER: return _field.intVal != 0;
    case Type::UNSIGNED: return _field.unsignedVal != 0;
    case Type::FLOAT: return _field.floatVal != 0.0f;
    case Type::DOUBLE: return _field.doubleVal != 0.0;
    case Type::BOOLEAN: return _field.boolVal;
    case Type::STRING: return true; // any text, even "false" or ""
    default: return false;
    }
}

// A byte is taken as a character code, so 65 gives "A", while the integer 65 gives "65". Floats
// get 7 decimals and doubles 16, trailing zeros kept: 0.5F gives "0.5000000". Reading a double's
// text back with asDouble() keeps only 7 of the decimals.
std::string Value::asString() const {
    switch (_type) {
    case Type::BYTE: return std::string(1, static_cast<char>(_field.byteVal));
    case Type::INTEGER: return std::to_string(_field.intVal);
    case Type::UNSIGNED: return std::to_string(_field.unsignedVal);
    case Type::FLOAT: return fixedText(_field.floatVal, 7);
    case Type::DOUBLE: return fixedText(_field.doubleVal, 16);
    case Type::BOOLEAN: return _field.boolVal ? "true" : "false";
    case Type::STRING: return *_field.strVal;
    default: return {};
    }
}

} // namespace ks
