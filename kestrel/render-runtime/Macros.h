#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

namespace ks {

// Shader macros: what effects declare, passes define and pipelines merge in. The variant keeps
// its alternatives in this order.
using MacroValue = std::variant<std::monostate, int32_t, bool, std::string>;
// Inserting a name already present keeps the value there; assign to the entry to replace it.
using MacroRecord = std::unordered_map<std::string, MacroValue>;

} // namespace ks

namespace ks::scene {

// A shader macro that a model lays over a pass's defines when it asks for a variant.
struct IMacroPatch {
    std::string name;
    MacroValue value;

    // The order patch lists are sorted in: by name alone, byte-wise, a prefix first.
    static bool compare(const IMacroPatch& a, const IMacroPatch& b) { return a.name < b.name; }

    // Same name and same value (same alternative, same contents).
    bool operator==(const IMacroPatch& other) const = default;
};

} // namespace ks::scene
