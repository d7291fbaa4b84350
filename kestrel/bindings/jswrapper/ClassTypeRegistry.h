#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <typeinfo>

namespace se {

class Class;

// Native type name (mangled run-time name) -> script class. The first registration of a name
// wins. Emptied at script-engine clean-up by the module registration.
class ClassTypeRegistry final {
public:
    // False when the name already has a class (which stays).
    static bool add(std::string_view typeName, Class* cls);
    template <typename T>
    static bool add(Class* cls) {
        return add(typeid(T).name(), cls);
    }
    static Class* find(std::string_view typeName);
    template <typename T>
    static Class* find() {
        return find(typeid(T).name());
    }
    static bool empty();
    static size_t size();
    static void clear();
    // Changes at every entry added and at every clear: a caller that remembers classes found
    // here forgets them when it changes (a restart makes new classes, maybe at old addresses).
    static uint32_t generation() { return _generation; }

private:
    static inline uint32_t _generation = 1;
};

} // namespace se
