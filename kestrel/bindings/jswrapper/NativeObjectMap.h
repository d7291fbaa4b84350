#pragma once

#include <cstddef>
#include <unordered_map>

namespace se {

class Object;

// Native address -> the script objects that wrap it. Entries of one address stay together in the
// order they were added (newest last). Exists between init and destroy; script thread only.
class NativeObjectMap final {
public:
    using Map = std::unordered_multimap<void*, Object*>;

    static bool init();
    static void destroy();
    static bool isValid();

    static void emplace(void* nativeObject, Object* seObject);
    static void erase(void* nativeObject);
    static void erase(void* nativeObject, Object* seObject);
    static size_t size();
    // Null before the first init and after destroy.
    static Map* instance();
};

} // namespace se
