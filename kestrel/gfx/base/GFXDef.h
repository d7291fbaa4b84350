#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {

// Record hashes and key equalities. The object classes expose the same hashes as their static
// computeHash members; these free forms serve the caches and maps keyed by records.
uint32_t hashRecord(const BufferInfo& info);
uint32_t hashRecord(const TextureInfo& info);
uint32_t hashRecord(const TextureViewInfo& info);
uint32_t hashRecord(const SamplerInfo& info);
uint32_t hashRecord(const Color& color);
uint32_t hashRecord(const ColorAttachment& attachment);
uint32_t hashRecord(const DepthStencilAttachment& attachment);
uint32_t hashRecord(const SubpassInfo& subpass);
uint32_t hashRecord(const SubpassDependency& dependency);
uint32_t hashRecord(const RenderPassInfo& info);
uint32_t hashRecord(const GeneralBarrierInfo& info);
uint32_t hashRecord(const TextureBarrierInfo& info);
uint32_t hashRecord(const BufferBarrierInfo& info);
uint32_t hashAttributes(const std::vector<Attribute>& attributes);
uint32_t hashString(const std::string& text);

SamplerInfo unpackSamplerHash(uint32_t hash);

// The records the pipelines describe most: a one-level 2D texture of one format, and a sampler
// clamped on all three axes (no anisotropy, compare ALWAYS) for screen-space and shadow reads.
TextureInfo texture2DInfo(TextureUsageBit usage, Format format, uint32_t width, uint32_t height);
SamplerInfo clampedSamplerInfo(Filter filter, Filter mipFilter = Filter::NONE);

bool operator==(const BufferInfo& lhs, const BufferInfo& rhs);
bool operator==(const TextureInfo& lhs, const TextureInfo& rhs);
bool operator==(const SamplerInfo& lhs, const SamplerInfo& rhs);
bool operator==(const Viewport& lhs, const Viewport& rhs);
bool operator==(const Rect& lhs, const Rect& rhs);
bool operator==(const Color& lhs, const Color& rhs); // bitwise: -0 differs from 0
bool operator==(const ColorAttachment& lhs, const ColorAttachment& rhs);
bool operator==(const DepthStencilAttachment& lhs, const DepthStencilAttachment& rhs);
bool operator==(const SubpassInfo& lhs, const SubpassInfo& rhs);
bool operator==(const SubpassDependency& lhs, const SubpassDependency& rhs);
bool operator==(const RenderPassInfo& lhs, const RenderPassInfo& rhs);
bool operator==(const GeneralBarrierInfo& lhs, const GeneralBarrierInfo& rhs);
bool operator==(const TextureBarrierInfo& lhs, const TextureBarrierInfo& rhs);
bool operator==(const BufferBarrierInfo& lhs, const BufferBarrierInfo& rhs);

// Hash functor for unordered maps keyed by a record.
template <typename T>
struct RecordHasher {
    size_t operator()(const T& record) const { return hashRecord(record); }
};

// Barrier access sets derived from how a pass declares a resource; INVALID_ACCESS_FLAGS for a
// meaningless declaration. Pure functions, callable from any thread.
AccessFlagBit getAccessFlags(BufferUsageBit usage, MemoryUsageBit memUsage, MemoryAccessBit access,
                             ShaderStageFlagBit visibility);
AccessFlagBit getAccessFlags(TextureUsageBit usage, MemoryAccessBit access,
                             ShaderStageFlagBit visibility);

} // namespace ks::gfx
