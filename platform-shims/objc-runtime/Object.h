#pragma once

#include "platform-shims/foundation/Object.h"

#include <memory>
#include <string>

// The object model of the class-lookup runtime: any Foundation object crosses it as an id; the
// objects of registered classes derive from objc::Object, which knows its class. Objects are
// shared; nothing here is synchronised except the class registry (Runtime.h).
namespace objc {

class Class;
using id = ns::ObjectPtr;
// An interned method name; null stands for "no such selector".
using SEL = const char*;

class Object : public ns::Object, public std::enable_shared_from_this<Object> {
public:
    static constexpr Kind KIND = Kind::OBJECT;

    Object() : ns::Object(KIND) {}

    // The class the object was made from by name, or null for objects made directly.
    Class* getClass() const { return _isa; }
    bool respondsToSelector(SEL selector) const;
    std::string description() const override;

private:
    friend class Class;
    Class* _isa{nullptr};
};

// The class of an object of a registered class; null for nil, boxed values and objects made
// directly.
Class* classOf(const id& object);

} // namespace objc
