#include "kestrel/bindings/auto/jsb_scene_render_ext.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/RenderCommonJsb.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/renderer/pipeline/common/DebugView.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/Skybox.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

namespace scene_render_ext {

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_scene_render_ext.cpp";

// A pointer to an object whose script class another module registers: Null and one line while
// neither its own class nor the fallback one is registered, else the usual conversion.
template <typename T>
bool laterClassToScript(T* from, const char* member, se::Value* to) {
    if (from == nullptr) {
        to->setNull();
        return true;
    }
    const char* dynamicName = typeid(T).name();
    if constexpr (std::is_polymorphic_v<T>) dynamicName = typeid(*from).name();
    if (jsb_detail::findNativeClass(dynamicName, typeid(T).name()) == nullptr) {
        SE_REPORT_E("%s: the class of %s is not registered yet\n", member, typeid(T).name());
        to->setNull();
        return true;
    }
    return kit::pointerToScript(from, to);
}

// What the root owns by plain pointer and deletes itself. Only addresses are kept: after the
// call they are compared, never followed.
struct RootOwned {
    const void* bridge{nullptr}; // the classic pipeline's bridge; the factory keeps its own
    const void* debugView{nullptr};
    const void* batcher{nullptr};
    std::vector<const void*> swapchains;

    explicit RootOwned(const ks::Root* root)
        : bridge(root->getCustomPipeline() == nullptr ? root->getPipeline() : nullptr),
          debugView(root->getDebugView()),
          batcher(root->getBatcher2D()),
          swapchains(root->getSwapchains().begin(), root->getSwapchains().end()) {}

    // Cuts the script objects of everything held before and not now. An address the root holds
    // again is a new object of the same class in the old one's place: its script object stays.
    void cutWhatWent(const ks::Root* root) const {
        const RootOwned now(root);
        const auto cut = [](const void* native) { kit::detachViewsIn(native, 1); };
        if (bridge != now.bridge) cut(bridge);
        if (debugView != now.debugView) cut(debugView);
        if (batcher != now.batcher) cut(batcher);
        for (const void* swapchain : swapchains) {
            if (std::find(now.swapchains.begin(), now.swapchains.end(), swapchain) ==
                now.swapchains.end()) {
                cut(swapchain);
            }
        }
    }
};

} // namespace

void initializeRoot(ks::Root* root, const void* info) {
    const RootOwned before(root);
    root->_initialize(info);
    before.cutWhatWent(root);
}

void destroyRoot(ks::Root* root) {
    const RootOwned before(root);
    root->destroy();
    before.cutWhatWent(root);
}

bool setRootPipeline(ks::Root* root, ks::pipeline::RenderPipeline* pipeline) {
    const RootOwned before(root);
    const bool set = root->setRenderPipeline(pipeline);
    before.cutWhatWent(root);
    return set;
}

ks::scene::IRenderWindowInfo scriptWindowInfo() {
    ks::scene::IRenderWindowInfo info;
    info.externalResLow = 0U;
    info.externalResHigh = 0U;
    info.externalFlag = ks::gfx::TextureFlagBit::NONE;
    return info;
}

bool initializeWindow(se::State& s, ks::scene::RenderWindow* window, ks::gfx::Device* device,
                      const ks::scene::IRenderWindowInfo& info) {
    const bool ok = window->initialize(device, info);
    if (ok && info.swapchain != nullptr) kit::keep(s.thisObject(), "swapchain", info.swapchain);
    return ok;
}

// The render graph's pipelines come back through the render module's own conversion, which
// picks the richest interface the object implements. The check that the module is there only
// reads the registry: a look-up through the fallback would enter the dynamic type under the
// base class and every later hand-out would lose the richer class's members.
static bool pipelineToScript(ks::render::PipelineRuntime* from, const char* member, se::Value* to) {
    if (from == nullptr) {
        to->setNull();
        return true;
    }
    if (se::ClassTypeRegistry::find(typeid(ks::render::PipelineRuntime).name()) == nullptr) {
        SE_REPORT_E("%s: the class of %s is not registered yet\n", member,
                    typeid(ks::render::PipelineRuntime).name());
        to->setNull();
        return true;
    }
    return ::native_to_sevalue(from, to);
}

bool js_ks_Root_pipeline_get(se::State& s) {
    ks::Root* root = kit::self<ks::Root>(s);
    if (root == nullptr) return true; // as every member of an object without its native
    return pipelineToScript(root->getPipeline(), "js_ks_Root_pipeline_get", &s.rval());
}

bool js_ks_Root_customPipeline_get(se::State& s) {
    ks::Root* root = kit::self<ks::Root>(s);
    if (root == nullptr) return true; // as every member of an object without its native
    // The held pipeline when it is the render graph's; its class is found by its dynamic type.
    ks::render::PipelineRuntime* pipeline =
        root->getCustomPipeline() != nullptr ? root->getPipeline() : nullptr;
    return pipelineToScript(pipeline, "js_ks_Root_customPipeline_get", &s.rval());
}

bool js_ks_Root_debugView_get(se::State& s) {
    ks::Root* root = kit::self<ks::Root>(s);
    if (root == nullptr) return true; // as every member of an object without its native
    return laterClassToScript(root->getDebugView(), "js_ks_Root_debugView_get", &s.rval());
}

// script: jsb.Root.getBatcher2D() -> n2d.Batcher2d or null
bool js_ks_Root_getBatcher2D(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    ks::Root* root = kit::self<ks::Root>(s);
    if (root == nullptr) return true; // as every member of an object without its native
    return laterClassToScript(root->getBatcher2D(), "js_ks_Root_getBatcher2D", &s.rval());
}

namespace {

bool isPartOf(const ks::pipeline::PipelineSceneData& data, const void* part) {
    return part == data.getFog() || part == data.getShadows() || part == data.getSkybox() ||
           part == data.getSkin() || part == data.getPostSettings() || part == data.getOctree();
}

// The part's script object; a new one of a part of the root pipeline's scene data keeps the
// scene data's script object, which holds a count on it.
template <typename T>
bool sceneDataPartToScript(se::State& s, T* part, const char* function) {
    bool made = false;
    if (!kit::pointerToScript(part, &s.rval(), &made)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    }
    if (!made || part == nullptr || !s.rval().isObject()) return true;
    const ks::Root* root = ks::Root::getInstance();
    ks::render::PipelineRuntime* pipeline = root != nullptr ? root->getPipeline() : nullptr;
    ks::pipeline::PipelineSceneData* data =
        pipeline != nullptr ? pipeline->getPipelineSceneData() : nullptr;
    if (data == nullptr || !isPartOf(*data, part)) return true;
    se::Value owner;
    if (!kit::pointerToScript(data, &owner) || !owner.isObject()) return true;
    return s.rval().toObject()->attachHiddenReference(owner.toObject());
}

template <typename Info>
bool resourceGetter(se::State& s, const char* function) {
    auto* self = kit::self<Info>(s);
    if (self == nullptr) return true;
    return sceneDataPartToScript(s, self->getResource(), function);
}

} // namespace

bool js_FogInfo_resource_get(se::State& s) {
    return resourceGetter<ks::scene::FogInfo>(s, "js_ks_scene_FogInfo__resource_get");
}
bool js_ShadowsInfo_resource_get(se::State& s) {
    return resourceGetter<ks::scene::ShadowsInfo>(s, "js_ks_scene_ShadowsInfo__resource_get");
}
bool js_SkyboxInfo_resource_get(se::State& s) {
    return resourceGetter<ks::scene::SkyboxInfo>(s, "js_ks_scene_SkyboxInfo__resource_get");
}
bool js_SkinInfo_resource_get(se::State& s) {
    return resourceGetter<ks::scene::SkinInfo>(s, "js_ks_scene_SkinInfo__resource_get");
}
bool js_PostSettingsInfo_resource_get(se::State& s) {
    return resourceGetter<ks::scene::PostSettingsInfo>(
        s, "js_ks_scene_PostSettingsInfo__resource_get");
}

bool js_RenderScene_getOctree(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::RenderScene>(s);
    if (self == nullptr) return true;
    return sceneDataPartToScript(s, self->getOctree(), "js_ks_scene_RenderScene_getOctree");
}

} // namespace scene_render_ext
