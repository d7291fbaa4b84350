/*
 * One process-wide table maps type names to class pointers; successful adds and clears step the
 * generation counter.
 */
#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"

#include <functional>
#include <string>
#include <unordered_map>

namespace se {

namespace {

// Together with std::equal_to<>, lets find look up a string_view without building a std::string;
// equal text hashes alike in both.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

std::unordered_map<std::string, Class*, NameHash, std::equal_to<>>& registry() {
    // Built on first use, so registrations during static initialisation already find it.
    static std::unordered_map<std::string, Class*, NameHash, std::equal_to<>> map;
    return map;
}

} // namespace

bool ClassTypeRegistry::add(std::string_view typeName, Class* cls) {
    // A refused duplicate returns before the generation changes.
    if (!registry().emplace(std::string(typeName), cls).second) return false;
    ++_generation;
    return true;
}

Class* ClassTypeRegistry::find(std::string_view typeName) {
    auto& map = registry();
    auto it = map.find(typeName);
    return it == map.end() ? nullptr : it->second;
}

bool ClassTypeRegistry::empty() { return registry().empty(); }
size_t ClassTypeRegistry::size() { return registry().size(); }
void ClassTypeRegistry::clear() {
    registry().clear();
    ++_generation;
}

} // namespace se
