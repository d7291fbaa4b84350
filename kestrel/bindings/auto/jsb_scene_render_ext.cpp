#include "kestrel/bindings/auto/jsb_scene_render_ext.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/core/Root.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/renderer/gfx-base/GFXSwapchain.h"
#include "kestrel/renderer/pipeline/DebugView.h"
#include "kestrel/renderer/pipeline/custom/RenderCommonJsb.h"
#include "kestrel/renderer/pipeline/custom/RenderInterfaceTypes.h"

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

bool js_ks_Root_getBatcher2D(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    ks::Root* root = kit::self<ks::Root>(s);
    if (root == nullptr) return true; // as every member of an object without its native
    return laterClassToScript(root->getBatcher2D(), "js_ks_Root_getBatcher2D", &s.rval());
}

} // namespace scene_render_ext
