/*
 * Describes a synthetic camera frame as a chain of frame-graph passes, for measuring and checking
 * the graph without real drawing. The names are interned up front in DeferredFrameNames, and
 * buildDeferredFrame then adds the passes in order, making textures and attachments with the two
 * small helpers. A pass hands its results on as handles in its DeferredFrameData, and a later pass
 * reads or writes those handles, which is what links them. The execute functions only look
 * resources up. The last colour travels by name through the blackboard to the present.
 */
#pragma once

// One camera of a deferred frame, as the classic stages shape it: clusters, a G-buffer and
// lighting render pass, transparent objects, screen-space reflections, a bloom chain,
// post-processing, UI and the present. Shared by the frame-graph tests and benchmark.

#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace ks::framegraph::test {

// One shape for all the passes, so two execute functions serve them all. They look up a as the
// read and b as the write; c and d carry extra targets, with d holding depth wherever a pass
// writes it. Slots that a pass does not set keep their default handle.
struct DeferredFrameData {
    Handle a;
    Handle b;
    Handle c;
    Handle d;
};

// Interned once, as stages do.
struct DeferredFrameNames {
    // The handles are made when this struct is built, so one instance kept across frames spares
    // the string lookups on each build.
    NameHandle clusterBuild = FrameGraph::internName("Cluster Build");
    NameHandle clusterCull = FrameGraph::internName("Cluster Cull");
    NameHandle clusters = FrameGraph::internName("Clusters");
    NameHandle lightIndices = FrameGraph::internName("Light Indices");
    NameHandle gbuffer = FrameGraph::internName("GBuffer");
    NameHandle albedo = FrameGraph::internName("Albedo");
    NameHandle normal = FrameGraph::internName("Normal");
    NameHandle emissive = FrameGraph::internName("Emissive");
    NameHandle depth = FrameGraph::internName("Depth Stencil");
    NameHandle lighting = FrameGraph::internName("Lighting");
    NameHandle lit = FrameGraph::internName("Lit Color");
    NameHandle transparent = FrameGraph::internName("Transparent");
    NameHandle reflection = FrameGraph::internName("Reflection");
    NameHandle reflectionResolve = FrameGraph::internName("Reflection Resolve");
    NameHandle reflectionTexture = FrameGraph::internName("Reflection Texture");
    NameHandle bloom = FrameGraph::internName("Bloom");
    NameHandle bloomTexture = FrameGraph::internName("Bloom Texture");
    NameHandle post = FrameGraph::internName("Post Process");
    NameHandle finalColor = FrameGraph::internName("Final Color");
    NameHandle ui = FrameGraph::internName("UI");
};

inline gfx::TextureInfo deferredTarget(gfx::Format format, uint32_t width, uint32_t height) {
    gfx::TextureInfo info;
    // Depth targets get no SAMPLED usage, while colour targets can be attached, sampled and used
    // as subpass inputs. A new format other than DEPTH_STENCIL counts as colour here.
    info.usage = format == gfx::Format::DEPTH_STENCIL
                     ? gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT |
                           gfx::TextureUsageBit::INPUT_ATTACHMENT
                     : gfx::TextureUsageBit::COLOR_ATTACHMENT | gfx::TextureUsageBit::SAMPLED |
                           gfx::TextureUsageBit::INPUT_ATTACHMENT;
    info.format = format;
    info.width = width;
    info.height = height;
    return info;
}

inline TargetAttachment::Descriptor deferredAttachment(bool depthStencil, gfx::LoadOp loadOp) {
    TargetAttachment::Descriptor desc;
    desc.usage =
        depthStencil ? TargetAttachment::Usage::DEPTH_STENCIL : TargetAttachment::Usage::COLOR;
    desc.loadOp = loadOp;
    // The end access follows the same flag as the usage: a depth attachment must not end in a
    // colour write, nor the reverse.
    desc.endAccesses = depthStencil ? gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE
                                    : gfx::AccessFlagBit::COLOR_ATTACHMENT_WRITE;
    return desc;
}

// Adds the frame's passes (sixteen and the present) to an empty graph.
inline void buildDeferredFrame(FrameGraph& graph, const DeferredFrameNames& n, gfx::Texture* target,
                               uint32_t width, uint32_t height) {
    using Builder = GraphPassBuilder;
    using Data = DeferredFrameData;
    const gfx::LoadOp CLEAR = gfx::LoadOp::CLEAR;
    const gfx::LoadOp LOAD = gfx::LoadOp::LOAD;
    // Every execute looks its targets up, as a stage's draw code would.
    const auto execute = [](const Data& data, const PassResources& table) {
        (void)table.getRead(TypedHandle<TextureResource>(data.a));
        (void)table.getWrite(TypedHandle<TextureResource>(data.b));
    };
    // The cluster passes' resources are buffers: looked up as what they are.
    const auto executeBuffers = [](const Data& data, const PassResources& table) {
        (void)table.getRead(TypedHandle<BufferResource>(data.a));
        (void)table.getWrite(TypedHandle<BufferResource>(data.b));
    };
    gfx::BufferInfo bufferInfo;
    bufferInfo.usage = gfx::BufferUsageBit::STORAGE;
    bufferInfo.memUsage = gfx::MemoryUsageBit::DEVICE;
    bufferInfo.size = 4096;

    // The setup functions capture locals by reference, and later passes read the handles from the
    // returned data at once, so this code relies on addPass running the setup before it returns.
    const Data& build = graph.addPass<Data>(
        80, n.clusterBuild,
        [&](Builder& b, Data& d) {
            d.b = b.write(b.create<BufferResource>(n.clusters, bufferInfo));
        },
        executeBuffers);
    const Data& cull = graph.addPass<Data>(
        81, n.clusterCull,
        [&](Builder& b, Data& d) {
            // Reading the handle that the build pass wrote is what makes this pass depend on it.
            d.a = b.read(build.b);
            d.b = b.write(b.create<BufferResource>(n.lightIndices, bufferInfo));
        },
        executeBuffers);
    const Data& gbuffer = graph.addPass<Data>(
        100, n.gbuffer,
        [&](Builder& b, Data& d) {
            const auto color = deferredAttachment(false, CLEAR);
            d.a = b.write(b.create<TextureResource>(
                              n.albedo, deferredTarget(gfx::Format::RGBA8, width, height)),
                          color);
            d.b = b.write(b.create<TextureResource>(
                              n.normal, deferredTarget(gfx::Format::RGBA16F, width, height)),
                          color);
            d.c = b.write(b.create<TextureResource>(
                              n.emissive, deferredTarget(gfx::Format::RGBA16F, width, height)),
                          color);
            d.d = b.write(b.create<TextureResource>(
                              n.depth, deferredTarget(gfx::Format::DEPTH_STENCIL, width, height)),
                          deferredAttachment(true, CLEAR));
            b.subpass(false, true);
        },
        execute);
    const Data& lighting = graph.addPass<Data>(
        200, n.lighting,
        [&](Builder& b, Data& d) {
            // The returned handles are dropped because execute does not look them up; the calls
            // still declare the G-buffer and the light indices as inputs of this pass.
            b.read(gbuffer.a);
            b.read(gbuffer.b);
            b.read(gbuffer.c);
            b.read(gbuffer.d);
            b.read(cull.b);
            d.a = b.write(b.create<TextureResource>(
                              n.lit, deferredTarget(gfx::Format::RGBA16F, width, height)),
                          deferredAttachment(false, CLEAR));
            // Loads rather than clears, since the depth comes from the G-buffer pass. The new
            // handle goes into d, and the transparent pass continues from it instead of from the
            // G-buffer's own.
            d.d = b.write(gbuffer.d, deferredAttachment(true, LOAD));
            b.subpass(true, true);
        },
        execute);
    const Data& transparent = graph.addPass<Data>(
        220, n.transparent,
        [&](Builder& b, Data& d) {
            d.a = b.write(lighting.a, deferredAttachment(false, LOAD));
            d.d = b.write(lighting.d, deferredAttachment(true, LOAD));
        },
        execute);
    const Data& reflection = graph.addPass<Data>(
        300, n.reflection,
        [&](Builder& b, Data& d) {
            b.read(transparent.a);
            b.read(transparent.d);
            // Written without an attachment descriptor, unlike the other textures of this frame,
            // so the graph also gets a texture write that is no render target.
            d.b = b.write(b.create<TextureResource>(
                n.reflectionTexture, deferredTarget(gfx::Format::RGBA8, width, height)));
        },
        execute);
    const Data& resolved = graph.addPass<Data>(
        301, n.reflectionResolve,
        [&](Builder& b, Data& d) {
            d.a = b.read(reflection.b);
            // Continues the lit colour by loading it; a clear would drop what the lighting and
            // transparent passes put there.
            d.b = b.write(transparent.a, deferredAttachment(false, LOAD));
        },
        execute);

    // Bloom: prefilter, three downsamples, three upsamples and the combine.
    Handle chain = resolved.b;
    // Sizes run on from step to step. With 1280x720 the first four steps give 640x360, 320x180,
    // 160x90 and 80x45, and the last four double back up to 1280x720. Rounding down is not undone:
    // a width of 100 goes 50, 25, 12, 6 and returns as 12, 24, 48, 96.
    uint32_t w = width;
    uint32_t h = height;
    for (uint16_t step = 0; step < 8; ++step) {
        const bool down = step < 4;
        // The floor of 1 keeps a small frame from asking for a texture of zero width.
        w = down ? std::max(1U, w / 2) : w * 2;
        h = down ? std::max(1U, h / 2) : h * 2;
        const Data& pass = graph.addPass<Data>(
            static_cast<uint16_t>(350 + step), n.bloom,
            [&](Builder& b, Data& d) {
                d.a = b.read(chain);
                d.b = b.write(b.create<TextureResource>(n.bloomTexture,
                                                        deferredTarget(gfx::Format::RGBA16F, w, h)),
                              deferredAttachment(false, CLEAR));
            },
            execute);
        // Moves on only after the pass is added, so a step reads the texture of the step before it
        // and never its own.
        chain = pass.b;
    }

    const Data& post = graph.addPass<Data>(
        400, n.post,
        [&](Builder& b, Data& d) {
            d.a = b.read(chain);
            // Post-processing takes both the end of the bloom chain and the colour from before
            // bloom, so the resolved target stays in use past the whole chain.
            b.read(resolved.b);
            d.b = b.write(b.create<TextureResource>(
                              n.finalColor, deferredTarget(gfx::Format::RGBA8, width, height)),
                          deferredAttachment(false, CLEAR));
            b.storeBlackboard(n.finalColor, d.b);
        },
        execute);
    graph.addPass<Data>(
        400, n.ui,
        [&](Builder& b, Data& d) {
            // Draws over the post-processed colour, so it loads it. This pass has the same number
            // as the one before and is added after it, since it needs the handle that one
            // returned.
            d.b = b.write(post.b, deferredAttachment(false, LOAD));
            // Stores the newer handle under the name the post pass used, so the present by name
            // below finds the colour with the UI on it.
            b.storeBlackboard(n.finalColor, d.b);
        },
        execute);
    graph.presentByName(n.finalColor, target, true);
}

} // namespace ks::framegraph::test
