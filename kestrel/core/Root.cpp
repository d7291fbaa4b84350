/*
 * Connects a classic render pipeline to the PipelineRuntime interface and keeps the render
 * windows. Root::setRenderPipeline takes a reference to the pipeline, wraps it in a bridge, gives
 * the pipeline a bare pointer to that bridge and then activates it through the bridge. The bridge
 * has no state beyond its pipeline pointer, so macros set through it land in the pipeline's own
 * record. Windows are owned by the root's list and handed out as bare pointers.
 */
#include "kestrel/core/Root.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/renderer/pipeline/RenderPipeline.h"
#include "kestrel/renderer/pipeline/custom/RenderInterfaceTypes.h"
#include "kestrel/scene/RenderWindow.h"

#include <algorithm>
#include <string>

namespace ks {

namespace {

// The classic pipeline as a PipelineRuntime: every operation is forwarded to it or answered
// from its data.
class RenderPipelineBridge final : public render::PipelineRuntime {
public:
    explicit RenderPipelineBridge(pipeline::RenderPipeline* pipeline) : _pipeline(pipeline) {}

    bool activate(gfx::Swapchain* swapchain) override { return _pipeline->activate(swapchain); }
    bool destroy() noexcept override { return _pipeline->destroy(); }
    void render(const std::vector<scene::Camera*>& cameras) override { _pipeline->render(cameras); }
    gfx::Device* getDevice() const override { return _pipeline->getDevice(); }
    MacroRecord& getMacros() override { return _pipeline->getMacros(); }
    pipeline::GlobalDSManager* getGlobalDSManager() const override {
        return _pipeline->getGlobalDSManager();
    }
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const override {
        return _pipeline->getDescriptorSetLayout();
    }
    gfx::DescriptorSet* getDescriptorSet() const override { return _pipeline->getDescriptorSet(); }
    std::vector<gfx::CommandBuffer*>& getCommandBuffers() override {
        return _pipeline->getCommandBuffers();
    }
    pipeline::PipelineSceneData* getPipelineSceneData() const override {
        return _pipeline->getPipelineSceneData();
    }
    const std::string& getConstantMacros() const override { return _pipeline->getConstantMacros(); }
    scene::Model* getProfiler() const override { return _pipeline->getProfiler(); }
    void setProfiler(scene::Model* profiler) override { _pipeline->setProfiler(profiler); }
    // Answered here without asking the pipeline, so callers must be ready for null.
    pipeline::GeometryRenderer* getGeometryRenderer() const override { return nullptr; }
    float getShadingScale() const override { return _pipeline->getShadingScale(); }
    void setShadingScale(float scale) override { _pipeline->setShadingScale(scale); }

    const std::string& getMacroString(const std::string& name) const override {
        // The getter returns a reference, so the fallback has to outlive the call; a local string
        // would dangle.
        static const std::string empty;
        const std::string* value = typedMacro<std::string>(name, "a string");
        return value ? *value : empty;
    }
    int32_t getMacroInt(const std::string& name) const override {
        // Kinds are not converted: after setMacroBool("A", true), getMacroInt("A") logs a warning
        // and returns 0, the same result as for an absent name.
        const int32_t* value = typedMacro<int32_t>(name, "an integer");
        return value ? *value : 0;
    }
    bool getMacroBool(const std::string& name) const override {
        const bool* value = typedMacro<bool>(name, "a bool");
        return value ? *value : false;
    }
    void setMacroString(const std::string& name, const std::string& value) override {
        // Creates the entry when absent and otherwise replaces value and kind together, so a name
        // that held an integer is afterwards readable only through getMacroString.
        _pipeline->getMacros()[name] = value;
    }
    void setMacroInt(const std::string& name, int32_t value) override {
        _pipeline->getMacros()[name] = value;
    }
    void setMacroBool(const std::string& name, bool value) override {
        _pipeline->getMacros()[name] = value;
    }
    void onGlobalPipelineStateChanged() override { _pipeline->onGlobalPipelineStateChanged(); }
    // The argument's type selects the overload and with it the stored kind, which decides the
    // getter that can read the value back.
    void setValue(const std::string& name, int32_t value) override { setMacroInt(name, value); }
    void setValue(const std::string& name, bool value) override { setMacroBool(name, value); }
    bool isOcclusionQueryEnabled() const override { return false; }
    void resetRenderQueue(bool reset) override { _pipeline->resetRenderQueue(reset); }
    bool isRenderQueueReset() const override { return _pipeline->isRenderQueueReset(); }

private:
    // Null for an absent name; a value of another kind is a neutral value and a log line,
    // never a variant error (scripts pick the getter).
    template <typename T>
    const T* typedMacro(const std::string& name, const char* kind) const {
        const MacroRecord& macros = _pipeline->getMacros();
        // Uses find rather than operator[], so reading an unknown name does not add it to the
        // pipeline's record.
        const auto it = macros.find(name);
        if (it == macros.end()) return nullptr;
        const T* value = std::get_if<T>(&it->second);
        if (!value) {
            KS_LOG_WARNING("pipeline macro '%s' is not %s", name.c_str(), kind);
        }
        return value;
    }

    // Dereferenced unchecked by the forwarding methods, so it must not be null;
    // createRenderPipelineBridge refuses null before building a bridge.
    pipeline::RenderPipeline* _pipeline; // the root holds the counted reference
};

} // namespace

Root* Root::instance = nullptr;

Root::Root(gfx::Device* device) : _device(device) {
    KS_CHECK_MAIN_THREAD("Root::Root");
    // The newest root takes over the global pointer, even when an earlier one still exists.
    instance = this;
}

Root::~Root() {
    KS_CHECK_MAIN_THREAD("Root::~Root");
    // Cleared only by the root it points to: if A and then B are created, destroying A leaves B as
    // the instance.
    if (instance == this) instance = nullptr;
    // The bridge goes first because it holds a bare pointer to the pipeline, which the next line
    // may free.
    _pipelineRuntime.reset();
    _classicPipeline = nullptr;
}

bool Root::setRenderPipeline(pipeline::RenderPipeline* rppl) {
    KS_CHECK_MAIN_THREAD("Root::setRenderPipeline");
    // A null argument is refused before anything changes, so the current pipeline stays in use.
    if (!rppl) {
        KS_LOG_WARNING("Root: no render pipeline given");
        return false;
    }
    _classicPipeline = rppl;
    _pipelineRuntime = createRenderPipelineBridge(rppl);
    // Set before activation, so the pipeline can already reach its runtime while activate runs.
    // Ownership stays with _pipelineRuntime.
    rppl->setPipelineRuntime(_pipelineRuntime.get());
    if (!_pipelineRuntime->activate(nullptr)) {
        // The undo order matters: the pipeline forgets the bridge before the bridge is freed, and
        // rppl is used before its reference is dropped. After a failure the root has no pipeline,
        // even if one was set before.
        rppl->setPipelineRuntime(nullptr);
        _pipelineRuntime.reset();
        _classicPipeline = nullptr;
        return false;
    }
    return true;
}

scene::RenderWindow* Root::createWindow(const scene::IRenderWindowInfo& info) {
    IntrusivePtr<scene::RenderWindow> window(new scene::RenderWindow());
    window->initialize(_device, info);
    // The list's reference keeps the window alive once the local one ends; the returned pointer is
    // good until the window is destroyed through the root, unless the caller holds its own
    // reference.
    _windows.push_back(window);
    return window.get();
}

void Root::destroyWindow(scene::RenderWindow* window) {
    // The argument is only compared by address, so null, an unknown window or one already removed
    // is ignored.
    const auto it = std::find_if(_windows.begin(), _windows.end(),
                                 [window](const auto& held) { return held.get() == window; });
    if (it == _windows.end()) return;
    (*it)->destroy();
    // Erased after destroy, since dropping this reference may free the window.
    _windows.erase(it);
}

void Root::destroyWindows() {
    // Each window is destroyed explicitly, so one that is still referenced elsewhere also gives up
    // its resources now and not at its last release.
    for (const IntrusivePtr<scene::RenderWindow>& window : _windows) window->destroy();
    _windows.clear();
}

std::unique_ptr<render::PipelineRuntime> createRenderPipelineBridge(
    pipeline::RenderPipeline* pipeline) {
    if (!pipeline) return nullptr;
    // The bridge does not keep the pipeline alive; whoever owns the result must hold the pipeline
    // for at least as long.
    return std::make_unique<RenderPipelineBridge>(pipeline);
}

} // namespace ks
