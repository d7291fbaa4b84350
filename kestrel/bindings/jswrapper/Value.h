#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace se {

class Object;
class RootedObjectHandle;

// One script value held by native code: a tagged union of seven kinds. It owns its string and
// keeps the object it refers to alive (one reference), and rooted while the auto-root flag is set.
// Script thread only.
class Value final {
public:
    enum class Type : uint8_t {
        Undefined = 0,
        Null = 1,
        Number = 2,
        Boolean = 3,
        String = 4,
        Object = 5,
        BigInt = 6,
    };

    static const Value NullValue;
    static const Value UndefinedValue;

    Value() { _u._bigint = 0; }
    Value(const Value& v);
    Value(Value&& v) noexcept;
    Value(bool v);                            // NOLINT(google-explicit-constructor)
    Value(int32_t v);                         // NOLINT(google-explicit-constructor)
    Value(uint32_t v);                        // NOLINT(google-explicit-constructor)
    Value(uint16_t v);                        // NOLINT(google-explicit-constructor)
    Value(float v);                           // NOLINT(google-explicit-constructor)
    Value(double v);                          // NOLINT(google-explicit-constructor)
    Value(int64_t v);                         // NOLINT(google-explicit-constructor)
    Value(const char* v);                     // NOLINT(google-explicit-constructor)
    Value(const std::string& v);              // NOLINT(google-explicit-constructor)
    Value(Object* o, bool autoRootd = false); // NOLINT(google-explicit-constructor)
    Value(const RootedObjectHandle& o, bool autoRootd = false); // NOLINT
    ~Value() {
        if (_type == Type::Object || _type == Type::String) releasePayload();
    }

    Value& operator=(const Value& v);
    Value& operator=(Value&& v) noexcept;

    void setUndefined() {
        if (_type == Type::Object || _type == Type::String) releasePayload();
        _u._bigint = 0;
        _type = Type::Undefined;
    }
    void setNull();
    void setBoolean(bool v);
    void setInt8(int8_t v);
    void setUint8(uint8_t v);
    void setInt16(int16_t v);
    void setUint16(uint16_t v);
    void setInt32(int32_t v);
    void setUint32(uint32_t v);
    void setInt64(int64_t v);
    void setUint64(uint64_t v);
    void setFloat(float v);
    void setDouble(double v) {
        if (_type != Type::Number) reset(Type::Number);
        _u._number = v;
    }
    void setString(const char* v);
    void setString(const std::string& v);
    void setString(std::string&& v);
    // Makes this an empty String and returns its text for the caller to fill in (a converter
    // writes straight into it); null when out of memory, the value then being Null.
    std::string* setEmptyString();
    void setObject(Object* o, bool autoRootd = false);
    void setObject(const RootedObjectHandle& o, bool autoRootd = false);

    Type getType() const { return _type; }
    bool isUndefined() const { return _type == Type::Undefined; }
    bool isNull() const { return _type == Type::Null; }
    bool isNullOrUndefined() const { return isNull() || isUndefined(); }
    bool isNumber() const { return _type == Type::Number; }
    bool isBigInt() const { return _type == Type::BigInt; }
    bool isString() const { return _type == Type::String; }
    bool isObject() const { return _type == Type::Object; }
    bool isBoolean() const { return _type == Type::Boolean; }

    bool toBoolean() const { return _u._boolean; }
    // Kind String only; any other kind reads as the empty string.
    const std::string& toString() const;
    // Kind Object only; no reference is taken.
    Object* toObject() const { return _type == Type::Object ? _u._object : nullptr; }
    bool isAutoRooted() const { return _autoRootd; }

    // Numbers truncate toward zero and saturate; see Value.cpp for the exact narrowing.
    int8_t toInt8() const;
    uint8_t toUint8() const;
    int16_t toInt16() const;
    uint16_t toUint16() const;
    int32_t toInt32() const;
    uint32_t toUint32() const;
    int64_t toInt64() const;
    uint64_t toUint64() const;
    float toFloat() const;
    double toDouble() const { return _type == Type::Number ? _u._number : readNumber(); }

    std::string toStringOfAnyType() const;

private:
    void reset(Type type) {
        if (_type == type) return;
        if (_type == Type::Object || _type == Type::String || type == Type::String) {
            resetSlow(type);
            return;
        }
        _u._bigint = 0;
        _type = type;
    }
    void resetSlow(Type type);
    // The slow halves kept out of line, so that the usual cases need no stack frame.
    void replaceObject(Object* o, bool autoRootd);
    void releasePayload();
    static void releaseRooted(Object* object);
    void releaseString();
    double readNumber() const;

    union {
        bool _boolean;
        double _number;
        std::string* _string;
        Object* _object;
        int64_t _bigint;
    } _u;
    Type _type{Type::Undefined};
    bool _autoRootd{false};
};

using ValueVector = std::vector<Value>;

extern const ValueVector EmptyValueVector;

} // namespace se
