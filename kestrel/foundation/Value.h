#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {

class Value;

using ValueVector = std::vector<Value>;
using ValueMap = std::unordered_map<std::string, Value>;
using ValueMapIntKey = std::unordered_map<int32_t, Value>;

// At most 7 digits after the decimal point take part; 0 for a null pointer.
double truncatedAtof(const char* text);

// Tagged variant for loosely typed data (property lists, settings, script values). Owns its
// string or container; any kind converts to any scalar on request.
class Value {
public:
    enum class Type : int32_t {
        NONE = 0,
        BYTE,
        INTEGER,
        UNSIGNED,
        FLOAT,
        DOUBLE,
        BOOLEAN,
        STRING,
        VECTOR,
        MAP,
        INT_KEY_MAP,
    };

    // The shared empty value handed out when there is nothing to return.
    static const Value Null;

    Value();
    explicit Value(unsigned char v);
    Value(int v);
    explicit Value(unsigned int v);
    Value(float v);
    Value(double v);
    Value(bool v);
    Value(const char* v); // null gives an empty string
    Value(const std::string& v);
    explicit Value(const ValueVector& v);
    explicit Value(const ValueMap& v);
    explicit Value(const ValueMapIntKey& v);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    ~Value();

    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    Value& operator=(unsigned char v);
    Value& operator=(int v);
    Value& operator=(unsigned int v);
    Value& operator=(float v);
    Value& operator=(double v);
    Value& operator=(bool v);
    Value& operator=(const char* v);
    Value& operator=(const std::string& v);

    unsigned char asByte() const;
    int asInt() const;
    unsigned int asUnsignedInt() const;
    float asFloat() const;
    double asDouble() const;
    bool asBool() const;
    std::string asString() const;

    // Only after the caller has tested the type.
    ValueVector& asValueVector() { return *_field.vectorVal; }
    const ValueVector& asValueVector() const { return *_field.vectorVal; }
    ValueMap& asValueMap() { return *_field.mapVal; }
    const ValueMap& asValueMap() const { return *_field.mapVal; }
    ValueMapIntKey& asIntKeyMap() { return *_field.intKeyMapVal; }
    const ValueMapIntKey& asIntKeyMap() const { return *_field.intKeyMapVal; }

    Type getType() const { return _type; }
    bool isNull() const { return _type == Type::NONE; }

    // Frees the heap member and becomes NONE.
    void clear();
    // Becomes an empty value of the given type unless it already has that type.
    void reset(Type type);

private:
    union Field {
        unsigned char byteVal;
        int32_t intVal;
        uint32_t unsignedVal;
        float floatVal;
        double doubleVal;
        bool boolVal;
        std::string* strVal;
        ValueVector* vectorVal;
        ValueMap* mapVal;
        ValueMapIntKey* intKeyMapVal;
    };

    Field _field{.doubleVal = 0.0}; // all 8 bytes zero
    Type _type = Type::NONE;
};

} // namespace ks
