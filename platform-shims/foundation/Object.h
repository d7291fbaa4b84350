#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The Foundation object model the engine's file code and the class-lookup runtime talk to: the
// property-list types (string, number, data, date, array, dictionary) and, as OBJECT, instances
// of runtime classes (objc::Object). Objects are shared and not thread-bound; containers are not
// synchronised (one writer at a time, as on the platform).
namespace ns {

class Object {
public:
    enum class Kind { STRING, NUMBER, DATA, DATE, ARRAY, DICTIONARY, OBJECT };

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    Kind kind() const { return _kind; }
    // What "%@" prints.
    virtual std::string description() const;

protected:
    explicit Object(Kind kind) : _kind(kind) {}

private:
    Kind _kind;
};

using ObjectPtr = std::shared_ptr<Object>;

// Typed view of an object, or null when it is of another kind.
template <typename T>
std::shared_ptr<T> objectAs(const ObjectPtr& object) {
    if (!object || object->kind() != T::KIND) return nullptr;
    return std::static_pointer_cast<T>(object);
}

class String final : public Object {
public:
    static constexpr Kind KIND = Kind::STRING;
    explicit String(std::string utf8) : Object(KIND), _utf8(std::move(utf8)) {}
    // Null for text that is not valid UTF-8, as the platform's string factory answers.
    static std::shared_ptr<String> stringWithUTF8String(const std::string& utf8);
    const std::string& UTF8String() const { return _utf8; }
    std::string description() const override { return _utf8; }

private:
    std::string _utf8;
};

class Number final : public Object {
public:
    static constexpr Kind KIND = Kind::NUMBER;

    // Booleans are two shared constants, so callers can tell them from the integers 0 and 1.
    // As on the platform they report "c"; boolean() makes one that reports "B".
    static std::shared_ptr<Number> numberWithBool(bool value);
    static const std::shared_ptr<Number>& trueValue();
    static const std::shared_ptr<Number>& falseValue();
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
    // A real under any encoding, for values that none of the above makes.
    static std::shared_ptr<Number> numberWithEncoding(std::string encoding, double value);

    // The type encoding: "c" bool or char, "B" bool, "C" unsigned char, "s" short, "S" unsigned
    // short, "i" int, "I" unsigned, "q" long long, "Q" unsigned long long, "f" float, "d" double.
    const char* objCType() const { return _encoding.c_str(); }

    bool isBoolean() const { return _storage == Storage::BOOL; }
    bool isInteger() const { return _storage == Storage::SIGNED || _storage == Storage::UNSIGNED; }
    bool isUnsigned() const { return _storage == Storage::UNSIGNED; }
    bool isReal() const { return _storage == Storage::FLOAT || _storage == Storage::DOUBLE; }

    bool boolValue() const;
    // Low 32 bits of the integer; reals are truncated toward zero (0 when out of range or NaN).
    int32_t intValue() const;
    int64_t longLongValue() const;
    uint64_t unsignedLongLongValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    double doubleValue() const;
    // The value as text: integers in full, reals with 17 significant digits.
    std::string description() const override;

    enum class Storage { BOOL, SIGNED, UNSIGNED, FLOAT, DOUBLE };
    Number(Storage storage, std::string encoding, uint64_t bits, double real);

private:
    Storage _storage;
    std::string _encoding;
    uint64_t _bits; // integers and bool, two's complement
    double _real;   // float and double
};

class Data final : public Object {
public:
    static constexpr Kind KIND = Kind::DATA;
    Data() : Object(KIND) {}
    explicit Data(std::vector<uint8_t> bytes) : Object(KIND), _bytes(std::move(bytes)) {}
    static std::shared_ptr<Data> dataWithBytes(const void* bytes, size_t length);
    // Null when the file cannot be read.
    static std::shared_ptr<Data> dataWithContentsOfFile(const std::string& path);

    const uint8_t* bytes() const { return _bytes.data(); }
    size_t length() const { return _bytes.size(); }
    // Writes through a temporary file and a rename when atomically is set; false on any error,
    // a short write included.
    bool writeToFile(const std::string& path, bool atomically) const;

private:
    std::vector<uint8_t> _bytes;
};

class Date final : public Object {
public:
    static constexpr Kind KIND = Kind::DATE;
    explicit Date(double secondsSinceReferenceDate)
        : Object(KIND), _seconds(secondsSinceReferenceDate) {}
    // Seconds since 2001-01-01T00:00:00Z.
    double timeIntervalSinceReferenceDate() const { return _seconds; }

private:
    double _seconds;
};

// Arrays and dictionaries are always mutable here; they may hold a null entry, which no
// property list can store, so writing such a tree fails.
class Array final : public Object {
public:
    static constexpr Kind KIND = Kind::ARRAY;
    Array() : Object(KIND) {}
    static std::shared_ptr<Array> array() { return std::make_shared<Array>(); }
    // Null when the file is missing, is no property list, or its root is not an array.
    static std::shared_ptr<Array> arrayWithContentsOfFile(const std::string& path);

    size_t count() const { return _objects.size(); }
    // Null past the end.
    ObjectPtr objectAtIndex(size_t index) const {
        return index < _objects.size() ? _objects[index] : nullptr;
    }
    void addObject(ObjectPtr object) { _objects.push_back(std::move(object)); }
    const std::vector<ObjectPtr>& objects() const { return _objects; }

    // XML property list; false when the tree holds a null entry or the write fails.
    bool writeToFile(const std::string& path, bool atomically) const;

private:
    std::vector<ObjectPtr> _objects;
};

class Dictionary final : public Object {
public:
    static constexpr Kind KIND = Kind::DICTIONARY;
    Dictionary() : Object(KIND) {}
    static std::shared_ptr<Dictionary> dictionary() { return std::make_shared<Dictionary>(); }
    // Null when the file is missing, is no property list, or its root is not a dictionary.
    static std::shared_ptr<Dictionary> dictionaryWithContentsOfFile(const std::string& path);

    size_t count() const { return _entries.size(); }
    ObjectPtr objectForKey(const std::string& key) const;
    // Replaces the object of an existing key in place; new keys keep insertion order.
    void setObject(ObjectPtr object, const std::string& key);
    const std::vector<std::pair<std::string, ObjectPtr>>& entries() const { return _entries; }
    std::string description() const override;

    bool writeToFile(const std::string& path, bool atomically) const;

private:
    std::vector<std::pair<std::string, ObjectPtr>> _entries;
    std::unordered_map<std::string, size_t> _index;
};

using MutableArray = Array;
using MutableDictionary = Dictionary;

} // namespace ns
