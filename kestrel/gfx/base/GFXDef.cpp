/*
 * Turns graphics description records into 32-bit hashes and compares them field by field, so that
 * the records can serve as keys of hashed containers. Compound records are hashed bottom up: a
 * render pass folds in the hashes of its attachments, subpasses and dependencies, and a subpass
 * those of its index lists. Where a record has both a hash and an equality, the two must cover
 * matching fields, because equal keys with different hashes would be missed on lookup. The sampler
 * hash is the exception in kind, since it can be unpacked into a record again.
 */
#include "kestrel/gfx/base/GFXDef.h"

#include "kestrel/gfx/base/GFXHash.h"

#include <bit>

namespace ks::gfx {

namespace {

// Lets scoped enums, which do not convert implicitly, enter the hash and the sampler packing as
// plain words. An enum whose underlying type is wider than 32 bits would lose its upper bits here.
template <typename E>
constexpr uint32_t u32(E value) {
    return static_cast<uint32_t>(value);
}

// Reinterprets the float without converting it: 0.0f gives 0 while -0.0f gives 0x80000000, so the
// two count as different wherever this is used for equality.
uint32_t bitsOf(float value) { return std::bit_cast<uint32_t>(value); }

// Folds the indices into one running seed, in list order. An empty list gives 0, which the caller
// still combines, so each list keeps its own step in the subpass hash.
uint32_t hashIndexList(const std::vector<uint32_t>& list) {
    uint32_t seed = 0;
    for (const uint32_t value : list) hashCombine(seed, value);
    return seed;
}

// The hashRecord overload is picked by the element type, so a record type held in such a list
// needs its own overload. As with the index lists, an empty list hashes to 0.
template <typename T>
uint32_t hashList(const std::vector<T>& list) {
    uint32_t seed = 0;
    for (const T& element : list) hashCombine(seed, hashRecord(element));
    return seed;
}

} // namespace

uint32_t hashString(const std::string& text) { return hashText(0, text); }

uint32_t hashRecord(const BufferInfo& info) {
    // Fields go in two to a word pair, and flags, having no partner, is paired with a constant 0.
    // Regrouping or reordering them changes the value, which has to stay equal to what computeHash
    // of the object class gives.
    return hashWords({hashWord(u32(info.usage), u32(info.memUsage)),
                      hashWord(info.size, info.stride), hashWord(u32(info.flags), 0)});
}

uint32_t hashRecord(const TextureInfo& info) {
    return hashWords(
        {hashWord(u32(info.type), u32(info.usage)), hashWord(u32(info.format), info.width),
         hashWord(info.height, u32(info.flags)), hashWord(info.layerCount, info.levelCount),
         hashWord(u32(info.samples), info.depth), hashWord(info.externalRes)});
}

uint32_t hashRecord(const TextureViewInfo& info) {
    return hashWords({hashWord(info.texture), hashWord(u32(info.type), u32(info.format)),
                      hashWord(info.baseLevel, info.levelCount),
                      hashWord(info.baseLayer, info.layerCount),
                      hashWord(info.basePlane, info.planeCount)});
}

// Not a combine: a bit packing that doubles as the sampler's identity. Inputs are not masked,
// so an out-of-range field spills into the next one.
uint32_t hashRecord(const SamplerInfo& info) {
    // Bit layout from the low end: three filters of two bits each (0 to 5), three address modes of
    // two bits each (6 to 11), anisotropy in five bits (12 to 16), comparison in three (17 to 19).
    // An anisotropy of 16 adds 0x10000, and 31 is the largest that fits. Every field that sampler
    // equality compares is packed, so in-range records have equal hashes only when they are equal.
    return u32(info.minFilter) | u32(info.magFilter) << 2 | u32(info.mipFilter) << 4 |
           u32(info.addressU) << 6 | u32(info.addressV) << 8 | u32(info.addressW) << 10 |
           info.maxAnisotropy << 12 | u32(info.cmpFunc) << 17;
}

// Reverses the sampler packing with the same shifts, so the two functions must change together. A
// hash of 0x10000 gives anisotropy (0x10000 >> 12) & 0x1F = 16 and zero in the other fields. The
// round trip is exact only for fields that fitted their bits, and bits 20 and up are ignored.
SamplerInfo unpackSamplerHash(uint32_t hash) {
    SamplerInfo info;
    info.minFilter = Filter(hash & 0x3U);
    info.magFilter = Filter((hash >> 2) & 0x3U);
    info.mipFilter = Filter((hash >> 4) & 0x3U);
    info.addressU = Address((hash >> 6) & 0x3U);
    info.addressV = Address((hash >> 8) & 0x3U);
    info.addressW = Address((hash >> 10) & 0x3U);
    info.maxAnisotropy = (hash >> 12) & 0x1FU;
    info.cmpFunc = ComparisonFunc((hash >> 17) & 0x7U);
    return info;
}

// Fields not set here, such as the layer, level and sample counts, keep the defaults of
// TextureInfo, so a change to those defaults changes the textures described through this helper,
// and their hashes too.
TextureInfo texture2DInfo(TextureUsageBit usage, Format format, uint32_t width, uint32_t height) {
    TextureInfo info;
    info.type = TextureType::TEX2D;
    info.usage = usage;
    info.format = format;
    info.width = width;
    info.height = height;
    return info;
}

// One filter serves both minification and magnification; only the mip filter is chosen apart.
// Anisotropy and the comparison function stay at the record's defaults.
SamplerInfo clampedSamplerInfo(Filter filter, Filter mipFilter) {
    SamplerInfo info;
    info.minFilter = filter;
    info.magFilter = filter;
    info.mipFilter = mipFilter;
    info.addressU = Address::CLAMP;
    info.addressV = Address::CLAMP;
    info.addressW = Address::CLAMP;
    return info;
}

uint32_t hashRecord(const Color& color) {
    uint32_t seed = 0;
    hashCombine(seed, hashFloat(color.x));
    hashCombine(seed, hashFloat(color.y));
    hashCombine(seed, hashFloat(color.z));
    hashCombine(seed, hashFloat(color.w));
    return seed;
}

uint32_t hashRecord(const ColorAttachment& attachment) {
    return hashWords({hashWord(u32(attachment.format), u32(attachment.sampleCount)),
                      hashWord(u32(attachment.loadOp), u32(attachment.storeOp)),
                      hashWord(attachment.barrier)});
}

uint32_t hashRecord(const DepthStencilAttachment& attachment) {
    return hashWords({hashWord(u32(attachment.format), u32(attachment.sampleCount)),
                      hashWord(u32(attachment.depthLoadOp), u32(attachment.depthStoreOp)),
                      hashWord(u32(attachment.stencilLoadOp), u32(attachment.stencilStoreOp)),
                      hashWord(attachment.barrier)});
}

// Each list is reduced to its own hash before it is combined, so the same index counts differently
// by role: inputs {1} with no colors folds in the hash of {1} and then 0, while colors {1} with no
// inputs folds in 0 first.
uint32_t hashRecord(const SubpassInfo& subpass) {
    uint32_t seed = 8;
    hashCombine(seed, hashIndexList(subpass.inputs));
    hashCombine(seed, hashIndexList(subpass.colors));
    hashCombine(seed, hashIndexList(subpass.resolves));
    hashCombine(seed, hashIndexList(subpass.preserves));
    hashCombine(seed, subpass.depthStencil);
    hashCombine(seed, subpass.depthStencilResolve);
    hashCombine(seed, u32(subpass.depthResolveMode));
    hashCombine(seed, u32(subpass.stencilResolveMode));
    return seed; // shadingRate is deliberately not part of the key
}

uint32_t hashRecord(const SubpassDependency& dependency) {
    uint32_t seed = 8;
    hashCombine(seed, dependency.dstSubpass);
    hashCombine(seed, dependency.srcSubpass);
    // The barrier enters by address, not by content. Two dependencies that point to separate
    // barrier objects with identical fields are different keys, which matches the pointer
    // comparison in the equality below.
    hashCombine(seed, hashPointer(dependency.generalBarrier));
    hashCombine(seed, u32(dependency.prevAccesses));
    hashCombine(seed, u32(dependency.nextAccesses));
    return seed;
}

// The two depth-stencil attachments are plain members, so they are hashed whatever they hold,
// while the three lists may be empty and then contribute 0. Since subpass hashes are folded in,
// anything a subpass hash leaves out is left out of the render pass key as well.
uint32_t hashRecord(const RenderPassInfo& info) {
    uint32_t seed = 4;
    hashCombine(seed, hashList(info.colorAttachments));
    hashCombine(seed, hashRecord(info.depthStencilAttachment));
    hashCombine(seed, hashRecord(info.depthStencilResolveAttachment));
    hashCombine(seed, hashList(info.subpasses));
    hashCombine(seed, hashList(info.dependencies));
    return seed;
}

uint32_t hashRecord(const GeneralBarrierInfo& info) {
    // The padding word is part of the key, here and in the equality. Two barriers alike in every
    // other field but with different padding are separate keys, so code that fills this record
    // should leave the padding at one consistent value.
    return hashWords({hashWord(u32(info.prevAccesses), u32(info.nextAccesses)),
                      hashWord(u32(info.type), info._padding)});
}

uint32_t hashRecord(const TextureBarrierInfo& info) {
    // All nine members of the range are hashed beside the barrier's own fields, so barriers on
    // different mips, slices or planes of one texture get separate keys. A member added to the
    // range has to be added both here and to the equality.
    const ResourceRange& r = info.range;
    return hashWords({hashWord(u32(info.prevAccesses), u32(info.nextAccesses)),
                      hashWord(u32(info.type), r.width), hashWord(r.height, r.depthOrArraySize),
                      hashWord(r.firstSlice, r.numSlices), hashWord(r.mipLevel, r.levelCount),
                      hashWord(r.basePlane, r.planeCount), info.discardContents,
                      hashWord(info.srcQueue), hashWord(info.dstQueue)});
}

uint32_t hashRecord(const BufferBarrierInfo& info) {
    return hashWords({hashWord(u32(info.prevAccesses), u32(info.nextAccesses)),
                      hashWord(u32(info.type), info.offset), hashWord(info.size, info._padding),
                      info.discardContents, hashWord(info.srcQueue), hashWord(info.dstQueue)});
}

uint32_t hashAttributes(const std::vector<Attribute>& attributes) {
    // Six values are mixed in per attribute, and the seed starts at six times the count: no
    // attributes give 0, three start from 18. The length of the list therefore enters the hash
    // before any content does.
    auto seed = static_cast<uint32_t>(attributes.size() * 6);
    for (const Attribute& attribute : attributes) {
        hashCombine(seed, hashString(attribute.name));
        hashCombine(seed, u32(attribute.format));
        hashCombine(seed, attribute.isNormalized ? 1U : 0U);
        hashCombine(seed, attribute.stream);
        hashCombine(seed, attribute.isInstanced ? 1U : 0U);
        hashCombine(seed, attribute.location);
    }
    return seed;
}

bool operator==(const BufferInfo& lhs, const BufferInfo& rhs) {
    return lhs.usage == rhs.usage && lhs.memUsage == rhs.memUsage && lhs.size == rhs.size &&
           lhs.stride == rhs.stride && lhs.flags == rhs.flags;
}

bool operator==(const TextureInfo& lhs, const TextureInfo& rhs) {
    return lhs.type == rhs.type && lhs.usage == rhs.usage && lhs.format == rhs.format &&
           lhs.width == rhs.width && lhs.height == rhs.height && lhs.flags == rhs.flags &&
           lhs.layerCount == rhs.layerCount && lhs.levelCount == rhs.levelCount &&
           lhs.samples == rhs.samples && lhs.depth == rhs.depth &&
           lhs.externalRes == rhs.externalRes;
}

bool operator==(const SamplerInfo& lhs, const SamplerInfo& rhs) {
    return lhs.minFilter == rhs.minFilter && lhs.magFilter == rhs.magFilter &&
           lhs.mipFilter == rhs.mipFilter && lhs.addressU == rhs.addressU &&
           lhs.addressV == rhs.addressV && lhs.addressW == rhs.addressW &&
           lhs.maxAnisotropy == rhs.maxAnisotropy && lhs.cmpFunc == rhs.cmpFunc;
}

// Word comparisons: floats compare by their bits, as the memory words would.
bool operator==(const Viewport& lhs, const Viewport& rhs) {
    // Comparing depths by bits keeps equality reflexive: a NaN depth equals a copy with the same
    // bits, whereas a float comparison would report a viewport as different from itself.
    return lhs.left == rhs.left && lhs.top == rhs.top && lhs.width == rhs.width &&
           lhs.height == rhs.height && bitsOf(lhs.minDepth) == bitsOf(rhs.minDepth) &&
           bitsOf(lhs.maxDepth) == bitsOf(rhs.maxDepth);
}

bool operator==(const Rect& lhs, const Rect& rhs) {
    return lhs.x == rhs.x && lhs.y == rhs.y && lhs.width == rhs.width && lhs.height == rhs.height;
}

bool operator==(const Color& lhs, const Color& rhs) {
    return bitsOf(lhs.x) == bitsOf(rhs.x) && bitsOf(lhs.y) == bitsOf(rhs.y) &&
           bitsOf(lhs.z) == bitsOf(rhs.z) && bitsOf(lhs.w) == bitsOf(rhs.w);
}

bool operator==(const ColorAttachment& lhs, const ColorAttachment& rhs) {
    return lhs.format == rhs.format && lhs.sampleCount == rhs.sampleCount &&
           lhs.loadOp == rhs.loadOp && lhs.storeOp == rhs.storeOp && lhs.barrier == rhs.barrier;
}

bool operator==(const DepthStencilAttachment& lhs, const DepthStencilAttachment& rhs) {
    return lhs.format == rhs.format && lhs.sampleCount == rhs.sampleCount &&
           lhs.depthLoadOp == rhs.depthLoadOp && lhs.depthStoreOp == rhs.depthStoreOp &&
           lhs.stencilLoadOp == rhs.stencilLoadOp && lhs.stencilStoreOp == rhs.stencilStoreOp &&
           lhs.barrier == rhs.barrier;
}

bool operator==(const SubpassInfo& lhs, const SubpassInfo& rhs) {
    // Leaves out shadingRate just as the hash does. Subpasses that differ only in that field are
    // one key, so a cache keyed by these records gives both the same entry.
    return lhs.inputs == rhs.inputs && lhs.colors == rhs.colors && lhs.resolves == rhs.resolves &&
           lhs.preserves == rhs.preserves && lhs.depthStencil == rhs.depthStencil &&
           lhs.depthStencilResolve == rhs.depthStencilResolve &&
           lhs.depthResolveMode == rhs.depthResolveMode &&
           lhs.stencilResolveMode == rhs.stencilResolveMode;
}

bool operator==(const SubpassDependency& lhs, const SubpassDependency& rhs) {
    return lhs.srcSubpass == rhs.srcSubpass && lhs.dstSubpass == rhs.dstSubpass &&
           lhs.generalBarrier == rhs.generalBarrier && lhs.prevAccesses == rhs.prevAccesses &&
           lhs.nextAccesses == rhs.nextAccesses;
}

bool operator==(const RenderPassInfo& lhs, const RenderPassInfo& rhs) {
    // The vector comparisons check the lengths first and then use the element operators defined
    // above. Those are found through the namespace of the element types, so they have to stay in
    // ks::gfx rather than move to the unnamed namespace.
    return lhs.colorAttachments == rhs.colorAttachments &&
           lhs.depthStencilAttachment == rhs.depthStencilAttachment &&
           lhs.depthStencilResolveAttachment == rhs.depthStencilResolveAttachment &&
           lhs.subpasses == rhs.subpasses && lhs.dependencies == rhs.dependencies;
}

bool operator==(const GeneralBarrierInfo& lhs, const GeneralBarrierInfo& rhs) {
    return lhs.prevAccesses == rhs.prevAccesses && lhs.nextAccesses == rhs.nextAccesses &&
           lhs.type == rhs.type && lhs._padding == rhs._padding;
}

bool operator==(const TextureBarrierInfo& lhs, const TextureBarrierInfo& rhs) {
    const ResourceRange& a = lhs.range;
    const ResourceRange& b = rhs.range;
    return lhs.prevAccesses == rhs.prevAccesses && lhs.nextAccesses == rhs.nextAccesses &&
           lhs.type == rhs.type && a.width == b.width && a.height == b.height &&
           a.depthOrArraySize == b.depthOrArraySize && a.firstSlice == b.firstSlice &&
           a.numSlices == b.numSlices && a.mipLevel == b.mipLevel && a.levelCount == b.levelCount &&
           a.basePlane == b.basePlane && a.planeCount == b.planeCount &&
           lhs.discardContents == rhs.discardContents && lhs.srcQueue == rhs.srcQueue &&
           lhs.dstQueue == rhs.dstQueue;
}

bool operator==(const BufferBarrierInfo& lhs, const BufferBarrierInfo& rhs) {
    return lhs.prevAccesses == rhs.prevAccesses && lhs.nextAccesses == rhs.nextAccesses &&
           lhs.type == rhs.type && lhs.offset == rhs.offset && lhs.size == rhs.size &&
           lhs._padding == rhs._padding && lhs.discardContents == rhs.discardContents &&
           lhs.srcQueue == rhs.srcQueue && lhs.dstQueue == rhs.dstQueue;
}

} // namespace ks::gfx
