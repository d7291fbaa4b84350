#include "kestrel/renderer/render-graph/builders/BindingWriters.h"

#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ks::render {

namespace {

using NameIndex = LayoutNameIndex;

std::string_view viewOf(const ksstd::pmr::string& s) { return {s.data(), s.size()}; }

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

uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint32_t load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A name's head and tail bytes in two words (they overlap for short names): hashed to pick a
// slot, and compared with a key's words before any call for the bytes between.
struct NameWords {
    uint64_t head{0};
    uint64_t tail{0};
};

[[gnu::always_inline]] inline NameWords wordsOf(const char* p, size_t n) {
    if (n >= 8) return {load64(p), load64(p + n - 8)};
    if (n >= 4) return {load32(p), load32(p + n - 4)};
    if (n == 0) return {};
    const auto byte = [](char c) { return uint64_t{static_cast<unsigned char>(c)}; };
    return {(byte(p[0]) << 16U) | (byte(p[n >> 1U]) << 8U) | byte(p[n - 1]), 0};
}

// Where a name was last found in an index, by the index's version and a hash of the name's
// bytes: a frame writes the same names into many vertices, and scripts hand them over in new
// strings each time, so the bytes pick the slot, not their address. What is remembered is the
// key's place, which holds while the version does (every change, copy or move takes a new one,
// and no version ever comes back; a reserve may move the keys but keeps their places); the key
// and its id are read there, since an id handed out by operator[] may be written after the
// change. The name's words are kept too: up to 16 bytes they are the whole name, so a hit
// reads nothing of the key but its id. An absent name is not remembered.
struct NameHit {
    uint64_t version{0};
    NameWords words;
    uint32_t size{0};
    uint32_t place{0};
};
constexpr size_t HIT_BITS = 10;
KS_FAST_THREAD_LOCAL thread_local std::array<NameHit, size_t{1} << HIT_BITS> tHits{};

// The slot only spreads the names a frame writes over the table (a collision costs a search,
// not a wrong id), so two multiplies do: the top bits of each product see every bit below.
NameHit& hitFor(const NameWords& words, size_t n) {
    const uint64_t key =
        (words.head * 0x9E3779B97F4A7C15ULL) ^ ((words.tail ^ n) * 0xC2B2AE3D27D4EB4FULL);
    return tHits[key >> (64U - HIT_BITS)];
}

// Binary search by bytes, without making a key string; a name found takes the slot. Out of
// line, and finding the slot again itself, so the remembered case below keeps its few
// registers and ends here in a jump.
[[gnu::noinline]] bool searchIn(const NameIndex& index, std::string_view name, uint32_t& id) {
    const auto it = std::lower_bound(index.begin(), index.end(), name,
                                     [](const auto& entry, std::string_view key) {
                                         return compareNames(viewOf(entry.first), key) < 0;
                                     });
    if (it == index.end() || compareNames(viewOf(it->first), name) != 0) return false;
    id = it->second;
    const NameWords words = wordsOf(name.data(), name.size());
    NameHit& hit = hitFor(words, name.size());
    const auto place = static_cast<size_t>(it - index.begin());
    // Names and places past 32 bits are only searched.
    if (name.size() <= UINT32_MAX && place <= UINT32_MAX) {
        hit = {index.version(), words, static_cast<uint32_t>(name.size()),
               static_cast<uint32_t>(place)};
    }
    return true;
}

// The bytes between a name's head and tail words, [8, n - 8), the same in both (n > 16). Word
// by word inline: a library call here would make every writer save its registers.
[[gnu::always_inline]] inline bool sameMiddle(const char* a, const char* b, size_t n) {
    for (size_t i = 8; i + 8 < n; i += 8) {
        if (load64(a + i) != load64(b + i)) return false;
    }
    return true;
}

// The remembered case alone, with no call: true with the id when the name's place is
// remembered for the index's version.
[[gnu::always_inline]] inline bool hitIn(const NameIndex& index, std::string_view name,
                                         uint32_t& id) {
    const size_t n = name.size();
    const NameWords words = wordsOf(name.data(), n);
    const NameHit& hit = hitFor(words, n);
    // The key at the place is the one the words were taken from while the version holds.
    if (hit.version == index.version() && hit.size == n && hit.words.head == words.head &&
        hit.words.tail == words.tail && hit.place < index.size()) {
        const auto& entry = index.begin()[static_cast<std::ptrdiff_t>(hit.place)];
        if (n <= 16 || sameMiddle(entry.first.data(), name.data(), n)) {
            id = entry.second;
            return true;
        }
    }
    return false;
}

// Inline into each writer: a setter's write is then one call, with one prologue.
[[gnu::always_inline]] inline bool findIn(const NameIndex& index, std::string_view name,
                                          uint32_t& id) {
    return hitIn(index, name, id) || searchIn(index, name, id);
}

void storeBytes(BindingData& data, const LayoutGraph& lg, std::string_view name, const void* bytes,
                size_t size) {
    uint32_t id = 0;
    if (findConstantID(lg, name, id)) storeConstantBytes(data, id, bytes, size);
}

// A fixed-size value whose name's place is not remembered: searched, then stored.
[[gnu::noinline]] void storeSearched(BindingData& data, const LayoutGraph& lg,
                                     std::string_view name, const void* bytes, size_t size) {
    uint32_t id = 0;
    if (searchIn(lg.valueIndex, name, id)) data.constants.assign(id, bytes, size);
}
[[gnu::noinline]] void storeSearchedFloat(BindingData& data, const LayoutGraph& lg,
                                          std::string_view name, float value) {
    storeSearched(data, lg, name, &value, sizeof(value));
}

// The same for a value of a fixed size (a float, a vector, a matrix): the table's append is
// made here, where the size is known, so its copy is a few moves rather than a library call.
// The remembered name is found without a call, and the other paths end in tail calls; their
// bytes are the caller's value itself, since a tail call cannot take a copy made in this frame.
template <class Value>
[[gnu::always_inline]] inline void storeFixed(BindingData& data, const LayoutGraph& lg,
                                              std::string_view name, const Value& value) {
    static_assert(std::is_trivially_copyable_v<Value>);
    uint32_t id = 0;
    if (!hitIn(lg.valueIndex, name, id)) [[unlikely]] {
        if constexpr (std::is_same_v<Value, float>) {
            storeSearchedFloat(data, lg, name, value);
        } else {
            storeSearched(data, lg, name, &value, sizeof(Value));
        }
        return;
    }
    data.constants.assign(id, &value, sizeof(Value));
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

// The value types are their floats in order, so their bytes are those floats' bytes.
static_assert(sizeof(Mat4) == 64 && offsetof(Mat4, m) == 0);
static_assert(sizeof(Quaternion) == 16 && offsetof(Quaternion, w) == 12);
static_assert(sizeof(gfx::Color) == 16 && offsetof(gfx::Color, w) == 12);
static_assert(sizeof(Vec4) == 16 && offsetof(Vec4, w) == 12);
static_assert(sizeof(Vec2) == 8 && offsetof(Vec2, y) == 4);

void writeMat4Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Mat4& value) {
    storeFixed(data, lg, name, value);
}

void writeQuaternionConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                             const Quaternion& value) {
    storeFixed(data, lg, name, value);
}

void writeColorConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                        const gfx::Color& value) {
    storeFixed(data, lg, name, value);
}

void writeVec4Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Vec4& value) {
    storeFixed(data, lg, name, value);
}

void writeVec2Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Vec2& value) {
    storeFixed(data, lg, name, value);
}

void writeFloatConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                        float value) {
    storeFixed(data, lg, name, value);
}

// A builder's fixed-size setters, here so the write inlines into the setter: one call from the
// builder, one prologue.
void NativeSetter::setMat4(const std::string& name, const Mat4& mat) {
    if (BindingData* data = setterTarget(*this, "setMat4")) {
        storeFixed(*data, *layoutGraph, name, mat);
    }
}

void NativeSetter::setQuaternion(const std::string& name, const Quaternion& quat) {
    if (BindingData* data = setterTarget(*this, "setQuaternion")) {
        storeFixed(*data, *layoutGraph, name, quat);
    }
}

void NativeSetter::setColor(const std::string& name, const gfx::Color& color) {
    if (BindingData* data = setterTarget(*this, "setColor")) {
        storeFixed(*data, *layoutGraph, name, color);
    }
}

void NativeSetter::setVec4(const std::string& name, const Vec4& vec) {
    if (BindingData* data = setterTarget(*this, "setVec4")) {
        storeFixed(*data, *layoutGraph, name, vec);
    }
}

void NativeSetter::setVec2(const std::string& name, const Vec2& vec) {
    if (BindingData* data = setterTarget(*this, "setVec2")) {
        storeFixed(*data, *layoutGraph, name, vec);
    }
}

void NativeSetter::setFloat(const std::string& name, float v) {
    if (BindingData* data = setterTarget(*this, "setFloat")) {
        storeFixed(*data, *layoutGraph, name, v);
    }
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
    if (findDescriptorID(lg, name, id)) bindSamplerByID(data, id, sampler);
}

void bindTextureByID(BindingData& data, uint32_t id, gfx::Texture* texture) {
    data.textures[id] = texture;
}

// The graph keeps the device's own sampler of the record: a script's own may go with its
// script object before the frame binds it.
void bindSamplerByID(BindingData& data, uint32_t id, gfx::Sampler* sampler) {
    data.samplers[id] = gfx::deviceSamplerFor(sampler);
}

} // namespace ks::render
