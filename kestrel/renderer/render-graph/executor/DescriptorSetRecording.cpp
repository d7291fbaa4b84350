// Descriptor sets of passes, queues and draws: made fresh from the layout pools each frame, from
// the vertex's BindingData, the resources its pass declared and the pipeline's defaults.

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/executor/PassRecording.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <cstring>

namespace ks::render {

namespace {

using AccessMap = ksstd::pmr::flat_map<ksstd::pmr::string, ResourceUse>;

// fillUniformBlock() compares member types with this value to pick the members that start as an
// identity matrix instead of zeros.
constexpr uint32_t kMat4Type = static_cast<uint32_t>(gfx::Type::MAT4);

// The texture type a sampled descriptor of this graphics type reads; 0 = none.
gfx::Texture* defaultTextureOf(const GraphRecordingContext& ctx, uint32_t graphicsType) {
    // Without a pipeline context, or without default resources in it, the answer is null, and so
    // it is for a graphics type outside 27 to 31. fillPassSet() then binds that null as it is.
    const auto* defaults =
        ctx.pipelineContext ? ctx.pipelineContext->defaultResources.get() : nullptr;
    if (defaults == nullptr) return nullptr;
    switch (graphicsType) {
    case 27: return defaults->getTexture(gfx::TextureType::TEX1D_ARRAY);
    case 28: return defaults->getTexture(gfx::TextureType::TEX2D);
    case 29: return defaults->getTexture(gfx::TextureType::TEX2D_ARRAY);
    case 30: return defaults->getTexture(gfx::TextureType::TEX3D);
    case 31: return defaults->getTexture(gfx::TextureType::CUBE);
    default: return nullptr;
    }
}

gfx::Buffer* defaultBufferOf(const GraphRecordingContext& ctx) {
    const auto* defaults =
        ctx.pipelineContext ? ctx.pipelineContext->defaultResources.get() : nullptr;
    return defaults ? defaults->getBuffer() : nullptr;
}

gfx::Sampler* defaultSampler(const GraphRecordingContext& ctx) {
    // Linear, wrapped, no mip filter: the record's defaults.
    return ctx.device->getSampler(gfx::SamplerInfo{});
}

// Gives a pointer to the value held in the map, not a copy, so a caller can test and read with one
// lookup. The pointer is good only until the map changes. A const map yields a pointer to const.
template <class Map, class Key>
auto* findIn(Map& map, const Key& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Serves the phase sets too: the rate picks the set within the layout vertex. Null means there is
// no set to make, whether the vertex is null, out of range or has no set at that rate, and callers
// then skip the work.
const SetLayoutRecord* perPassLayout(const LayoutGraph& lg, uint32_t layoutVertex,
                                     UpdateRate rate) {
    if (layoutVertex == kNullVertex || layoutVertex >= lg.numVertices()) return nullptr;
    const auto& sets = lg.descriptorSets.at(layoutVertex);
    const auto entry = sets.find(rate);
    return entry == sets.end() ? nullptr : &entry->second.layout;
}

LayoutNodeResources& layoutNodeOf(GraphRecordingContext& ctx, uint32_t layoutVertex) {
    return ctx.pipelineContext->layoutResources.at(layoutVertex);
}

// The block's CPU copy into a fresh pool buffer through the frame's command buffer.
gfx::Buffer* uploadBlock(GraphRecordingContext& ctx, UniformBlockData& data) {
    // With useViews the buffer written and the buffer bound differ: the data goes to the last
    // entry of usedBuffers, while the caller gets what acquire() returned. back() is therefore
    // read after acquire(), so that it names the buffer belonging to this call.
    gfx::Buffer* bound = data.pool.acquire();
    gfx::Buffer* target = data.pool.useViews ? data.pool.usedBuffers.back().get() : bound;
    if (target != nullptr) {
        ctx.commandBuffer->updateBuffer(target, data.cpuData.data(),
                                        static_cast<uint32_t>(data.cpuData.size()));
    }
    return bound;
}

gfx::AccessFlagBit accessOf(const GraphRecordingContext& ctx, const AccessMap* access,
                            uint32_t resource) {
    // Phase sets and the statistics set pass no map, so their images are bound with NONE.
    // Otherwise the map is keyed by resource name, which is why the index is turned into a name
    // first.
    if (access == nullptr) return gfx::AccessFlagBit::NONE;
    const auto& name = ctx.resourceGraph->names.at(resource);
    return gfx::AccessFlagBit(checkedAt(*access, name, FlatMapTag{}).access);
}

// The layout name of a pass or subpass: its own, else its parent pass's.
NameRef passLayoutName(const RenderGraph& g, uint32_t v) {
    // Used for the warning text alone; the vertex itself is resolved by passLayoutVertex().
    const NameRef own = g.layoutNames.at(v);
    const auto& parents = g.objects.at(v).parents;
    if (own.empty() && !parents.empty()) return g.layoutNames.at(parents.front());
    return own;
}

uint32_t firstParent(const RenderGraph& g, uint32_t v) {
    const auto& parents = g.objects.at(v).parents;
    return parents.empty() ? kNullVertex : parents.front();
}

// The handle is stored as a plain RefCounted, so the cast relies on nothing but materials having
// been put there.
Material* materialOf(const IntrusivePtr<RefCounted>& material) {
    return static_cast<Material*>(material.get());
}

// The material pass a quad or dispatch names, or null when there is none. Silent: recording
// the vertex says it, once.
scene::Pass* materialPassOf(Material* material, uint32_t passID) {
    if (material == nullptr) return nullptr; // a custom command: nothing to draw with
    const auto& passes = material->getPasses();
    if (!passes || passID >= passes->size()) return nullptr;
    return (*passes)[passID].get();
}

// One shared instance with static lifetime, so that a reference to "no resources" can be held or
// passed on without making a temporary.
const DescriptorBindings& emptyBindings() {
    static const DescriptorBindings empty;
    return empty;
}

} // namespace

// Members are laid out one after another: each starts where the sizes of those before it end, so a
// member after two mat4s starts at byte 128. With reset the block begins as zeros and unset
// matrices become identity, which suits a pass. Without it, unset members keep the bytes already
// in cpu, which lets a draw inherit them.
void fillUniformBlock(const LayoutGraph& lg, const gfx::UniformBlock& block, const BindingData& d,
                      bool reset, ksstd::pmr::vector<char>& cpu) {
    if (reset) std::fill(cpu.begin(), cpu.end(), char{0});
    size_t offset = 0;
    for (const auto& member : block.members) {
        const size_t size = size_t{gfx::getTypeSize(member.type)} * member.count;
        // Caps each write to what is left of the buffer. In an 80-byte buffer, a mat4 member with
        // a count of 2 wants 128 bytes but gets a room of 80, and a member after it gets 0.
        const size_t room = offset < cpu.size() ? std::min(size, cpu.size() - offset) : 0;
        const auto id = lg.valueIndex.find(ksstd::pmr::string(member.name.c_str()));
        // A name the layout graph does not know is treated like a known name without data: both
        // end at constants.end() and give an empty view.
        const auto held =
            id == lg.valueIndex.end() ? d.constants.end() : d.constants.find(id->second);
        const std::string_view bytes =
            held == d.constants.end() ? std::string_view() : held->second;
        if (!bytes.empty()) {
            // Data longer than the member is cut off, so it cannot run into the next one. Data
            // that is shorter leaves the tail as it was: zero after a reset, older bytes
            // otherwise.
            std::memcpy(cpu.data() + offset, bytes.data(), std::min(bytes.size(), room));
        } else if (reset && static_cast<uint32_t>(member.type) == kMat4Type) {
            static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            // Each array element gets its own identity, the last one cut to the room. With a room
            // of 80 and a count of 2, the first takes 64 bytes and the second the remaining 16.
            for (uint32_t i = 0; i != member.count; ++i) {
                const size_t at = i * sizeof(kIdentity);
                if (at >= room) break;
                std::memcpy(cpu.data() + offset + at, kIdentity,
                            std::min(sizeof(kIdentity), room - at));
            }
        }
        // Advances by the full size even when the write was cut or skipped, so that later members
        // stay at their place in the layout.
        offset += size;
    }
}

// Builds one set for a pass, subpass, queue or the statistics overlay. Each slot is looked up by
// name id in sources of falling priority, such as declared resource, then binding data, then
// pipeline default. The caller passes the layout record that belongs to layoutVertex, since the
// set and the block storage come from that vertex's node.
gfx::DescriptorSet* fillPassSet(GraphRecordingContext& ctx, uint32_t layoutVertex,
                                const SetLayoutRecord& layout, const BindingData& d,
                                const DescriptorBindings& resources, const AccessMap* access) {
    auto& node = layoutNodeOf(ctx, layoutVertex);
    gfx::DescriptorSet* set = node.setRecycler.allocate();
    auto& rg = *ctx.resourceGraph;
    for (const auto& block : layout.ranges) {
        uint32_t binding = block.firstBinding;
        for (const auto& desc : block.descriptorList) {
            const uint32_t id = desc.nameId;
            switch (static_cast<uint32_t>(block.typeOrder)) {
            case 0:
            case 1: {
                const auto& uniformBlock = checkedAt(layout.uniformBlockMap, id, UnorderedMapTag{});
                // The CPU copy belongs to the layout node, so passes and draws with the same
                // layout write to the same bytes in turn. Uploading after each fill, into a buffer
                // acquired for that fill, is what gives each set its own values.
                auto& data = checkedAt(node.uniformBlocks, id, UnorderedMapTag{});
                fillUniformBlock(*ctx.layoutGraph, uniformBlock, d, true, data.cpuData);
                set->bindBuffer(binding, uploadBlock(ctx, data), 0);
                break;
            }
            case 2: {
                gfx::Texture* texture = nullptr;
                // A texture the pass declared wins over one set in its binding data. The default
                // of the matching type comes last, so the slot has a texture of the right shape
                // when neither source names one.
                if (const auto* v = findIn(resources, id)) texture = rg.textureOf(*v);
                if (texture == nullptr) {
                    if (const auto* t = findIn(d.textures, id)) texture = t->get();
                }
                if (texture == nullptr) texture = defaultTextureOf(ctx, desc.uniformType);
                set->bindTexture(binding, texture, 0);
                if (const auto* s = findIn(d.samplers, id)) set->bindSampler(binding, *s, 0);
                break;
            }
            case 3: {
                const auto* s = findIn(d.samplers, id);
                // A separate sampler falls back to the default one, unlike the sampler of a
                // combined slot above, which is bound only when the data names it.
                set->bindSampler(binding, s ? *s : defaultSampler(ctx), 0);
                break;
            }
            case 5:
            case 6: {
                gfx::Buffer* buffer = nullptr;
                if (const auto* v = findIn(resources, id)) buffer = rg.bufferOf(*v);
                set->bindBuffer(binding, buffer ? buffer : defaultBufferOf(ctx), 0);
                break;
            }
            case 7:
                // The access flags declared for the image go along with the binding, so the set is
                // told how the pass uses it.
                if (const auto* v = findIn(resources, id)) {
                    set->bindTexture(binding, rg.textureOf(*v), 0, accessOf(ctx, access, *v));
                } else {
                    // Pooled sets go round the passes of a layout: one that declared no image
                    // must not keep another pass's.
                    set->bindTexture(binding, nullptr, 0);
                }
                break;
            case 8: {
                uint32_t at = binding;
                for (const auto& [entryID, v] : resources) {
                    set->bindTexture(at++, rg.textureOf(v), 0, accessOf(ctx, access, v));
                }
                break;
            }
            default: break; // plain textures bind nothing
            }
            // An array takes as many bindings as it has elements, and descriptors that bind
            // nothing still use up theirs. From a first binding of 4, array counts of 1, 3 and 1
            // start at 4, 5 and 8.
            binding += desc.arrayCount;
        }
    }
    set->update();
    return set;
}

// Makes a set for a single draw with the layout of the pass around it, from the draw's own binding
// data. It differs from fillPassSet() in its fallbacks: what the draw leaves out comes from the
// earlier set and the shared block copy, not from defaults. It returns null when the layout has no
// per-pass set.
gfx::DescriptorSet* fillDrawSet(GraphRecordingContext& ctx, uint32_t layoutVertex, uint32_t v) {
    const auto* layout = perPassLayout(*ctx.layoutGraph, layoutVertex, UpdateRate::PER_PASS);
    if (layout == nullptr) return nullptr;
    auto& node = layoutNodeOf(ctx, layoutVertex);
    // Members and slots the draw does not set keep what the pass's set holds.
    const gfx::DescriptorSet* fallback = node.setRecycler.current();
    // Must stay behind the read of current() above, because the fallback has to be the set made
    // before this one, not the one about to be filled.
    gfx::DescriptorSet* set = node.setRecycler.allocate();
    const auto& d = ctx.renderGraph->data.read(v);
    for (const auto& block : layout->ranges) {
        uint32_t binding = block.firstBinding;
        for (const auto& desc : block.descriptorList) {
            const uint32_t id = desc.nameId;
            switch (static_cast<uint32_t>(block.typeOrder)) {
            case 0:
            case 1: {
                const auto& uniformBlock =
                    checkedAt(layout->uniformBlockMap, id, UnorderedMapTag{});
                auto& data = checkedAt(node.uniformBlocks, id, UnorderedMapTag{});
                // Reset is off here: cpuData still holds what the last fill for this layout wrote,
                // so a draw that sets one member uploads that member together with the inherited
                // rest.
                fillUniformBlock(*ctx.layoutGraph, uniformBlock, d, false, data.cpuData);
                set->bindBuffer(binding, uploadBlock(ctx, data), 0);
                break;
            }
            case 2:
            case 8: {
                gfx::Texture* texture = nullptr;
                if (const auto* t = findIn(d.textures, id)) texture = t->get();
                if (texture == nullptr && fallback) texture = fallback->getTexture(binding, 0);
                // An input attachment found in neither place is left untouched. The break leaves
                // the switch and not the loop, so the binding is still advanced below.
                if (block.typeOrder == DescriptorTypeOrder::INPUT_ATTACHMENT && !texture) break;
                set->bindTexture(binding, texture, 0);
                if (block.typeOrder == DescriptorTypeOrder::SAMPLER_TEXTURE) {
                    if (const auto* s = findIn(d.samplers, id)) set->bindSampler(binding, *s, 0);
                }
                break;
            }
            case 3: {
                gfx::Sampler* sampler = nullptr;
                if (const auto* s = findIn(d.samplers, id)) sampler = *s;
                // No default sampler is used here: if neither the draw nor the earlier set has
                // one, null is bound.
                if (sampler == nullptr && fallback) sampler = fallback->getSampler(binding, 0);
                set->bindSampler(binding, sampler, 0);
                break;
            }
            case 5:
            case 6: {
                gfx::Buffer* buffer = nullptr;
                if (const auto* b = findIn(d.buffers, id)) buffer = b->get();
                if (buffer == nullptr && fallback) buffer = fallback->getBuffer(binding, 0);
                set->bindBuffer(binding, buffer, 0);
                break;
            }
            case 7: set->bindTexture(binding, nullptr, 0); break; // not another user's image
            default: break;
            }
            binding += desc.arrayCount;
        }
    }
    set->update();
    return set;
}

// A name is tried below the parent's layout first and at the top level second, so a subpass "b" in
// a pass "a" prefers a/b over a top-level b. A vertex without a name of its own takes its parent's
// layout, and one without a parent is looked up at the top level directly.
uint32_t passLayoutVertex(const RenderGraph& g, const LayoutGraph& lg, uint32_t v) {
    const auto& own = g.layoutNames.at(v);
    const uint32_t parent = firstParent(g, v);
    if (parent == kNullVertex) return locate(kNullVertex, own, lg);
    const uint32_t outer = locate(kNullVertex, g.layoutNames.at(parent), lg);
    if (own.empty()) return outer;
    const uint32_t below = outer == kNullVertex ? kNullVertex : locate(outer, own, lg);
    return below != kNullVertex ? below : locate(kNullVertex, own, lg);
}

// Climbs from the draw to its queue and on to the pass or subpass holding the queue, whose layout
// the draw's set follows. A draw that lacks either ancestor gets no set.
void prepareDrawSets(GraphRecordingContext& ctx, uint32_t v) {
    const auto& g = *ctx.renderGraph;
    const auto& lg = *ctx.layoutGraph;
    const uint32_t queue = firstParent(g, v);
    const uint32_t holder = queue == kNullVertex ? kNullVertex : firstParent(g, queue);
    if (holder == kNullVertex) return;
    const uint32_t layout = passLayoutVertex(g, lg, holder);
    gfx::DescriptorSet* made = nullptr;
    if (layout != kNullVertex) {
        made = fillDrawSet(ctx, layout, v);
        if (made) ctx.vertexSets[v].first = made;
    }
    if (g.vertices.at(v).tag != 10) return;
    const auto& scene = g.kinds.get<SceneDraw>(g.vertices.at(v));
    // This flag asks for a further set built on the top-level "default" layout, kept apart in
    // overlaySets.
    if ((scene.flags & 0x10U) == 0) return;
    const uint32_t overlay = locate(kNullVertex, "default", lg);
    if (overlay == kNullVertex) return;
    // When the pass already uses the "default" layout, the set made above serves and a second
    // would repeat it. If none was made, the overlay set is still tried.
    if (made == nullptr || overlay != layout) {
        if (auto* set = fillDrawSet(ctx, overlay, v)) ctx.overlaySets[v] = set;
    }
}

// Prepares one vertex according to its kind. A parent has to be prepared before its children: a
// queue reads the resource index its parent stored, and draws fall back on the set made for their
// pass or queue. preparePassSets() keeps that order.
void prepareVertexSets(GraphRecordingContext& ctx, uint32_t v) {
    auto& g = *ctx.renderGraph;
    const auto& lg = *ctx.layoutGraph;
    const auto& record = g.vertices.at(v);
    const auto scratch = PmrAllocator(ctx.scratch);
    // Needs the vertex's entry in resourceIndices, so the cases below store it before they call
    // this. A layout name that resolves to nothing is logged, while a layout without a per-pass
    // set is normal and passes silently.
    const auto fillOwnPassSet = [&](uint32_t vertex) {
        const uint32_t layout = passLayoutVertex(g, lg, vertex);
        if (layout == kNullVertex) {
            KS_LOG_WARNING("Render graph vertex \"%s\": layout \"%s\" names no layout vertex",
                           g.names.at(vertex).c_str(), passLayoutName(g, vertex).c_str());
            return;
        }
        const auto* desc = perPassLayout(lg, layout, UpdateRate::PER_PASS);
        if (desc == nullptr) return;
        const auto& access = ctx.dispatcher->getAccessMap(vertex);
        ctx.vertexSets[vertex].first = fillPassSet(ctx, layout, *desc, g.data.read(vertex),
                                                   ctx.resourceIndices.at(vertex), &access);
    };
    switch (record.tag) {
    case 1:
    case 4: {
        const auto& views = record.tag == 1 ? g.kinds.get<RasterPass>(record).computeViews
                                            : g.kinds.get<ComputePass>(record).computeViews;
        ctx.resourceIndices[v] = buildComputeViewBindings(*ctx.dispatcher, views, ctx.scratch);
        fillOwnPassSet(v);
        break;
    }
    case 2: {
        const auto& subpass = g.kinds.get<RasterSubpass>(record);
        // A subpass indexes its attachments along with its compute views, so that its descriptors
        // can find both.
        ctx.resourceIndices[v] = buildRasterViewBindings(*ctx.dispatcher, subpass.computeViews,
                                                         subpass.attachmentViews, ctx.scratch);
        fillOwnPassSet(v);
        break;
    }
    case 9: {
        const auto& queue = g.kinds.get<RenderQueue>(record);
        const uint32_t parent = firstParent(g, v);
        // A queue under a compute subpass has no resource index: it reads no declared resource.
        const auto* indexed = findIn(ctx.resourceIndices, parent);
        const DescriptorBindings& resources = indexed ? *indexed : emptyBindings();
        // A queue can get two sets from the same data and parent resources: the per-phase one is
        // stored as second, the per-pass one as first. The phase set is given no access map.
        if (const auto* desc = perPassLayout(lg, queue.phaseID, UpdateRate::PER_PHASE)) {
            ctx.vertexSets[v].second =
                fillPassSet(ctx, queue.phaseID, *desc, g.data.read(v), resources, nullptr);
        }
        if (const auto* desc = perPassLayout(lg, queue.passLayoutID, UpdateRate::PER_PASS)) {
            const auto& access = ctx.dispatcher->getAccessMap(parent);
            ctx.vertexSets[v].first =
                fillPassSet(ctx, queue.passLayoutID, *desc, g.data.read(v), resources, &access);
        }
        break;
    }
    case 10: {
        const auto& scene = g.kinds.get<SceneDraw>(record);
        if (!scene.camera) break;
        prepareDrawSets(ctx, v);
        // Remembered for the statistics overlay, which has no camera of its own. Each later draw
        // with a camera overwrites it, so the last one visited counts.
        ctx.currentProjection = static_cast<scene::Camera*>(scene.camera.get())->getMatProj();
        break;
    }
    case 11: {
        const auto& quad = g.kinds.get<QuadDraw>(record);
        if (quad.camera) {
            prepareDrawSets(ctx, v);
            ctx.currentProjection = static_cast<scene::Camera*>(quad.camera.get())->getMatProj();
        }
        // Done with or without a camera, since the quad's material has its own data to bring up to
        // date. materialPassOf() gives null for a missing material or a pass number out of range.
        if (auto* pass = materialPassOf(materialOf(quad.material), quad.passID)) {
            pass->update();
        }
        break;
    }
    case 12: {
        const auto& dispatch = g.kinds.get<ComputeDispatch>(record);
        if (auto* pass = materialPassOf(materialOf(dispatch.material), dispatch.passID)) {
            pass->update();
        }
        break;
    }
    default: break;
    }
    (void)scratch;
}

namespace {

void prepareStatisticsSet(GraphRecordingContext& ctx, uint32_t v) {
    const auto& pass = ctx.renderGraph->get<RasterPass>(v);
    scene::Model* model = ctx.pipeline->getProfiler();
    // The overlay needs the pass to ask for it and an enabled profiler model. Below, that model
    // must also have a submodel with at least one pass.
    if (!pass.showStatistics || model == nullptr || !model->isEnabled()) return;
    const auto& subModels = model->getSubModels();
    if (subModels.empty() || !subModels.front()->getPasses() ||
        subModels.front()->getPasses()->empty()) {
        return;
    }
    const scene::Pass& overlay = *subModels.front()->getPasses()->front();
    // The layout comes from the overlay's own material pass and not from the graph pass it is
    // drawn in, because the set has to match the overlay's shader.
    const uint32_t layout = overlay.getSubpassOrPassID();
    const auto* desc = perPassLayout(*ctx.layoutGraph, layout, UpdateRate::PER_PASS);
    if (desc == nullptr) return;
    BindingData data{PmrAllocator(ctx.scratch)};
    const auto id = ctx.layoutGraph->valueIndex.find(ksstd::pmr::string("ks_matProj"));
    // If the layout graph does not know this name, the data stays empty and fillUniformBlock()
    // gives mat4 members the identity.
    if (id != ctx.layoutGraph->valueIndex.end()) {
        data.constants.assign(id->second, ctx.currentProjection.m, sizeof(float) * 16);
    }
    ctx.statisticsSets[v] = fillPassSet(ctx, layout, *desc, data, emptyBindings(), nullptr);
}

} // namespace

// Walks the pass and everything below it with an explicit stack, parents before children, as
// prepareVertexSets() requires.
void preparePassSets(GraphRecordingContext& ctx, uint32_t pass) {
    const auto& g = *ctx.renderGraph;
    enum : uint8_t { kWhite, kGrey };
    ksstd::pmr::vector<uint8_t> colors(g.numVertices(), kWhite, PmrAllocator(ctx.scratch));
    ksstd::pmr::vector<uint32_t> stack(PmrAllocator(ctx.scratch));
    stack.push_back(pass);
    // Preorder, children in list order, culled ones too.
    while (!stack.empty()) {
        const uint32_t v = stack.back();
        stack.pop_back();
        // Vertices are marked when popped and not when pushed, so one reachable by two paths can
        // be on the stack twice. The second copy is dropped here, which keeps its sets from being
        // made again.
        if (colors[v] != kWhite) continue;
        colors[v] = kGrey;
        prepareVertexSets(ctx, v);
        const auto& children = g.objects.at(v).children;
        // Pushed in reverse because the stack hands back the last one first: children a, b, c go
        // in as c, b, a and come out as a, b, c.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (colors[*it] == kWhite) stack.push_back(*it);
        }
    }
    // Has to follow the walk, since it reads the projection that the draws below the pass left
    // behind.
    if (g.vertices.at(pass).tag == 1) prepareStatisticsSet(ctx, pass);
}

} // namespace ks::render
