// The pipeline's pass adds: each adds one top-level vertex and appends it to the pass list.

#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/builders/detail/BuilderRecording.h"

#include "kestrel/assets/RenderTexture.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/ReflectionProbe.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

namespace ks::render {

namespace {

// The probe's depth-stencil is owned by the graph and kept between frames.
constexpr uint32_t kReflectionProbeResidency = 3;
// Opaque draw lists, rendered for a reflection probe.
constexpr SceneFilterFlags kReflectionProbeSceneFlags = 0x2001;

// Copies onto the graph's resource: a plain copy of a pmr string would take the default one.
ksstd::pmr::string copyOn(const ksstd::pmr::string& s, const PmrAllocator& alloc) {
    // The explicit size carries over embedded zero characters and spares a length scan.
    return ksstd::pmr::string(s.data(), s.size(), alloc);
}

// Both names are rebuilt on alloc; the flags and modes follow by position, so their order here has
// to match ResolvePair.
ResolvePair copyOn(const ResolvePair& p, const PmrAllocator& alloc) {
    return {copyOn(p.source, alloc), copyOn(p.target, alloc), p.resolveFlags, p.mode, p.mode1};
}

// Strings built on the resource: assigning into a string keeps the resource it already has.
CopyPair copyOn(const CopyPair& p, const PmrAllocator& alloc) {
    // The numbers are passed by position, with the source's mip, slice and plane ahead of the
    // target's. Reordering the members of CopyPair means reordering this list as well.
    return {copyOn(p.source, alloc),
            copyOn(p.target, alloc),
            p.mipLevels,
            p.numSlices,
            p.sourceMostDetailedMip,
            p.sourceFirstSlice,
            p.sourcePlaneSlice,
            p.targetMostDetailedMip,
            p.targetFirstSlice,
            p.targetPlaneSlice};
}

// A move names mip, slice and plane for the target alone, so the list is shorter than the one for
// CopyPair.
MovePair copyOn(const MovePair& p, const PmrAllocator& alloc) {
    return {copyOn(p.source, alloc), copyOn(p.target, alloc), p.mipLevels,       p.numSlices,
            p.targetMostDetailedMip, p.targetFirstSlice,      p.targetPlaneSlice};
}

// Appends to the destination and leaves the source list untouched. The overload of copyOn is
// picked by the pair type, and the strings are built with the destination vector's own allocator,
// so list and names end up on the same resource.
template <class Pair>
void copyAll(const ksstd::pmr::vector<Pair>& from, ksstd::pmr::vector<Pair>& to) {
    // Sized for an empty destination, which is what the callers pass: their pass record has just
    // been made.
    to.reserve(from.size());
    for (const Pair& p : from) to.push_back(copyOn(p, to.get_allocator()));
}

} // namespace

// Ends recording on this pipeline. Dropping the pointer alone would leave two ways in: the flag
// closes the add methods through refusedAfterRelease, and the generation step closes builders that
// were handed out earlier.
void NativePipeline::releaseProgramLibrary() {
    _programLibrary = nullptr;
    _programLibraryReleased = true;
    // Builders hold the address of this counter and the value they were made with. One made at
    // generation 7 finds 8 here and ignores its calls from then on.
    ++_setupGeneration;
}

// True means the caller has to return at once. The add methods ask before they touch the graph, so
// a refused call leaves no vertex behind; those that return a builder answer with null.
bool NativePipeline::refusedAfterRelease(const char* operation) const {
    KS_FAIL_IF(_programLibraryReleased, true,
               "NativePipeline.%s: the render-graph module was destroyed; ignored", operation);
    return false;
}

// The caller keeps its pairs, since they are copied. An empty list still records a pass with
// nothing in it.
void NativePipeline::addResolvePass(const ksstd::pmr::vector<ResolvePair>& resolvePairs) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addResolvePass");
    if (refusedAfterRelease("addResolvePass")) return;
    // Built on the graph's allocator, so that the finished record can be moved into the graph
    // without its list having to change resource.
    ResolvePass pass{graphAllocator()};
    copyAll(resolvePairs, pass.resolvePairs);
    addPassVertexInOrder("Resolve", "", std::move(pass), kNullVertex, _renderGraph);
}

void NativePipeline::addCopyPass(const ksstd::pmr::vector<CopyPair>& pairs) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addCopyPass");
    if (refusedAfterRelease("addCopyPass")) return;
    // CopyPass has a list for copies and one for uploads; here the upload list stays empty.
    CopyPass pass{graphAllocator()};
    copyAll(pairs, pass.copyPairs);
    addPassVertexInOrder("Copy", "", std::move(pass), kNullVertex, _renderGraph);
}

// Takes the list over, unlike the other transfer passes: after a successful call the caller's
// vector is empty. A refused call returns before the loop and leaves the pairs with the caller.
void NativePipeline::addUploadPass(ksstd::pmr::vector<UploadPair>& uploadPairs) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addUploadPass");
    if (refusedAfterRelease("addUploadPass")) return;
    CopyPass pass{graphAllocator()};
    pass.uploadPairs.reserve(uploadPairs.size());
    // The target name is copied even though the source is moved, because a moved pmr string keeps
    // the resource it came with, which need not be the graph's.
    for (UploadPair& p : uploadPairs) {
        // The bytes change owner; none are copied.
        UploadPair moved{std::move(p.source),
                         copyOn(p.target, pass.uploadPairs.get_allocator()),
                         p.mipLevels,
                         p.numSlices,
                         p.targetMostDetailedMip,
                         p.targetFirstSlice,
                         p.targetPlaneSlice};
        pass.uploadPairs.push_back(std::move(moved));
    }
    // The pairs have given up their sources by now, so they are removed rather than left for the
    // caller to submit again.
    uploadPairs.clear();
    addPassVertexInOrder("Upload", "", std::move(pass), kNullVertex, _renderGraph);
}

void NativePipeline::addMovePass(const ksstd::pmr::vector<MovePair>& movePairs) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addMovePass");
    if (refusedAfterRelease("addMovePass")) return;
    MovePass pass{graphAllocator()};
    copyAll(movePairs, pass.movePairs);
    addPassVertexInOrder("Move", "", std::move(pass), kNullVertex, _renderGraph);
}

// ---- passes with builders -------------------------------------------------------------------

namespace {

// A new top-level raster pass, made in place in the graph.
uint32_t addRasterPassVertex(RenderGraph& graph, const std::string& passName, uint32_t width,
                             uint32_t height, uint32_t count, uint32_t quality) {
    const auto added = emplacePassVertexInOrder<RasterPass>(passName, passName, kNullVertex, graph);
    // A reference to the record stored in the graph, so the writes below need no second step to
    // take effect.
    RasterPass& pass = added.record;
    pass.width = width;
    pass.height = height;
    pass.count = count;
    pass.quality = quality;
    // Covers the whole target at full depth range: 1280 by 720 gives {0, 0, 1280, 720, 0, 1}. A
    // builder can replace it later.
    pass.viewport = gfx::Viewport{0, 0, width, height, 0.0F, 1.0F};
    return added.vertex;
}

// Null without a program library. The null travels on into the builders, where constantTargets
// then tests false and the built-in constants are left out.
const LayoutGraph* layoutGraphOf(const NativeProgramLibrary* library) {
    return library ? &library->layoutGraph : nullptr;
}

} // namespace

// Shared by addRenderPass and the reflection probe pass. It checks neither the thread nor the
// release flag, so a caller has to do both first. The builder comes from plain new and belongs to
// the caller.
NativeRenderPassBuilder* NativePipeline::addRasterPass(uint32_t width, uint32_t height,
                                                       const std::string& passName) {
    const auto v = addRasterPassVertex(_renderGraph, passName, width, height, 1, 0);
    const auto* layoutGraph = layoutGraphOf(_programLibrary);
    auto* builder = new NativeRenderPassBuilder(this, &_renderGraph, v, layoutGraph,
                                                locateLayout(layoutGraph, kNullVertex, passName),
                                                SetupCounter{&_setupGeneration});
    writeRasterPassConstants(width, height, *builder);
    return builder;
}

RenderPassBuilder* NativePipeline::addRenderPass(uint32_t width, uint32_t height,
                                                 const std::string& passName) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addRenderPass");
    if (refusedAfterRelease("addRenderPass")) return nullptr;
    return addRasterPass(width, height, passName);
}

MultisampleRenderPassBuilder* NativePipeline::addMultisampleRenderPass(
    uint32_t width, uint32_t height, uint32_t count, uint32_t quality,
    const std::string& passName) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addMultisampleRenderPass");
    if (refusedAfterRelease("addMultisampleRenderPass")) return nullptr;
    // The sample count and quality go to the pass here and again to its subpass below; the two
    // have to agree.
    const auto v = addRasterPassVertex(_renderGraph, passName, width, height, count, quality);
    const auto* layoutGraph = layoutGraphOf(_programLibrary);
    const auto layoutID = locateLayout(layoutGraph, kNullVertex, passName);
    // The one implicit subpass hangs under the pass and stays out of the pass list.
    const auto subpass =
        addRasterSubpassVertex(_renderGraph, layoutGraph, v, layoutID, "", count, quality);
    auto* builder = new NativeMultisampleRenderPassBuilder(
        this, &_renderGraph, v, layoutGraph, layoutID, subpass.vertex, subpass.layoutID);
    writeRasterPassConstants(width, height, *builder);
    return builder;
}

ComputePassBuilder* NativePipeline::addComputePass(const std::string& passName) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addComputePass");
    if (refusedAfterRelease("addComputePass")) return nullptr;
    const auto v = addPassVertexInOrder(passName, passName, ComputePass(graphAllocator()),
                                        kNullVertex, _renderGraph);
    const auto* layoutGraph = layoutGraphOf(_programLibrary);
    // Null when the builder cannot be made; the pass stays in the graph.
    return new (std::nothrow) NativeComputePassBuilder(
        this, &_renderGraph, v, layoutGraph, locateLayout(layoutGraph, kNullVertex, passName),
        SetupCounter{&_setupGeneration});
}

// Records one raster pass with one queue for each planar probe that is due. The scene is added
// with the caller's camera, while clear values and the queue's camera constants come from the
// probe's camera. If addSceneOfCamera refuses the caller's camera, the passes remain but draw no
// scene.
void NativePipeline::addBuiltinReflectionProbePass(const scene::Camera* camera) {
    KS_CHECK_MAIN_THREAD("NativePipeline::addBuiltinReflectionProbePass");
    if (refusedAfterRelease("addBuiltinReflectionProbePass")) return;
    const auto& probes = scene::ReflectionProbe::getEnabledProbes();
    // Each planar probe renders into its own pair of targets under its own pass name: the
    // first one rendered keeps index 0.
    uint32_t index = 0;
    for (scene::ReflectionProbe* probe : probes) {
        if (probe == nullptr || !probe->needRender() ||
            probe->getProbeType() != scene::ReflectionProbe::PROBE_TYPE_PLANAR) {
            continue;
        }
        const RenderTexture* texture = probe->getRealtimePlanarTexture();
        scene::RenderWindow* window = texture ? texture->getWindow() : nullptr;
        const scene::Camera* probeCamera = probe->getCamera();
        if (window == nullptr || probeCamera == nullptr) {
            KS_LOG_ERROR("reflection probe %u: planar probe without a window or camera skipped",
                         probe->getProbeId());
            continue;
        }
        const std::string cameraName = "Camera" + std::to_string(index);
        const std::string passName = "ReflectionProbePass" + std::to_string(index);
        // Advanced after the skips, so numbering has no gaps: a cube probe followed by two planar
        // ones yields ReflectionProbePass0 and ReflectionProbePass1.
        ++index;
        const std::string colorName = "reflectionProbePassColor" + cameraName;
        const std::string depthStencilName = "reflectionProbePassDS" + cameraName;
        const Vec2 area = probe->renderArea();
        // The casts drop any fraction, so 255.9 becomes 255.
        const auto width = static_cast<uint32_t>(area.x);
        const auto height = static_cast<uint32_t>(area.y);

        // The two targets are registered together, so finding the colour name is enough to know
        // that both exist.
        if (!containsResource(colorName)) {
            addRenderWindow(colorName, gfx::Format::RGBA8, width, height, window, "");
            addDepthStencil(depthStencilName, gfx::Format::DEPTH_STENCIL, width, height,
                            kReflectionProbeResidency);
        }
        // Names follow the order of the probes rendered in this call, so a name may have served
        // another probe before. The updates point it at this probe's window and size.
        updateRenderWindow(colorName, window, "");
        updateDepthStencil(depthStencilName, width, height, gfx::Format::DEPTH_STENCIL);

        // The layout is looked up as "default"; setName afterwards changes the vertex's name and
        // not the layout found. The builder is just a handle, and the pass outlives it in the
        // graph.
        std::unique_ptr<NativeRenderPassBuilder> pass(addRasterPass(width, height, "default"));
        pass->setName(passName);
        pass->setViewport(gfx::Viewport{0, 0, width, height, 0.0F, 1.0F});
        const uint32_t clearFlags = probeCamera->getClearFlag();
        // Either bit is enough for the colour: flags 1, 7 and 8 clear it, flags 6 loads what is
        // there.
        const auto colorLoad =
            (clearFlags & 0x1U) || (clearFlags & 0x8U) ? gfx::LoadOp::CLEAR : gfx::LoadOp::LOAD;
        pass->addRenderTarget(colorName, colorLoad, gfx::StoreOp::STORE,
                              probeCamera->getClearColor());
        // Both bits are required: flags 6 and 7 clear, while 2 or 4 alone load.
        const auto depthLoad = (clearFlags & 0x6U) == 0x6U ? gfx::LoadOp::CLEAR : gfx::LoadOp::LOAD;
        // The stencil value is cut to its low eight bits, so 0x1FF is stored as 0xFF.
        pass->addDepthStencil(
            depthStencilName, depthLoad, gfx::StoreOp::STORE, probeCamera->getClearDepth(),
            static_cast<uint8_t>(probeCamera->getClearStencil() & 0xFFU), clearFlags);

        std::unique_ptr<RenderQueueBuilder> queue(pass->addQueue(1, "reflect-map", ""));
        if (!queue) continue;
        // With no light and culledByLight false, cullingFor settles on the camera frustum alone.
        queue->addSceneOfCamera(camera, LightInfo{nullptr, probe, 0, false},
                                kReflectionProbeSceneFlags);
        // Keeps the scene data alive while the probe camera's constants are written.
        const IntrusivePtr<pipeline::PipelineSceneData> sceneData(_pipelineSceneData);
        queue->setBuiltinCameraConstants(probeCamera);
    }
}

} // namespace ks::render
