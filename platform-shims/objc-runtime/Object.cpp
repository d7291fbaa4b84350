/*
 * Answers questions about an object through its class pointer, which is null until
 * Class::createInstance sets it.
 */
#include "platform-shims/objc-runtime/Object.h"

#include "platform-shims/objc-runtime/Runtime.h"

#include <cstdio>

namespace objc {

bool Object::respondsToSelector(SEL selector) const {
    return _isa != nullptr && _isa->instancesRespondToSelector(selector);
}

std::string Object::description() const {
    if (_isa == nullptr) return ns::Object::description();
    char buffer[64];
    snprintf(buffer, sizeof buffer, ": %p>", static_cast<const void*>(this));
    return "<" + _isa->name() + buffer;
}

Class* classOf(const id& object) {
    // The kind must be checked before the cast, since an id may hold a Foundation object that is
    // no objc::Object.
    if (object == nullptr || object->kind() != Object::KIND) return nullptr;
    return static_cast<const Object&>(*object).getClass();
}

} // namespace objc
