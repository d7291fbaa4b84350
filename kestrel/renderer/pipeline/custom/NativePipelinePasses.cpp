// The pipeline's pass adds: each adds one top-level vertex and appends it to the pass list.

#include "kestrel/renderer/pipeline/custom/NativePipeline.h"

#include "kestrel/foundation/threading/ThreadCheck.h"

#include <utility>

namespace ks::render {

namespace {

// Copies onto the graph's resource: a plain copy of a pmr string would take the default one.
ksstd::pmr::string copyOn(const ksstd::pmr::string& s, const PmrAllocator& alloc) {
    return ksstd::pmr::string(s.data(), s.size(), alloc);
}

ResolvePair copyOn(const ResolvePair& p, const PmrAllocator& alloc) {
    return {copyOn(p.source, alloc), copyOn(p.target, alloc), p.resolveFlags, p.mode, p.mode1};
}

CopyPair copyOn(const CopyPair& p, const PmrAllocator& alloc) {
    CopyPair out = p;
    out.source = copyOn(p.source, alloc);
    out.target = copyOn(p.target, alloc);
    return out;
}

MovePair copyOn(const MovePair& p, const PmrAllocator& alloc) {
    MovePair out = p;
    out.source = copyOn(p.source, alloc);
    out.target = copyOn(p.target, alloc);
    return out;
}

template <class Pair>
void copyAll(const ksstd::pmr::vector<Pair>& from, ksstd::pmr::vector<Pair>& to) {
    to.reserve(from.size());
    for (const Pair& p : from) to.push_back(copyOn(p, to.get_allocator()));
}

} // namespace

void NativePipeline::addResolvePass(const ksstd::pmr::vector<ResolvePair>& resolvePairs) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addResolvePass");
    ResolvePass pass{PmrAllocator(getMemoryResource())};
    copyAll(resolvePairs, pass.resolvePairs);
    addPassVertexInOrder("Resolve", "", std::move(pass), kNullVertex, renderGraph);
}

void NativePipeline::addCopyPass(const ksstd::pmr::vector<CopyPair>& pairs) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addCopyPass");
    CopyPass pass{PmrAllocator(getMemoryResource())};
    copyAll(pairs, pass.copyPairs);
    addPassVertexInOrder("Copy", "", std::move(pass), kNullVertex, renderGraph);
}

void NativePipeline::addUploadPass(ksstd::pmr::vector<UploadPair>& uploadPairs) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addUploadPass");
    CopyPass pass{PmrAllocator(getMemoryResource())};
    pass.uploadPairs.reserve(uploadPairs.size());
    for (UploadPair& p : uploadPairs) {
        UploadPair moved;
        moved.source = std::move(p.source); // the bytes change owner; none are copied
        moved.target = copyOn(p.target, pass.uploadPairs.get_allocator());
        moved.mipLevels = p.mipLevels;
        moved.numSlices = p.numSlices;
        moved.targetMostDetailedMip = p.targetMostDetailedMip;
        moved.targetFirstSlice = p.targetFirstSlice;
        moved.targetPlaneSlice = p.targetPlaneSlice;
        pass.uploadPairs.push_back(std::move(moved));
    }
    uploadPairs.clear();
    addPassVertexInOrder("Upload", "", std::move(pass), kNullVertex, renderGraph);
}

void NativePipeline::addMovePass(const ksstd::pmr::vector<MovePair>& movePairs) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addMovePass");
    MovePass pass{PmrAllocator(getMemoryResource())};
    copyAll(movePairs, pass.movePairs);
    addPassVertexInOrder("Move", "", std::move(pass), kNullVertex, renderGraph);
}

// ---- builder passes: filled in with the builders --------------------------------------------

RenderPassBuilder* NativePipeline::addRenderPass(uint32_t /*width*/, uint32_t /*height*/,
                                                 const std::string& /*passName*/) {
    return nullptr;
}

MultisampleRenderPassBuilder* NativePipeline::addMultisampleRenderPass(
    uint32_t /*width*/, uint32_t /*height*/, uint32_t /*count*/, uint32_t /*quality*/,
    const std::string& /*passName*/) {
    return nullptr;
}

ComputePassBuilder* NativePipeline::addComputePass(const std::string& /*passName*/) {
    return nullptr;
}

void NativePipeline::addBuiltinReflectionProbePass(const scene::Camera* /*camera*/) {}

} // namespace ks::render
