#include "kestrel/renderer/pipeline/custom/BindingWriters.h"

#include "kestrel/renderer/pipeline/custom/LayoutGraphTypes.h"
#include "kestrel/renderer/pipeline/custom/RenderGraphTypes.h"

#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/renderer/gfx-base/GFXBuffer.h"
#include "kestrel/renderer/gfx-base/GFXDef-common.h"
#include "kestrel/renderer/gfx-base/GFXTexture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

namespace ks::render {

namespace {

using NameIndex = LayoutNameIndex;

std::string_view viewOf(const ksstd::pmr::string& s) { return {s.data(), s.size()}; }

// Where a name was last found in an index (or would stand, when absent), by the index's version
// and the name's characters' address: a frame writes the same names, from the same strings,
// into many vertices. An unchanged version means the index is as it was, but the characters at
// that address may not be, so a remembered place is checked against the keys there (one or two
// comparisons instead of a whole binary search).
struct PlaceGuess {
    uint64_t version{0};
    const char* chars{nullptr};
    size_t size{0};
    size_t place{0};
};
constexpr size_t GUESSES = 256; // a power of two
thread_local std::array<PlaceGuess, GUESSES> tGuesses{};

PlaceGuess& guessFor(std::string_view name) {
    const uint64_t key =
        (reinterpret_cast<uintptr_t>(name.data()) ^ name.size()) * 0x9E3779B97F4A7C15ULL;
    return tGuesses[(key >> 56U) & (GUESSES - 1)];
}

// Byte order of two names, as std::string_view orders them. Names mostly differ within their
// first bytes (or their lengths, for an equality), so those are compared here and the library
// call is left for long shared prefixes.
inline int compareNames(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    constexpr size_t INLINE_BYTES = 8;
    size_t i = 0;
    for (; i != common && i != INLINE_BYTES; ++i) {
        if (a[i] != b[i]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
        }
    }
    if (i != common) {
        const int rest = std::memcmp(a.data() + i, b.data() + i, common - i);
        if (rest != 0) return rest;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Binary search by bytes, without making a key string. A remembered place of the same version
// is checked against the keys: the key there equal to the name (keys are unique and sorted), or,
// for an absent name, the keys on either side of it below and above it.
bool findIn(const NameIndex& index, std::string_view name, uint32_t& id) {
    PlaceGuess& guess = guessFor(name);
    const auto keys = index.begin();
    const size_t size = index.size();
    const auto below = [&](size_t place) {
        return place == 0 || compareNames(viewOf(keys[place - 1].first), name) < 0;
    };
    if (guess.version == index.version() && guess.chars == name.data() &&
        guess.size == name.size() && guess.place <= size) {
        const size_t place = guess.place;
        // Mostly the name is there: equal bytes are checked before any order.
        if (place != size) {
            const std::string_view key = viewOf(keys[place].first);
            if (key.size() == name.size() &&
                std::memcmp(key.data(), name.data(), name.size()) == 0) {
                id = keys[place].second;
                return true;
            }
        }
        const int order = place == size ? 1 : compareNames(viewOf(keys[place].first), name);
        if (order > 0 && below(place)) return false;
    }
    const auto it =
        std::lower_bound(keys, index.end(), name, [](const auto& entry, std::string_view key) {
            return compareNames(viewOf(entry.first), key) < 0;
        });
    const auto place = static_cast<size_t>(it - keys);
    guess = {index.version(), name.data(), name.size(), place};
    if (place == size || compareNames(viewOf(keys[place].first), name) != 0) return false;
    id = keys[place].second;
    return true;
}

void storeBytes(BindingData& data, const LayoutGraph& lg, std::string_view name, const void* bytes,
                size_t size) {
    uint32_t id = 0;
    if (findConstantID(lg, name, id)) storeConstantBytes(data, id, bytes, size);
}

void resizeArray(BindingData& data, const LayoutGraph& lg, std::string_view name, uint32_t count,
                 size_t elementSize) {
    uint32_t id = 0;
    if (findConstantID(lg, name, id)) resizeConstantBytes(data, id, count * elementSize);
}

void storeElement(BindingData& data, const LayoutGraph& lg, std::string_view name,
                  const void* bytes, size_t elementSize, uint32_t index) {
    uint32_t id = 0;
    if (findConstantID(lg, name, id)) storeConstantElement(data, id, bytes, elementSize, index);
}

} // namespace

void storeConstantBytes(BindingData& data, uint32_t id, const void* bytes, size_t size) {
    data.constants.assign(id, bytes, size); // copied over the old bytes: no zeroing first
}

void resizeConstantBytes(BindingData& data, uint32_t id, size_t size) {
    data.constants.resize(id, size);
}

void storeConstantElement(BindingData& data, uint32_t id, const void* bytes, size_t elementSize,
                          uint32_t index) {
    const auto slot = data.constants.bytes(id);
    // An unsized array or an index past its count would write outside the value's bytes.
    if (index >= slot.size() / elementSize) return;
    std::memcpy(slot.data() + index * elementSize, bytes, elementSize);
}

uint32_t resolveNames(const LayoutNameIndex& index, const std::string_view* names, size_t count,
                      uint32_t* ids) {
    uint32_t declared = 0;
    for (size_t i = 0; i != count; ++i) {
        ids[i] = findIn(index, names[i], ids[i]) ? ids[i] : kUndeclared;
        if (ids[i] != kUndeclared) ++declared;
    }
    return declared;
}

bool findConstantID(const LayoutGraph& lg, std::string_view name, uint32_t& id) {
    return findIn(lg.valueIndex, name, id);
}

bool findDescriptorID(const LayoutGraph& lg, std::string_view name, uint32_t& id) {
    return findIn(lg.descriptorIds, name, id);
}

void writeMat4Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Mat4& value) {
    static_assert(sizeof(value.m) == 64);
    storeBytes(data, lg, name, value.m, sizeof(value.m));
}

void writeQuaternionConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                             const Quaternion& value) {
    const float bytes[4] = {value.x, value.y, value.z, value.w};
    storeBytes(data, lg, name, bytes, sizeof(bytes));
}

void writeColorConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                        const gfx::Color& value) {
    const float bytes[4] = {value.x, value.y, value.z, value.w};
    storeBytes(data, lg, name, bytes, sizeof(bytes));
}

void writeVec4Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Vec4& value) {
    const float bytes[4] = {value.x, value.y, value.z, value.w};
    storeBytes(data, lg, name, bytes, sizeof(bytes));
}

void writeVec2Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Vec2& value) {
    const float bytes[2] = {value.x, value.y};
    storeBytes(data, lg, name, bytes, sizeof(bytes));
}

void writeFloatConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                        float value) {
    storeBytes(data, lg, name, &value, sizeof(value));
}

void writeArrayBufferConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                              const ArrayBuffer* value) {
    const uint8_t* bytes = value != nullptr ? value->getData() : nullptr;
    const size_t size = bytes != nullptr ? value->byteLength() : 0;
    storeBytes(data, lg, name, bytes, size);
}

void resizeMat4Array(BindingData& data, const LayoutGraph& lg, std::string_view name,
                     uint32_t count) {
    resizeArray(data, lg, name, count, 64);
}

void resizeVec4Array(BindingData& data, const LayoutGraph& lg, std::string_view name,
                     uint32_t count) {
    resizeArray(data, lg, name, count, 16);
}

void writeMat4ArrayElement(BindingData& data, const LayoutGraph& lg, std::string_view name,
                           const Mat4& value, uint32_t index) {
    storeElement(data, lg, name, value.m, 64, index);
}

void writeVec4ArrayElement(BindingData& data, const LayoutGraph& lg, std::string_view name,
                           const Vec4& value, uint32_t index) {
    const float bytes[4] = {value.x, value.y, value.z, value.w};
    storeElement(data, lg, name, bytes, 16, index);
}

void bindBufferByName(BindingData& data, const LayoutGraph& lg, std::string_view name,
                      gfx::Buffer* buffer) {
    uint32_t id = 0;
    if (findDescriptorID(lg, name, id)) data.buffers[id] = buffer;
}

void bindTextureByName(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       gfx::Texture* texture) {
    uint32_t id = 0;
    if (findDescriptorID(lg, name, id)) data.textures[id] = texture;
}

void bindSamplerByName(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       gfx::Sampler* sampler) {
    uint32_t id = 0;
    if (findDescriptorID(lg, name, id)) data.samplers[id] = sampler;
}

void bindTextureByID(BindingData& data, uint32_t id, gfx::Texture* texture) {
    data.textures[id] = texture;
}

void bindSamplerByID(BindingData& data, uint32_t id, gfx::Sampler* sampler) {
    data.samplers[id] = sampler;
}

} // namespace ks::render
