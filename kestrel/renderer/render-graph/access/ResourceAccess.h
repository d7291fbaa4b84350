#pragma once

#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"

#include <boost/container/flat_set.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ks::render {

class LayoutGraph;

// One access request of a pass: the dependency check reads name, access type, flags and span.
struct ViewUse {
    const ksstd::pmr::string& name;
    uint32_t accessType{0}; // 0 read, 1 read-write, 2 write
    uint32_t visibility{0};
    uint32_t access{0};
    const gfx::ResourceRange& range;
};

using AccessMap = ksstd::pmr::flat_map<ksstd::pmr::string, ResourceUse>;

// Values of gfx access flags below this (or the shading-rate read) only read.
constexpr bool isReadOnlyAccess(uint32_t access) {
    return access < 0x40000U || access == 0x8000000U;
}

// Access flags in the high half, the stage visibility actually used in the low half.
uint64_t computeTextureAccess(const ksstd::pmr::string& name, uint32_t accessType,
                              uint32_t visibility, const ResourceGraph& resourceGraph,
                              bool allowInputAttachment);
// Access flags of a view of a buffer (a description of dimension 0).
uint32_t computeBufferAccess(const ResourceDesc& desc, uint32_t accessType, uint32_t visibility);

// The part of a resource a use touches when the view names no narrower part.
gfx::ResourceRange getDefaultSpan(const ResourceGraph& resourceGraph, uint32_t vertex);
// The first resource above a subresource (itself when it has no parent).
uint32_t findRootResource(const ResourceGraph& resourceGraph, uint32_t vertex);

uint32_t getDescriptorVisibility(const RenderGraph& renderGraph, const LayoutGraph& layoutGraph,
                                 uint32_t passID, std::string_view slotName);

void registerResourceUse(ResourceAccessGraph& accessGraph, const ResourceGraph& resourceGraph,
                         AccessMap& accessMap, const ViewUse& use);
// Previous access flags in the high half, the access vertex to follow in the low half.
uint64_t trackResourceAccess(ResourceAccessGraph& accessGraph, uint32_t vertex,
                             ResourceGraph& resourceGraph, const ViewUse& use);
// Adds dep -> vertex to both per-frame graphs unless present; a pass never follows itself.
void addDependency(ResourceAccessGraph& accessGraph, RelationGraph& relationGraph, uint32_t dep,
                   uint32_t vertex);

void splitDepthStencilPlanes(const ksstd::pmr::string& name, const AttachmentView& view,
                             ksstd::pmr::vector<std::pair<ksstd::pmr::string, uint32_t>>& out);

bool recordResourceViews(const Graphs& graphs, uint32_t vertex, AccessMap& accessMap,
                         const ComputeViewMap& computeViews);
void recordTransferAccess(const Graphs& graphs, uint32_t vertex, const ksstd::pmr::string& name,
                          uint32_t firstSlice, uint32_t firstMip, uint32_t plane,
                          uint32_t sliceCount, uint32_t mipCount, bool isSource);

void removeRelationVertex(RelationGraph& relationGraph, uint32_t vertex);

void normalizePath(ksstd::pmr::string& path);
void buildLayoutPath(ksstd::pmr::string& out, uint32_t vertex, std::string_view name,
                     const LayoutGraph& layoutGraph);
// The layout vertex of name below start (or from the root), or the null vertex.
uint32_t locate(uint32_t start, std::string_view name, const LayoutGraph& layoutGraph);

// The resource-graph name of one plane of a resource.
ksstd::pmr::string getSubresNameByPlane(const ksstd::pmr::string& name, uint32_t plane,
                                        const ResourceGraph& resourceGraph,
                                        ksstd::pmr::memory_resource* scratch);

// ---------------------------------------------------------------------------------------------
// Pass visitors.

struct AttachmentUse {
    uint32_t sampleCount{1};
    uint32_t accessType{0};
    uint32_t orderClass{0};
    uint32_t slotID{0};
    const ksstd::pmr::string* slotName{nullptr};
    const ksstd::pmr::string* name{nullptr};
    gfx::Format format{gfx::Format::UNKNOWN};
    uint32_t prevAccess{0};
    uint32_t nextAccess{0};
    uint32_t loadOp{0};
    uint32_t storeOp{0};
    uint32_t attachmentType{0};
};

struct SlotOrder {
    bool operator()(const AttachmentUse& lhs, const AttachmentUse& rhs) const {
        return lhs.slotID < rhs.slotID;
    }
};
struct KeyOrder {
    bool operator()(const AttachmentUse& lhs, const AttachmentUse& rhs) const;
};
// A pass or a lone subpass orders its attachments by slot; subpasses of a larger pass and
// compute subpasses by (sample count, access type, order class, name).
// Sorted vectors on the frame's memory resource: a pass holds a handful of attachments.
using SlotOrderedUses =
    boost::container::flat_set<AttachmentUse, SlotOrder,
                               ksstd::pmr::polymorphic_allocator<AttachmentUse>>;
using KeyOrderedUses = boost::container::flat_set<AttachmentUse, KeyOrder,
                                                  ksstd::pmr::polymorphic_allocator<AttachmentUse>>;

// False when an equal key is already in the set.
bool insertAttachmentUse(SlotOrderedUses& uses, const AttachmentUse& use);
bool insertAttachmentUse(KeyOrderedUses& uses, const AttachmentUse& use);

// Bit 0: some view follows a pass other than the source; bit 8: a depth-stencil view was met.
uint16_t recordAttachmentViews(const Graphs& graphs, uint32_t vertex, AccessMap& accessMap,
                               const AttachmentViewMap& views, SlotOrderedUses& uses);
uint16_t recordSubpassAttachmentViews(const Graphs& graphs, uint32_t vertex, AccessMap& accessMap,
                                      const AttachmentViewMap& views, KeyOrderedUses& uses);

void fillRenderPassInfo(const SlotOrderedUses& uses, RenderPassBuildInfo& buildInfo,
                        const ResourceGraph& resourceGraph);
void fillRenderPassInfo(const KeyOrderedUses& uses, RenderPassBuildInfo& buildInfo,
                        const ResourceGraph& resourceGraph);

void visitRasterPass(const Graphs& graphs, uint32_t passID, const RasterPass& pass);
void visitRasterSubpass(const Graphs& graphs, uint32_t subpassID, const RasterSubpass& subpass);
void visitComputeSubpass(const Graphs& graphs, uint32_t subpassID, const ComputeSubpass& subpass);
void visitCopyPass(const Graphs& graphs, uint32_t passID, const CopyPass& pass);
void finishRasterPass(const Graphs& graphs, uint32_t passID, const RasterPass& pass);

void computeSubpassPreserves(gfx::RenderPassInfo& info);
// Appends the index of every set bit, ascending; word k holds indices 64k to 64k + 63.
void appendBitIndices(std::span<const uint64_t> mask, std::vector<uint32_t>& list);

// ---------------------------------------------------------------------------------------------
// Moves and subresources.

// Aliases each source into its part of the target, or, when any pair cannot be aliased,
// records every pair as a copy.
void startMovePass(const Graphs& graphs, uint32_t passID, const MovePass& pass);
// True when every pair can be aliased; creates the targets' claim records.
bool validateMovePass(const MovePass& pass, ResourceAccessGraph& accessGraph,
                      const ResourceGraph& resourceGraph);
// False when a cell of the range was taken before or lies outside the record.
bool claimMoveTargetRange(MoveTargetClaim& claim, uint32_t firstSlice, uint32_t sliceCount,
                          uint32_t firstMip, uint32_t mipCount, uint32_t plane);
// "basePlane_planeCount_firstSlice_numSlices_mipLevel_levelCount"
ksstd::pmr::string makeRangeKey(const gfx::ResourceRange& range,
                                ksstd::pmr::memory_resource* resource);

// Turns targets with two or more moved parts into subresource views; runs once per build.
void subresourceAnalysis(ResourceAccessGraph& accessGraph, ResourceGraph& resourceGraph);
uint32_t addSubresourceViewVertex(std::string_view name, const ResourceDesc& desc, uint32_t traits,
                                  const gfx::SamplerInfo& samplerInfo, PlaneView view,
                                  ResourceGraph& resourceGraph, uint32_t parent);

} // namespace ks::render
