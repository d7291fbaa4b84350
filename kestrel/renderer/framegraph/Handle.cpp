/*
 * Keeps one permanent copy of each distinct name and hands out its dense index, so that names
 * compare by number.
 */
#include "kestrel/renderer/framegraph/Handle.h"

#include "kestrel/foundation/Hash.h"

#include <cstring>

namespace ks::framegraph {

NamePool& NamePool::instance() {
    static NamePool pool;
    return pool;
}

NamePool::NamePool() = default;

NamePool::~NamePool() = default;

uint32_t NamePool::hashName(std::string_view name) { return hashText(0, name); }

NameHandle NamePool::intern(const char* name) {
    // A null name counts as the empty text, so both get the same handle.
    const std::string_view text = name ? std::string_view(name) : std::string_view();
    const auto found = _handles.find(text);
    if (found != _handles.end()) return found->second;

    auto copy = std::make_unique<char[]>(text.size() + 1);
    if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    const NameHandle handle{static_cast<uint32_t>(_strings.size()), copy.get()};
    // The key views the pool's copy, which stays put when _strings grows.
    _handles.emplace(std::string_view(copy.get(), text.size()), handle);
    _strings.push_back(std::move(copy));
    return handle;
}

} // namespace ks::framegraph
