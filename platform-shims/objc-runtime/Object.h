#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The object model of the class-lookup runtime: objects of registered classes, and the boxed
// values that cross it (numbers with their type encoding, UTF-8 strings, dictionaries).
// Objects are shared; nothing here is synchronised except the class registry (Runtime.h).
namespace objc {

class Class;
class Object;
using id = std::shared_ptr<Object>;
// An interned method name; null stands for "no such selector".
using SEL = const char*;

class Object : public std::enable_shared_from_this<Object> {
public:
    enum class Kind { OBJECT, NUMBER, STRING, DICTIONARY };

    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    Kind kind() const { return _kind; }
    // The class the object was made from by name, or null for values made directly.
    Class* getClass() const { return _isa; }
    bool respondsToSelector(SEL selector) const;
    // What "%@" prints.
    virtual std::string description() const;

protected:
    explicit Object(Kind kind) : _kind(kind) {}

private:
    friend class Class;
    Kind _kind{Kind::OBJECT};
    Class* _isa{nullptr};
};

// A boxed number that remembers the type encoding it was made with ("c", "i", "q", "B", ...).
class Number final : public Object {
public:
    // As on the platform, a boxed bool made this way reports "c"; boolean() gives "B".
    static std::shared_ptr<Number> numberWithBool(bool value);
    static std::shared_ptr<Number> boolean(bool value);
    static std::shared_ptr<Number> numberWithChar(int8_t value);
    static std::shared_ptr<Number> numberWithUnsignedChar(uint8_t value);
    static std::shared_ptr<Number> numberWithShort(int16_t value);
    static std::shared_ptr<Number> numberWithUnsignedShort(uint16_t value);
    static std::shared_ptr<Number> numberWithInt(int32_t value);
    static std::shared_ptr<Number> numberWithUnsignedInt(uint32_t value);
    static std::shared_ptr<Number> numberWithLongLong(int64_t value);
    static std::shared_ptr<Number> numberWithUnsignedLongLong(uint64_t value);
    static std::shared_ptr<Number> numberWithFloat(float value);
    static std::shared_ptr<Number> numberWithDouble(double value);
    // Any encoding, for values that none of the above makes.
    static std::shared_ptr<Number> numberWithEncoding(std::string encoding, double value);

    Number(std::string encoding, int64_t integer, double real, bool isReal);

    const char* objCType() const { return _encoding.c_str(); }
    bool boolValue() const { return _isReal ? _real != 0.0 : _integer != 0; }
    int64_t longLongValue() const;
    double doubleValue() const { return _isReal ? _real : static_cast<double>(_integer); }
    std::string description() const override;

private:
    std::string _encoding;
    int64_t _integer{0}; // unsigned values keep their bits
    double _real{0.0};
    bool _isReal{false};
};

class String final : public Object {
public:
    explicit String(std::string utf8) : Object(Kind::STRING), _utf8(std::move(utf8)) {}
    // Null for text that is not valid UTF-8, as the platform's string factory answers.
    static std::shared_ptr<String> stringWithUTF8String(const std::string& utf8);

    const std::string& UTF8String() const { return _utf8; }
    std::string description() const override { return _utf8; }

private:
    std::string _utf8;
};

class Dictionary final : public Object {
public:
    Dictionary() : Object(Kind::DICTIONARY) {}
    static std::shared_ptr<Dictionary> dictionary() { return std::make_shared<Dictionary>(); }

    size_t count() const { return _entries.size(); }
    id objectForKey(const std::string& key) const;
    // Replaces the value of an existing key in place; new keys keep insertion order.
    void setObject(id object, const std::string& key);
    const std::vector<std::pair<std::string, id>>& entries() const { return _entries; }
    std::string description() const override;

private:
    std::vector<std::pair<std::string, id>> _entries;
};

// Typed view of an object, or null when it is of another kind.
template <typename T>
std::shared_ptr<T> objectAs(const id& object);

template <>
inline std::shared_ptr<Number> objectAs<Number>(const id& object) {
    return object && object->kind() == Object::Kind::NUMBER
               ? std::static_pointer_cast<Number>(object)
               : nullptr;
}
template <>
inline std::shared_ptr<String> objectAs<String>(const id& object) {
    return object && object->kind() == Object::Kind::STRING
               ? std::static_pointer_cast<String>(object)
               : nullptr;
}
template <>
inline std::shared_ptr<Dictionary> objectAs<Dictionary>(const id& object) {
    return object && object->kind() == Object::Kind::DICTIONARY
               ? std::static_pointer_cast<Dictionary>(object)
               : nullptr;
}

} // namespace objc
