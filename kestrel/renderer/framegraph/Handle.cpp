#include "kestrel/renderer/framegraph/Handle.h"

#include <bit>
#include <cstring>

namespace ks::framegraph {

NamePool& NamePool::instance() {
    static NamePool pool;
    return pool;
}

NamePool::NamePool() = default;

NamePool::~NamePool() = default;

uint32_t NamePool::hashName(std::string_view name) {
    uint32_t h = 0;
    for (const char c : name) {
        // The byte as a signed value widened to 32 bits: bytes above 0x7F mix as negatives.
        auto k = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        k *= 0xCC9E2D51U;
        k = std::rotl(k, 15);
        k *= 0x1B873593U;
        h ^= k;
        h = std::rotl(h, 13) * 5U + 0xE6546B64U;
    }
    return h;
}

NameHandle NamePool::intern(const char* name) {
    const std::string_view text = name ? std::string_view(name) : std::string_view();
    const auto found = _handles.find(text);
    if (found != _handles.end()) return found->second;

    auto copy = std::make_unique<char[]>(text.size() + 1);
    if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    const NameHandle handle{static_cast<uint32_t>(_strings.size()), copy.get()};
    _handles.emplace(std::string_view(copy.get(), text.size()), handle);
    _strings.push_back(std::move(copy));
    return handle;
}

} // namespace ks::framegraph
