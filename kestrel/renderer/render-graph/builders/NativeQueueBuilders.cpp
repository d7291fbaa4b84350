/*
 * Records what a render queue draws: an add method checks that its builder is still usable,
 * creates a child vertex of nodeID and fills the record in the graph. For camera-bound draws
 * constantTargets then gathers the scene data, the layout graph and the new vertex, and the write
 * helpers store into that vertex's binding data, camera first and environment textures last. If
 * the scene data or layout graph is absent, the draw stays recorded without constants. addScene
 * also returns a builder for its vertex, through which useLightFrustum can later bind the draw to
 * a light and change its culling.
 */
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"
#include "kestrel/renderer/render-graph/builders/detail/BuilderRecording.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

#include <string>
#include <utility>

// Render queues and the scenes in them: each add hangs one vertex under the queue, and
// camera-bound work gets the built-in camera, shadow and environment constants at once.
namespace ks::render {

namespace {

// Put into passID by addCustomCommand, whose quad has no material to take a pass from.
constexpr uint32_t kNoMaterialPass = 0xFFFFFFFFU;
constexpr ClearFlags kClearColor = 1;
constexpr uint32_t kVertexAndFragmentStages = 0x11;

// Where the built-in constants of a new vertex go. Without scene data or a layout graph (a
// pipeline not activated yet) nothing can be resolved, so nothing is written.
struct ConstantTargets {
    // Borrowed pointers, gathered for the length of one add call and not kept.
    const PipelineRuntime* runtime{nullptr};
    const pipeline::PipelineSceneData* sceneData{nullptr};
    const LayoutGraph* layoutGraph{nullptr};
    RenderGraph* graph{nullptr};
    uint32_t vertex{kNullVertex};

    // The runtime needs no test of its own: sceneData is read through it, so a non-null sceneData
    // implies a runtime.
    explicit operator bool() const { return sceneData != nullptr && layoutGraph != nullptr; }
    // Asked by the writes that need it: most scenes make none of those.
    gfx::Device* device() const { return runtime != nullptr ? runtime->getDevice() : nullptr; }
    // The vertex's data, made at the first call: a vertex nothing is written to keeps none.
    BindingData& data() const { return graph->data.at(vertex); }
};

// The vertex is a separate argument because the constants belong to the newly added child, while
// the builder's own nodeID names the queue.
inline ConstantTargets constantTargets(const NativeSetter& builder, uint32_t v) {
    ConstantTargets targets;
    targets.runtime = builder.pipelineRuntime;
    if (builder.pipelineRuntime) {
        targets.sceneData = builder.pipelineRuntime->getPipelineSceneData();
    }
    targets.layoutGraph = builder.layoutGraph;
    targets.graph = builder.renderGraph;
    targets.vertex = v;
    return targets;
}

// A null scene gives a null light, which callers take as a reason to leave out the main light's
// shadow constants.
const scene::DirectionalLight* mainLightOf(const scene::RenderScene* renderScene) {
    return renderScene ? renderScene->getMainLight() : nullptr;
}

// The camera a queue's scene or camera quad needs: set and in a render scene. Refused with a
// log line otherwise (a null scene would be read by culling).
bool checkSceneCamera(const scene::Camera* camera, const char* operation) {
    // The null test has to come first, since the next one calls into the camera.
    KS_FAIL_IF(camera == nullptr, false, "%s: null camera refused", operation);
    KS_FAIL_IF(camera->getScene() == nullptr, false, "%s: camera outside any scene refused",
               operation);
    return true;
}

// Initial culling: by the light's frustum when the binding asks, else by the camera, plus the
// light's bounds when a light shades the scene.
CullingModeFlags cullingFor(bool culledByLight, bool hasLight) {
    // The light's frustum replaces the other modes altogether. Thus (true, true) gives the light
    // frustum alone, (false, true) the camera frustum plus light bounds, and (false, false) the
    // camera frustum.
    if (culledByLight) return kCullByLightFrustum;
    return hasLight ? kCullByCameraFrustum | kCullByLightBounds : kCullByCameraFrustum;
}

// A null runtime, or one that is not a NativePipeline, fails the cast and yields all ones.
uint32_t indirectDrawIDOf(const PipelineRuntime* runtime) {
    const auto* pipeline = dynamic_cast<const NativePipeline*>(runtime);
    return pipeline ? pipeline->context().frameCulling.indirectDrawID : 0xFFFFFFFFU;
}

// The draw-indirect and instance buffers the pass already declared get one more read view
// each, seen by the vertex and fragment stages.
void addIndirectDrawViews(const NativeSetter& queueBuilder) {
    RenderGraph& graph = *queueBuilder.renderGraph;
    uint32_t top = queueBuilder.nodeID;
    // Climbs from the queue to its top-level vertex, whatever lies between them, such as a
    // subpass. The loop ends with top at the vertex that has no parent.
    for (uint32_t parent = firstParentOf(graph, top); parent != kNullVertex;
         parent = firstParentOf(graph, top)) {
        top = parent;
    }
    // The record is fetched by type below, so the tag has to be checked first; under any other
    // kind of pass nothing is added.
    if (graph.vertices.at(top).tag != RenderGraph::Kinds::tagOf<RasterPass>()) return;
    auto& views = graph.get<RasterPass>(top).computeViews;
    // The id is part of the resource name: with id 3 the views are looked up under
    // KSDrawIndirectBuffer3 and KSDrawInstanceBuffer3.
    const std::string suffix = std::to_string(indirectDrawIDOf(queueBuilder.pipelineRuntime));
    for (const char* slot : {"KSDrawIndirectBuffer", "KSDrawInstanceBuffer"}) {
        const std::string name = slot + suffix;
        // Looked up with find, because indexing would insert an entry for a buffer the pass never
        // declared.
        const auto found = views.find(name);
        if (found == views.end()) continue;
        // The view carries the bare slot name, without the id that is in the map's key. Views are
        // appended on every call, so two indirect scenes in one pass add two.
        auto view = makeTextureView(slot, 0);
        view.shaderStageFlags = kVertexAndFragmentStages;
        found->second.emplace_back(std::move(view));
    }
}

} // namespace

// ---- render queue ----------------------------------------------------------------------------

void NativeRenderQueueBuilder::addSceneOfCamera(const scene::Camera* camera, const LightInfo& light,
                                                SceneFilterFlags flags) {
    // The camera is looked at only once the builder has proved usable. A refusal by either check
    // adds no vertex.
    if (!isUsable("addSceneOfCamera") || !checkSceneCamera(camera, "addSceneOfCamera")) return;
    scene::RenderScene* renderScene = camera->getScene();
    // draw refers to the record inside the graph, so the assignments below complete the vertex in
    // place.
    const auto [v, draw] = emplacePassVertex<SceneDraw>("Camera", "", nodeID, *renderGraph);
    draw.scene = renderScene;
    draw.camera = const_cast<scene::Camera*>(camera);
    draw.light = light;
    draw.flags = flags;
    draw.cullingFlags = cullingFor(light.culledByLight, light.light != nullptr);
    // The light is held twice: in the binding, which decides culling by light, and here as the
    // light that shades the scene.
    draw.shadingLight = light.light;

    const auto out = constantTargets(*this, v);
    // The draw is complete by this point; what follows adds constants and nothing else.
    if (!out) return;
    const auto* mainLight = mainLightOf(renderScene);
    writeCameraConstants(camera, *out.layoutGraph, *out.sceneData, mainLight, out.data());
    // Null for any light that is not directional, and the shadow layers are then asked for without
    // one.
    const auto* directional = light.light && light.light->getType() == scene::LightType::DIRECTIONAL
                                  ? dynamic_cast<const scene::DirectionalLight*>(light.light.get())
                                  : nullptr;
    const auto* layers = getCameraShadowLayers(pipelineRuntime, camera, directional);
    // A shadow pass gets the frustum constants of the light it renders for and never the main
    // light's shadow constants. Without a bound light it gets neither.
    if (flags & kShadowPassFlag) {
        if (light.light) {
            writeLightFrustumConstants(out.device(), *out.layoutGraph, *out.sceneData, layers,
                                       light.light.get(), light.level, out.data());
        }
    } else if (mainLight) {
        writeMainLightShadowConstants(out.device(), *out.layoutGraph, *out.sceneData, mainLight,
                                      out.data());
    }
    bindEnvironmentTextures(out.device(), *out.layoutGraph, *out.sceneData, out.data());
}

SceneBuilder* NativeRenderQueueBuilder::addScene(const scene::Camera* camera,
                                                 SceneFilterFlags flags, scene::Light* light,
                                                 scene::RenderScene* scene) {
    if (!isUsable("addScene")) return nullptr;
    KS_FAIL_IF(camera == nullptr, nullptr, "addScene: null camera refused");
    // An explicitly passed scene wins over the camera's own, so a camera can draw a scene it does
    // not belong to.
    scene::RenderScene* renderScene = scene ? scene : camera->getScene();
    // Made in place: a draw made first and moved in costs a move and a destruction.
    const auto [v, draw] = emplacePassVertex<SceneDraw>("Scene", "", nodeID, *renderGraph);
    draw.scene = renderScene;
    draw.camera = const_cast<scene::Camera*>(camera);
    draw.flags = flags;
    draw.cullingFlags = cullingFor(false, light != nullptr);
    draw.shadingLight = light;
    // Made before the constants are written, because the light setters below are called on it. It
    // names the new scene vertex but keeps the queue's layout. The caller owns it.
    auto* builder =
        new NativeSceneBuilder(pipelineRuntime, renderGraph, v, layoutGraph, layoutID, counter());

    const auto out = constantTargets(*this, v);
    // Custom uniforms or missing targets skip both branches. This first branch also requires that
    // there is no light, since a light's constants need the vertex data that it avoids creating.
    if (!(flags & kCustomUniformsFlag) && out && light == nullptr &&
        !takesSceneBuiltins(*out.layoutGraph)) {
        // A layout without the scene's built-ins: the vertex keeps no data of its own, and the
        // ambient's sky is all the camera writes.
        refreshAmbientSky(camera, *out.sceneData);
    } else if (!(flags & kCustomUniformsFlag) && out) {
        writeCameraConstants(camera, *out.layoutGraph, *out.sceneData, mainLightOf(renderScene),
                             out.data());
        if (light) {
            // By the light's type; a ranged directional light writes nothing here.
            switch (light->getType()) {
            case scene::LightType::DIRECTIONAL:
                // The cast guards against a type tag that does not match the object's class; on a
                // mismatch nothing is written for the light. The other cases do the same.
                if (auto* l = dynamic_cast<scene::DirectionalLight*>(light)) {
                    builder->setBuiltinDirectionalLightConstants(l, camera);
                }
                break;
            case scene::LightType::SPHERE:
                if (auto* l = dynamic_cast<scene::SphereLight*>(light)) {
                    builder->setBuiltinSphereLightConstants(l, camera);
                }
                break;
            case scene::LightType::SPOT:
                if (auto* l = dynamic_cast<scene::SpotLight*>(light)) {
                    builder->setBuiltinSpotLightConstants(l, camera);
                }
                break;
            case scene::LightType::POINT:
                if (auto* l = dynamic_cast<scene::PointLight*>(light)) {
                    builder->setBuiltinPointLightConstants(l, camera);
                }
                break;
            default: break;
            }
        }
        bindEnvironmentTextures(out.device(), *out.layoutGraph, *out.sceneData, out.data());
    }
    // Outside the branches above on purpose of order: the buffer views are added even when the
    // flags ask for custom uniforms or no constants could be resolved.
    if (flags & kIndirectDrawFlag) addIndirectDrawViews(*this);
    return builder;
}

// No camera is involved, so the vertex gets no built-in constants here.
void NativeRenderQueueBuilder::addFullscreenQuad(Material* material, uint32_t passID,
                                                 SceneFilterFlags flags) {
    if (!isUsable("addFullscreenQuad")) return;
    QuadDraw& quad = emplacePassVertex<QuadDraw>("FullscreenQuad", "", nodeID, *renderGraph).record;
    quad.material = material;
    quad.passID = passID;
    quad.sceneFlags = flags;
}

void NativeRenderQueueBuilder::addCameraQuad(const scene::Camera* camera, Material* material,
                                             uint32_t passID, SceneFilterFlags flags) {
    if (!isUsable("addCameraQuad") || !checkSceneCamera(camera, "addCameraQuad")) return;
    const auto [v, quad] = emplacePassVertex<QuadDraw>("CameraQuad", "", nodeID, *renderGraph);
    quad.material = material;
    quad.passID = passID;
    quad.sceneFlags = flags;
    quad.camera = const_cast<scene::Camera*>(camera);

    // The same sequence as for a scene, but a quad has no light of its own: with the shadow flag
    // set, no shadow constants are written at all.
    const auto out = constantTargets(*this, v);
    if (!out) return;
    const auto* mainLight = mainLightOf(camera->getScene());
    writeCameraConstants(camera, *out.layoutGraph, *out.sceneData, mainLight, out.data());
    if (!(flags & kShadowPassFlag) && mainLight) {
        writeMainLightShadowConstants(out.device(), *out.layoutGraph, *out.sceneData, mainLight,
                                      out.data());
    }
    bindEnvironmentTextures(out.device(), *out.layoutGraph, *out.sceneData, out.data());
}

void NativeRenderQueueBuilder::clearRenderTarget(const std::string& name, const gfx::Color& color) {
    if (!isUsable("clearRenderTarget")) return;
    // The list takes the resource the graph's names live on, so the record can be moved into the
    // graph without changing resource.
    ClearTarget clear{PmrAllocator(renderGraph->names.get_allocator().resource())};
    ClearEntry entry;
    entry.slotName = makeKey(name, clear.clears.get_allocator().resource());
    // Requests a colour clear alone; the entry's remaining fields keep their defaults.
    entry.clearFlags = kClearColor;
    entry.clearColor = color;
    clear.clears.emplace_back(std::move(entry));
    addPassVertex("ClearRenderTarget", "", std::move(clear), nodeID, *renderGraph);
}

void NativeRenderQueueBuilder::setViewport(const gfx::Viewport& viewport) {
    if (!isUsable("setViewport")) return;
    // Overwrites the queue's viewport and adds no vertex, so the last call wins.
    renderGraph->get<RenderQueue>(nodeID).viewport = viewport;
}

void NativeRenderQueueBuilder::addCustomCommand(const std::string& customBehavior) {
    if (!isUsable("addCustomCommand")) return;
    QuadDraw quad;
    quad.passID = kNoMaterialPass;
    // Shares its vertex name with addFullscreenQuad. What tells the two apart is the passID and
    // the behaviour string stored in the vertex's data below.
    const auto v = addPassVertex("FullscreenQuad", "", std::move(quad), nodeID, *renderGraph);
    renderGraph->data.at(v).custom.assign(customBehavior.data(), customBehavior.size());
}

// ---- scene -----------------------------------------------------------------------------------

void NativeSceneBuilder::useLightFrustum(IntrusivePtr<scene::Light> light, uint32_t csmLevel,
                                         const scene::Camera* optCamera) {
    // Rebinds a draw that addScene has already recorded. A null light is accepted: the draw is
    // still marked as culled by light, and no frustum constants are written.
    if (!isUsable("useLightFrustum")) return;
    auto& draw = renderGraph->get<SceneDraw>(nodeID);
    draw.light.light = std::move(light);
    draw.light.level = csmLevel;
    // shadingLight is left alone. A draw added with a light goes from camera frustum plus light
    // bounds to light frustum plus light bounds.
    draw.light.culledByLight = true;
    // Without optCamera the draw keeps the camera it was added with.
    if (optCamera) draw.camera = const_cast<scene::Camera*>(optCamera);
    // Culled by the light from now on; light-bounds culling of the shading light stays.
    draw.cullingFlags =
        (draw.cullingFlags & ~(kCullByCameraFrustum | kCullByLightFrustum)) | kCullByLightFrustum;
    // Custom uniforms hold back the constants only; binding and culling have already changed.
    if (draw.flags & kCustomUniformsFlag) return;
    // Read back from the draw because the parameter was moved from above and is empty now.
    const scene::Light* bound = draw.light.light.get();
    if (bound == nullptr) return;
    // Spot and directional lights have frustum constants to write; for other types just the
    // binding and culling change.
    if (bound->getType() == scene::LightType::SPOT) {
        if (const auto* spot = dynamic_cast<const scene::SpotLight*>(bound)) {
            setBuiltinSpotLightFrustumConstants(spot);
        }
    } else if (bound->getType() == scene::LightType::DIRECTIONAL) {
        if (const auto* directional = dynamic_cast<const scene::DirectionalLight*>(bound)) {
            // Taken from the draw, so an optCamera given in this call is the one used for the
            // directional frustum.
            const auto* camera = static_cast<const scene::Camera*>(draw.camera.get());
            setBuiltinDirectionalLightFrustumConstants(camera, directional, csmLevel);
        }
    }
}

} // namespace ks::render
