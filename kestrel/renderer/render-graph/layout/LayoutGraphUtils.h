#pragma once

#include "kestrel/renderer/render-graph/layout/Archive.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace ks {
struct IDescriptorInfo;
namespace gfx {
class Device;
} // namespace gfx
} // namespace ks

namespace ks::render {

// A block's identity while a set is assembled; compared field by field.
struct DescriptorBlockKey {
    int32_t updateFrequency{0};
    int32_t parameterType{0};
    int32_t descriptorType{0};
    int32_t visibility{0};

    auto operator<=>(const DescriptorBlockKey&) const = default;
};

DescriptorTypeOrder toDescriptorTypeOrder(gfx::DescriptorType type);
gfx::DescriptorType toGfxDescriptorType(DescriptorTypeOrder order);

// The descriptor name's id, made on first use (ids count up in order of first use).
uint32_t findOrAddDescriptorName(LayoutGraph& g, std::string_view name);

// Lays out one descriptor set of a shader: blocks in key order, bindings set-wide.
void buildDescriptorSetLayoutDesc(LayoutGraph& g, UpdateRate frequency, uint32_t set,
                                  const IDescriptorInfo& descriptors, SetLayoutRecord& layout,
                                  ksstd::pmr::memory_resource* scratch);
void fillDescriptorSetLayoutBindings(const SetLayoutRecord& layout,
                                     gfx::DescriptorSetLayoutInfo& info);

// Byte size of a uniform block; 0 when the sum overflows 32 bits.
uint32_t getUniformBlockSize(const std::vector<gfx::Uniform>& members);

void buildDeviceMacroString(const gfx::Device* device, std::string& out);

uint32_t getTextureType(uint32_t dimension, uint32_t arraySize);
uint32_t getResourceDimension(uint32_t textureType);

// Appends the archive's stages and phases, then its name tables, to the graph. A damaged
// archive (a read past the end, a count or length the bytes cannot hold, an unknown vertex
// kind, a parent that is no earlier vertex, a phase outside a stage) raises a runtime error
// "load graph failed"; the vertices read before stay in the graph.
void loadLayoutGraph(InputArchive& ar, LayoutGraph& g);

} // namespace ks::render
