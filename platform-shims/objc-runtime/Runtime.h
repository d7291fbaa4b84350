#pragma once

#include "platform-shims/objc-runtime/Object.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

// The class-lookup side of the object runtime: classes registered by name with class and
// instance methods described by type encodings ("i@:ii": returns int, takes self, _cmd and two
// ints), found again by name and called through invocations of boxed slots. The registry is
// safe from any thread; an invocation belongs to one thread.
namespace objc {

class Invocation;
// A method body: reads its arguments from the invocation and sets its return value there.
using IMP = std::function<void(Invocation& invocation)>;

// The type encodings of one method: the return type, then the arguments with the receiver ("@")
// and the selector (":") first.
class MethodSignature final {
public:
    // Null when the encoding is malformed or does not start with a receiver and a selector.
    static std::shared_ptr<MethodSignature> signatureWithObjCTypes(const char* types);

    size_t numberOfArguments() const { return _arguments.size(); }
    // The empty string past the last argument.
    const char* getArgumentTypeAtIndex(size_t index) const;
    const char* methodReturnType() const { return _returnType.c_str(); }
    // Bytes of the return value; 0 for a void method.
    size_t methodReturnLength() const;

    // Bytes of one encoded type (pointers and objects 8, structures as the sum of their fields).
    static size_t sizeOfType(const std::string& type);

private:
    std::string _returnType;
    std::vector<std::string> _arguments;
};

class Class final {
public:
    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;

    const std::string& name() const { return _name; }

    // False (with a log line) for a malformed encoding; a second method of the same name
    // replaces the first.
    bool addClassMethod(const std::string& name, const char* types, IMP imp);
    bool addInstanceMethod(const std::string& name, const char* types, IMP imp);

    // The signature the class object answers for a selector: class methods only.
    std::shared_ptr<MethodSignature> classMethodSignatureForSelector(SEL selector) const;
    std::shared_ptr<MethodSignature> instanceMethodSignatureForSelector(SEL selector) const;
    bool instancesRespondToSelector(SEL selector) const;

    // How alloc/init makes an instance of the class.
    void setAllocInit(std::function<std::shared_ptr<Object>()> make);
    // alloc/init; null when the class has no way to make instances or init answered nil.
    std::shared_ptr<Object> createInstance();

private:
    friend class Invocation;
    friend Class* registerClass(const std::string& name);

    struct Method {
        std::shared_ptr<MethodSignature> signature;
        IMP imp;
    };
    explicit Class(std::string name) : _name(std::move(name)) {}
    bool addMethod(std::unordered_map<SEL, Method>& table, const std::string& name,
                   const char* types, IMP imp);
    bool findMethod(bool classMethod, SEL selector, Method* out) const;

    std::string _name;
    mutable std::mutex _mutex;
    std::unordered_map<SEL, Method> _classMethods;
    std::unordered_map<SEL, Method> _instanceMethods;
    std::function<std::shared_ptr<Object>()> _allocInit;
};

// Registers a class under its name, or answers the class already registered under it.
Class* registerClass(const std::string& name);
// The class registered under the name, or null.
Class* classFromString(const std::string& name);
// The selector of a method name that some class registered, or null: names that no class
// knows are not interned, so scripts cannot grow the table.
SEL selectorFromString(const std::string& name);
// Interns a method name.
SEL registerSelector(const std::string& name);

// One method call: its signature, target, selector and a boxed slot per argument and for the
// return value. Slots start at the zero value of their type (nil for objects).
class Invocation final {
public:
    explicit Invocation(std::shared_ptr<MethodSignature> signature);
    static std::shared_ptr<Invocation> invocationWithMethodSignature(
        std::shared_ptr<MethodSignature> signature);

    const MethodSignature& methodSignature() const { return *_signature; }
    void setTarget(Class* cls) {
        _targetClass = cls;
        _targetObject.reset();
    }
    void setTarget(id object) {
        _targetObject = std::move(object);
        _targetClass = nullptr;
    }
    Class* targetClass() const { return _targetClass; }
    const id& targetObject() const { return _targetObject; }
    void setSelector(SEL selector) { _selector = selector; }
    SEL selector() const { return _selector; }

    // Scalars must match the slot's encoding exactly ("i" takes int32_t, "B" takes bool, "@"
    // takes an id); a mismatch or an index out of range is refused with a log line.
    template <typename T>
    bool setArgument(size_t index, T value);
    template <typename T>
    T getArgument(size_t index) const;
    template <typename T>
    bool setReturnValue(T value);
    template <typename T>
    T getReturnValue() const;

    // Calls the target's method for the selector; false (with a log line) when there is none.
    bool invoke();

    // The encoding each slot type answers to.
    template <typename T>
    static constexpr char encodingOf();

private:
    struct Slot {
        std::string type;
        int64_t integer{0};
        double real{0.0};
        id object;
    };
    static bool typeMatches(const std::string& slotType, char encoding);
    static void logMismatch(const char* what, size_t index, const std::string& slotType,
                            char encoding);
    template <typename T>
    static bool store(Slot& slot, T value);
    template <typename T>
    static T load(const Slot& slot);

    std::shared_ptr<MethodSignature> _signature;
    Class* _targetClass{nullptr};
    id _targetObject;
    SEL _selector{nullptr};
    std::vector<Slot> _arguments;
    Slot _returnValue;
};

template <typename T>
constexpr char Invocation::encodingOf() {
    if constexpr (std::is_same_v<T, bool>)
        return 'B';
    else if constexpr (std::is_same_v<T, int8_t>)
        return 'c';
    else if constexpr (std::is_same_v<T, uint8_t>)
        return 'C';
    else if constexpr (std::is_same_v<T, int16_t>)
        return 's';
    else if constexpr (std::is_same_v<T, uint16_t>)
        return 'S';
    else if constexpr (std::is_same_v<T, int32_t>)
        return 'i';
    else if constexpr (std::is_same_v<T, uint32_t>)
        return 'I';
    else if constexpr (std::is_same_v<T, int64_t>)
        return 'q';
    else if constexpr (std::is_same_v<T, uint64_t>)
        return 'Q';
    else if constexpr (std::is_same_v<T, float>)
        return 'f';
    else if constexpr (std::is_same_v<T, double>)
        return 'd';
    else if constexpr (std::is_same_v<T, id>)
        return '@';
    else
        static_assert(!sizeof(T), "no type encoding for this slot type");
}

template <typename T>
bool Invocation::store(Slot& slot, T value) {
    if constexpr (std::is_same_v<T, id>) {
        slot.object = std::move(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        slot.real = static_cast<double>(value);
    } else {
        slot.integer = static_cast<int64_t>(value);
    }
    return true;
}

template <typename T>
T Invocation::load(const Slot& slot) {
    if constexpr (std::is_same_v<T, id>)
        return slot.object;
    else if constexpr (std::is_same_v<T, bool>)
        return slot.integer != 0;
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(slot.real);
    else
        return static_cast<T>(slot.integer);
}

template <typename T>
bool Invocation::setArgument(size_t index, T value) {
    if (index >= _arguments.size() || !typeMatches(_arguments[index].type, encodingOf<T>())) {
        logMismatch("argument", index, index < _arguments.size() ? _arguments[index].type : "",
                    encodingOf<T>());
        return false;
    }
    return store<T>(_arguments[index], std::move(value));
}

template <typename T>
T Invocation::getArgument(size_t index) const {
    if (index >= _arguments.size() || !typeMatches(_arguments[index].type, encodingOf<T>())) {
        logMismatch("argument", index, index < _arguments.size() ? _arguments[index].type : "",
                    encodingOf<T>());
        return T{};
    }
    return load<T>(_arguments[index]);
}

template <typename T>
bool Invocation::setReturnValue(T value) {
    if (!typeMatches(_returnValue.type, encodingOf<T>())) {
        logMismatch("return value", 0, _returnValue.type, encodingOf<T>());
        return false;
    }
    return store<T>(_returnValue, std::move(value));
}

template <typename T>
T Invocation::getReturnValue() const {
    if (!typeMatches(_returnValue.type, encodingOf<T>())) {
        logMismatch("return value", 0, _returnValue.type, encodingOf<T>());
        return T{};
    }
    return load<T>(_returnValue);
}

} // namespace objc
