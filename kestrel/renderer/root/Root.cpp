/*
 * Runs the engine's renderer from one main-thread object that holds the windows, scenes,
 * swapchains and the pipeline drawing them. System windows become render windows with swapchains
 * first, because setRenderPipeline() refuses to work without the main window's swapchain. A
 * classic pipeline is wrapped in a bridge and a render-graph one is used directly, so the rest of
 * the code talks to a single PipelineRuntime pointer. Each frameMove() then gathers cameras from
 * the windows, sorts them, renders and presents, emitting events between the steps. Teardown goes
 * from scenes to pipeline to swapchains, and a separate per-device owner for pools and cached
 * states follows at the end.
 */
#include "kestrel/renderer/root/Root.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/StringHelper.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/Device.h"
#include "kestrel/platform/interfaces/modules/ISystemWindow.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/framegraph/DeviceObjectPool.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/common/DebugView.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/SceneGlobals.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

#include <algorithm>
#include <string>

namespace ks {

namespace {

// The classic pipeline as a PipelineRuntime: every operation is forwarded to it or answered
// from its data.
class RenderPipelineBridge final : public render::PipelineRuntime {
public:
    // Stores a bare pointer and takes no reference, so the pipeline has to outlive the bridge.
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
    // Null is the fixed answer for a classic pipeline, so callers have to be ready for it.
    pipeline::GeometryRenderer* getGeometryRenderer() const override { return nullptr; }
    float getShadingScale() const override { return _pipeline->getShadingScale(); }
    void setShadingScale(float scale) override { _pipeline->setShadingScale(scale); }

    const std::string& getMacroString(const std::string& name) const override {
        // The getter returns a reference, so the fallback for a missing or mistyped macro needs
        // storage that outlives the call.
        static const std::string empty;
        const std::string* value = typedMacro<std::string>(name, "a string");
        return value ? *value : empty;
    }
    int32_t getMacroInt(const std::string& name) const override {
        // A stored 0, an absent name and a value of another kind all come back as 0; only the last
        // of them leaves a log line.
        const int32_t* value = typedMacro<int32_t>(name, "an integer");
        return value ? *value : 0;
    }
    bool getMacroBool(const std::string& name) const override {
        const bool* value = typedMacro<bool>(name, "a bool");
        return value ? *value : false;
    }
    void setMacroString(const std::string& name, const std::string& value) override {
        // Assignment replaces whatever the name held, its kind included: after setMacroInt("X",
        // 1), setMacroString("X", "a") leaves a string, and getMacroInt("X") then logs and gives
        // 0.
        _pipeline->getMacros()[name] = value;
    }
    void setMacroInt(const std::string& name, int32_t value) override {
        _pipeline->getMacros()[name] = value;
    }
    void setMacroBool(const std::string& name, bool value) override {
        _pipeline->getMacros()[name] = value;
    }
    void onGlobalPipelineStateChanged() override { _pipeline->onGlobalPipelineStateChanged(); }
    // The argument's type picks the overload and so the stored kind: setValue("X", 1) stores an
    // integer, which getMacroBool("X") does not convert but reports as false, while setValue("X",
    // true) stores a bool.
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
        // Looks up with find() rather than operator[], so that asking for a macro never adds it to
        // the record.
        const auto it = macros.find(name);
        if (it == macros.end()) return nullptr;
        const T* value = std::get_if<T>(&it->second);
        if (!value) {
            KS_LOG_WARNING("pipeline macro '%s' is not %s", name.c_str(), kind);
        }
        // Points into the pipeline's own record: a string handed out by reference from here
        // changes when the macro is set again.
        return value;
    }

    pipeline::RenderPipeline* _pipeline; // the root holds the counted reference
};

} // namespace

// Roots in order of creation, the newest at the back. The function-local static is built on first
// use, so a root can register whatever the order of static initialisation.
std::vector<Root*>& Root::liveRoots() {
    static std::vector<Root*> roots;
    return roots;
}

// Root holds this through a unique_ptr, which needs the complete type when it is deleted; the
// definition therefore has to stay above Root's constructor and destructor.
struct Root::EventListeners {
    event::TargetEventListenerList<BeforeCommit> beforeCommit;
    event::TargetEventListenerList<BeforeRender> beforeRender;
    event::TargetEventListenerList<AfterRender> afterRender;
    event::TargetEventListenerList<AfterPresent> afterPresent;
    event::TargetEventListenerList<PipelineChanged> pipelineChanged;
};

namespace {

// Null without a platform, for example when the engine runs with no windowing at all; every caller
// tests the result before using it.
ISystemWindowManager* systemWindowManager() {
    BasePlatform* platform = BasePlatform::getPlatform();
    return platform ? platform->getInterface<ISystemWindowManager>() : nullptr;
}

int32_t deviceOrientation() { return Device::getDeviceOrientation(); }

// Finds an entry by address alone, without taking a reference, and gives end() when the list does
// not hold the item.
template <typename T>
auto findHeld(std::vector<IntrusivePtr<T>>& list, const T* item) {
    return std::find_if(list.begin(), list.end(),
                        [item](const IntrusivePtr<T>& held) { return held.get() == item; });
}

} // namespace

Root::Root(gfx::Device* device)
    : _eventListeners(std::make_unique<EventListeners>()), _device(device) {
    KS_CHECK_MAIN_THREAD("Root::Root");
    liveRoots().push_back(this);
    // The newest root becomes the current one at once, even if another is alive; the destructor
    // hands the role back.
    setCurrent(this);
    // Only a starting capacity that spares the first frames some allocations, not a limit on
    // cameras or swapchains.
    _cameraList.reserve(6);
    _swapchains.reserve(2);
}

Root::~Root() {
    KS_CHECK_MAIN_THREAD("Root::~Root");
    // What names the root reads null from here on, its teardown included.
    _weakLinks.clear();
    destroy();
    // A second root a script made and let go must not leave the engine without its root.
    std::vector<Root*>& roots = liveRoots();
    // The root leaves the list before a successor is chosen, otherwise back() could return the
    // very root being destroyed. With roots A, B and C alive and C current, destroying C makes B
    // current, while destroying A changes nothing but the list.
    roots.erase(std::remove(roots.begin(), roots.end(), this), roots.end());
    Root* next = roots.empty() ? nullptr : roots.back();
    if (current() == this) setCurrent(next);
    _debugView.reset();
    // Released only after destroy(), which still walks the windows to part them from the
    // swapchains it deletes.
    _windows.clear();
    _tempWindow = nullptr;
    _curWindow = nullptr;
    _mainWindow = nullptr;
}

// Sets up what needs the platform and the device: a render window for each system window already
// open, the window listeners, the joint limit for skinning and the debug view. It chooses no
// pipeline; setRenderPipeline() does that afterwards and relies on the main window found here.
void Root::_initialize(const void* /*info*/) {
    KS_CHECK_MAIN_THREAD("Root::_initialize");
    // Swapchain windows turn with the device.
    scene::setDeviceOrientationSource(&deviceOrientation);

    if (ISystemWindowManager* manager = systemWindowManager()) {
        for (const auto& [id, systemWindow] : manager->getWindows()) {
            scene::RenderWindow* window = createRenderWindowFromSystemWindow(systemWindow.get());
            // A system window whose swapchain could not be made yields null and is passed over, so
            // _mainWindow can still be null after the loop.
            if (!_mainWindow && window &&
                systemWindow->getWindowId() == ISystemWindow::MAIN_WINDOW_ID) {
                _mainWindow = window;
            }
        }
    }
    _curWindow = _mainWindow;

    addWindowEventListener();

    // Three vectors per joint beside the 74 the other uniforms take; a device with fewer has
    // no room for uniform skinning (the joints then go through a texture).
    const uint32_t vectors = _device ? _device->getCapabilities().maxVertexUniformVectors : 0;
    // The test against 74 comes first because the subtraction is unsigned and would wrap to a huge
    // number. 256 vectors give (256 - 74) / 3 = 60 joints, 4096 would give 1340 and are capped at
    // 256, and 74 or fewer give 0, as does a missing device.
    const uint32_t maxJoints = vectors > 74 ? std::min<uint32_t>((vectors - 74) / 3, 256) : 0;
    pipeline::resizeLocalSkinningLayout(maxJoints);

    _debugView = std::make_unique<pipeline::DebugView>();
    _debugView->resetState();
}

// Passes the loss and return of native windows on to the render windows. Each of them receives the
// id, not just the one it belongs to. The callbacks capture this, which is why destroy() resets
// both listeners.
void Root::addWindowEventListener() {
    _windowDestroyListener.bind([this](uint32_t windowId) {
        for (const IntrusivePtr<scene::RenderWindow>& window : _windows) {
            window->onNativeWindowDestroy(windowId);
        }
    });
    _windowRecreatedListener.bind([this](uint32_t windowId) {
        for (const IntrusivePtr<scene::RenderWindow>& window : _windows) {
            window->onNativeWindowResume(windowId);
        }
    });
}

scene::RenderWindow* Root::createRenderWindowFromSystemWindow(uint32_t windowId) {
    // Id 0 stands for no window; createSystemWindow() returns it on failure, so its result can be
    // passed in unchecked.
    if (windowId == 0) return nullptr;
    ISystemWindowManager* manager = systemWindowManager();
    return createRenderWindowFromSystemWindow(manager ? manager->getWindow(windowId) : nullptr);
}

// Makes the swapchain first and then a render window described by what the device actually
// created. Null means that there was no system window, no device or no swapchain, and in those
// cases nothing has been added to the root.
scene::RenderWindow* Root::createRenderWindowFromSystemWindow(ISystemWindow* window) {
    if (!window) return nullptr;
    // The global device instance is preferred, with the one given to the constructor as fallback;
    // destroy() therefore deals with both when it gives swapchains back.
    gfx::Device* device = gfx::Device::getInstance();
    if (!device) device = _device;
    KS_FAIL_IF(!device, nullptr, "Root: no device to make the swapchain of window %u",
               window->getWindowId());
    const uint32_t windowId = window->getWindowId();
    const Size viewSize = window->getViewSize();
    gfx::SwapchainInfo swapchainInfo;
    swapchainInfo.windowId = windowId;
    swapchainInfo.windowHandle =
        reinterpret_cast<void*>(static_cast<uintptr_t>(window->getWindowHandle()));
    swapchainInfo.vsyncMode = gfx::VsyncMode::ON;
    swapchainInfo.width = static_cast<uint32_t>(viewSize.width);
    swapchainInfo.height = static_cast<uint32_t>(viewSize.height);
    gfx::Swapchain* swapchain = device->createSwapchain(swapchainInfo);
    if (!swapchain) return nullptr;
    // From here on the root owns the swapchain: frameMove() acquires it with the others, and
    // destroy() deletes it.
    _swapchains.push_back(swapchain);

    gfx::RenderPassInfo renderPassInfo;
    gfx::ColorAttachment color;
    // Formats are read back from the swapchain's textures instead of being assumed, so that the
    // render pass matches them. Without a depth texture the depth attachment keeps its default
    // format.
    color.format = swapchain->getColorTexture()->getFormat();
    renderPassInfo.colorAttachments.push_back(color);
    if (gfx::Texture* depth = swapchain->getDepthStencilTexture()) {
        renderPassInfo.depthStencilAttachment.format = depth->getFormat();
    }

    scene::IRenderWindowInfo info;
    info.title = StringHelper::format("renderWindow_%d", int32_t(windowId));
    // The size comes from the colour texture, not from the view size requested above, since the
    // device may settle on another one.
    info.width = swapchain->getColorTexture()->getWidth();
    info.height = swapchain->getColorTexture()->getHeight();
    info.renderPassInfo = renderPassInfo;
    info.swapchain = swapchain;
    return createWindow(info);
}

// Detaches the active pipeline without destroying it. The bridge is owned here and is freed,
// whereas a render-graph pipeline belongs to its factory and is merely forgotten.
void Root::releasePipeline() {
    if (_bridge) {
        // The classic pipeline outlives its bridge (a render-graph pipeline may replace it).
        if (_classicPipeline && _classicPipeline->getPipelineRuntime() == _bridge.get()) {
            _classicPipeline->setPipelineRuntime(nullptr);
        }
        _bridge.reset();
    }
    _pipeline = nullptr;
}

// Switches to the given classic pipeline, or to the factory's render-graph pipeline when passed
// null. True means the pipeline is active, the scenes are activated and the 2D batcher exists.
// Without a main window swapchain it returns false before anything has changed.
bool Root::setRenderPipeline(pipeline::RenderPipeline* rppl) {
    KS_CHECK_MAIN_THREAD("Root::setRenderPipeline");
    gfx::Swapchain* swapchain = _mainWindow ? _mainWindow->getSwapchain() : nullptr;
    if (!swapchain) {
        // Activation needs the main window's swapchain: initialise with system window 1 first.
        KS_LOG_ERROR("Root: setRenderPipeline needs the main window (system window 1)");
        return false;
    }
    // The scenes' models leave the old pipeline's octree before the pipeline can go with it.
    for (const IntrusivePtr<scene::RenderScene>& scene : _scenes) scene->detachOctree();
    if (rppl) {
        if (dynamic_cast<pipeline::DeferredPipeline*>(rppl)) _useDeferredPipeline = true;
        // Holds the pipeline for the whole branch, since the failure path below clears
        // _classicPipeline, which may be the last other reference.
        IntrusivePtr<pipeline::RenderPipeline> keep(rppl);
        releasePipeline();
        if (_classicPipeline && _classicPipeline != rppl) {
            _classicPipeline->setPipelineRuntime(nullptr);
        }
        _classicPipeline = rppl;
        _bridge = createRenderPipelineBridge(rppl);
        _pipeline = _bridge.get();
        rppl->setPipelineRuntime(_pipeline);
        // Clustering keeps the caller's setting only if a deferred pipeline has been chosen and
        // the device has the feature; otherwise it is forced off. Both flags are settled before
        // activate(), which may read them.
        if (!_useDeferredPipeline || !_device || !_device->hasFeature(gfx::Feature(4))) {
            rppl->clusterEnabled = false;
        }
        rppl->bloomEnabled = false;
        if (!_pipeline->activate(swapchain)) {
            // Cleared by hand because _classicPipeline is null by the time releasePipeline() runs,
            // and that function then skips the back pointer.
            rppl->setPipelineRuntime(nullptr);
            _classicPipeline = nullptr;
            releasePipeline();
            return false;
        }
    } else {
        render::PipelineRuntime* native = render::Factory::createPipeline();
        // The factory hands out the same pipeline every time: never drop it for itself.
        if (native != _pipeline) releasePipeline();
        _pipeline = native;
        if (!_pipeline) return false;
        if (!_pipeline->activate(swapchain)) {
            _pipeline->destroy();
            _pipeline = nullptr; // the factory keeps it
            return false;
        }
    }

    for (const IntrusivePtr<scene::RenderScene>& scene : _scenes) scene->activate();
    // The scene's settings were linked to the old pipeline's scene data: the new one draws what
    // they ask as well (the settings go where the instance's pipeline is).
    if (current() == this) SceneGlobals::relinkActive(_pipeline->getPipelineSceneData());
    // Comes after the relink because it reads the skybox from the scene data, which has to hold
    // the current settings by then.
    onGlobalPipelineStateChanged();
    // Made once, on the first pipeline that activates, and kept across later switches. If it
    // cannot initialise, the whole root is torn down, scenes and the new pipeline included.
    if (!_batcher) {
        _batcher = std::make_unique<Batcher2d>(this);
        if (!_batcher->initialize()) {
            destroy();
            return false;
        }
    }
    return true;
}

// Tells the scenes first, then the skybox model, which is reached through the scene data and only
// if enabled, and the pipeline last.
void Root::onGlobalPipelineStateChanged() {
    KS_CHECK_MAIN_THREAD("Root::onGlobalPipelineStateChanged");
    if (!_pipeline) {
        KS_LOG_WARNING("Root: no pipeline to tell of a pipeline state change");
        return;
    }
    for (const IntrusivePtr<scene::RenderScene>& scene : _scenes) {
        scene->onGlobalPipelineStateChanged();
    }
    pipeline::PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    scene::Skybox* skybox = sceneData ? sceneData->getSkybox() : nullptr;
    if (skybox && skybox->isEnabled() && skybox->getModel()) {
        skybox->getModel()->onGlobalPipelineStateChanged();
    }
    _pipeline->onGlobalPipelineStateChanged();
}

void Root::activeWindow(scene::RenderWindow* window) { _curWindow = window; }

void Root::setCurWindow(scene::RenderWindow* window) { _curWindow = window; }

void Root::setTempWindow(scene::RenderWindow* window) { _tempWindow = window; }

// An empty optional means there is no pipeline or no scene data yet, which callers can tell apart
// from a plain false.
std::optional<bool> Root::isHDR() const {
    const pipeline::PipelineSceneData* data =
        _pipeline ? _pipeline->getPipelineSceneData() : nullptr;
    return data ? std::optional<bool>(data->isHDR()) : std::nullopt;
}

std::optional<bool> Root::isCSMSupported() const {
    const pipeline::PipelineSceneData* data =
        _pipeline ? _pipeline->getPipelineSceneData() : nullptr;
    return data ? std::optional<bool>(data->getCSMSupported()) : std::nullopt;
}

std::optional<uint32_t> Root::getShadowType() const {
    const pipeline::PipelineSceneData* data =
        _pipeline ? _pipeline->getPipelineSceneData() : nullptr;
    const scene::Shadows* shadows = data ? data->getShadows() : nullptr;
    // Disabled shadows give the same empty answer as missing ones, so a value always means that
    // shadows are on.
    if (!shadows || !shadows->isEnabled()) return std::nullopt;
    return shadows->getType();
}

render::NativePipeline* Root::getCustomPipeline() const {
    // The cast gives null for the bridge, which is no NativePipeline, so a non-null result also
    // tells that the render graph is in use.
    return dynamic_cast<render::NativePipeline*>(_pipeline);
}

// Runs one frame. The counters and the batcher's update and reset happen every time; acquiring,
// scene updates, events, rendering and presenting need both a pipeline and at least one camera.
void Root::frameMove(float deltaTime, int32_t totalFrames) {
    KS_CHECK_MAIN_THREAD("Root::frameMove");
    // The frame emits to scripts; what they may not take from under it is refused meanwhile.
    struct RunningFrame {
        bool& flag;
        // Remembers the earlier value so that a frame started from within another one, by a
        // listener for instance, restores true on leaving instead of ending the outer frame's
        // protection.
        bool outer;
        explicit RunningFrame(bool& f) : flag(f), outer(f) { flag = true; }
        ~RunningFrame() { flag = outer; }
        RunningFrame(const RunningFrame&) = delete;
        RunningFrame& operator=(const RunningFrame&) = delete;
    } running(_runningFrame);
    KSObject::deferredDestroy();

    ++_frameCount;
    _totalFrames = static_cast<uint32_t>(totalFrames);
    _cumulativeTime += deltaTime;
    _frameTime = deltaTime;
    _fpsTime += deltaTime;
    // The frame that takes the sum past one second publishes the count, itself included, and
    // restarts both. With steps of 0.25 the fourth frame reaches exactly 1.0, which is not enough;
    // the fifth reaches 1.25 and sets _fps to 5.
    if (_fpsTime > 1.0F) {
        _fps = _frameCount;
        _fpsTime = 0.0F;
        _frameCount = 0;
    }

    for (const IntrusivePtr<scene::RenderScene>& scene : _scenes) scene->removeBatches();
    if (_batcher) _batcher->update();

    // The list is refilled every frame, in window order, and clear() keeps its capacity.
    _cameraList.clear();
    for (const IntrusivePtr<scene::RenderWindow>& window : _windows) {
        window->extractRenderCameras(_cameraList);
    }

    const bool rendering = _pipeline && !_cameraList.empty();
    if (rendering) {
        if (_device) _device->acquire(_swapchains);
        if (_batcher) _batcher->uploadBuffers();
        for (const IntrusivePtr<scene::RenderScene>& scene : _scenes) {
            scene->update(_totalFrames);
        }

        // Emitted before the sort, so a priority that a listener changes here still counts for
        // this frame; in beforeRender it would be too late.
        _eventListeners->beforeCommit.emit(this, this);
        // By priority, equal ones in list order: an insertion sort, since std::stable_sort
        // takes a buffer from the heap every frame and the list holds a few cameras.
        for (size_t i = 1; i < _cameraList.size(); ++i) {
            scene::Camera* camera = _cameraList[i];
            size_t j = i;
            // The strict comparison keeps equal cameras in order. Priorities A2, B1, C1 become B1,
            // A2, C1 in the first pass; in the second, C1 moves past A2 and stops at B1, giving
            // B1, C1, A2.
            for (; j > 0 && camera->getPriority() < _cameraList[j - 1]->getPriority(); --j) {
                _cameraList[j] = _cameraList[j - 1];
            }
            _cameraList[j] = camera;
        }
        _eventListeners->beforeRender.emit(this, this);
        _pipeline->render(_cameraList);
        _eventListeners->afterRender.emit(this, this);
        if (_device) _device->present();
        _eventListeners->afterPresent.emit(this, this);
    }
    // Outside the rendering branch on purpose: update() ran above in any case, so its work has to
    // be cleared even when nothing was drawn.
    if (_batcher) _batcher->reset();
}

void Root::resize(uint32_t width, uint32_t height, uint32_t windowId) {
    for (const IntrusivePtr<scene::RenderWindow>& window : _windows) {
        gfx::Swapchain* swapchain = window->getSwapchain();
        // Matches through the swapchain's window id, so windows without a swapchain are never
        // resized from here.
        if (swapchain && swapchain->getWindowId() == windowId) window->resize(width, height);
    }
}

// The list holds the reference and the caller gets a borrowed pointer, good for as long as someone
// keeps the window.
scene::RenderWindow* Root::createWindow(const scene::IRenderWindowInfo& info) {
    IntrusivePtr<scene::RenderWindow> window(new scene::RenderWindow());
    window->initialize(_device, info);
    _windows.push_back(window);
    return window.get();
}

void Root::destroyWindow(scene::RenderWindow* window) {
    const auto it = findHeld(_windows, window);
    // A window that is not in the list is left untouched. For one that is, destroy() comes before
    // erase(), which may drop the last reference.
    if (it == _windows.end()) return;
    (*it)->destroy();
    _windows.erase(it);
}

void Root::destroyWindows() {
    for (const IntrusivePtr<scene::RenderWindow>& window : _windows) window->destroy();
    _windows.clear();
}

// Opens the native window only; a render window for it takes a further call to
// createRenderWindowFromSystemWindow() with the returned id.
uint32_t Root::createSystemWindow(const ISystemWindowInfo& info) {
    ISystemWindowManager* manager = systemWindowManager();
    ISystemWindow* window = manager ? manager->createWindow(info) : nullptr;
    return window ? window->getWindowId() : 0;
}

scene::RenderScene* Root::createScene(const scene::IRenderSceneInfo& info) {
    IntrusivePtr<scene::RenderScene> scene(new scene::RenderScene());
    scene->initialize(info);
    _scenes.push_back(scene);
    return scene.get();
}

void Root::destroyScene(scene::RenderScene* scene) {
    const auto it = findHeld(_scenes, scene);
    if (it == _scenes.end()) return;
    (*it)->destroy();
    _scenes.erase(it);
}

void Root::destroyScenes() {
    for (const IntrusivePtr<scene::RenderScene>& scene : _scenes) scene->destroy();
    _scenes.clear();
}

// Takes the model out of its scene before destroying it, so the scene does not go on listing a
// destroyed model. Null is ignored.
void Root::destroyModel(scene::Model* model) {
    if (!model) return;
    const IntrusivePtr<scene::Model> keep(model); // the scene may hold the last reference
    if (scene::RenderScene* scene = model->getScene()) scene->removeModel(model);
    model->destroy();
}

void Root::destroyLight(scene::Light* light) {
    if (!light) return;
    const IntrusivePtr<scene::Light> keep(light);
    if (scene::RenderScene* scene = light->getScene()) {
        // The scene has a separate removal call for each kind of light, so the type decides both
        // the call and the cast that makes it valid.
        switch (light->getType()) {
        case scene::LightType::DIRECTIONAL:
            scene->removeDirectionalLight(static_cast<scene::DirectionalLight*>(light));
            break;
        case scene::LightType::SPHERE:
            scene->removeSphereLight(static_cast<scene::SphereLight*>(light));
            break;
        case scene::LightType::SPOT:
            scene->removeSpotLight(static_cast<scene::SpotLight*>(light));
            break;
        case scene::LightType::POINT:
            scene->removePointLight(static_cast<scene::PointLight*>(light));
            break;
        case scene::LightType::RANGED_DIRECTIONAL:
            scene->removeRangedDirLight(static_cast<scene::RangedDirectionalLight*>(light));
            break;
        default: break;
        }
    }
    light->destroy();
}

// Not recorded by the root: whoever receives the camera has to take the reference that keeps it
// alive.
scene::Camera* Root::createCamera() const { return new scene::Camera(_device); }

// Takes down everything that depends on the device, users before what they use. A script may call
// it and the destructor calls it again; the second run finds empty lists and null pointers and has
// nothing left to release.
void Root::destroy() {
    KS_CHECK_MAIN_THREAD("Root::destroy");
    // Listeners run inside frameMove(), which goes on using the pipeline, cameras and swapchains
    // after they return.
    KS_FAIL_IF(_runningFrame, , "Root.destroy: refused while the root runs a frame");
    destroyScenes();
    _windowDestroyListener.reset();
    _windowRecreatedListener.reset();
    if (_pipeline) {
        _pipeline->destroy();
        releasePipeline();
    }
    // Also reaches a classic pipeline that a render-graph one has replaced: it is no longer
    // active, but is still referenced here.
    if (_classicPipeline) {
        _classicPipeline->setPipelineRuntime(nullptr);
        _classicPipeline->destroy();
        _classicPipeline = nullptr;
    }
    _batcher.reset();
    // The windows stay, but none may keep a swapchain deleted below, nor its textures.
    for (const IntrusivePtr<scene::RenderWindow>& window : _windows) {
        // Only windows drawing to one of the root's own swapchains are destroyed; those without
        // one, such as offscreen windows, are left as they are.
        if (std::find(_swapchains.begin(), _swapchains.end(), window->getSwapchain()) !=
            _swapchains.end()) {
            window->destroy();
        }
    }
    gfx::Device* device = gfx::Device::getInstance();
    for (gfx::Swapchain* swapchain : _swapchains) {
        // The device lists the swapchains it made: take this one off before deleting it.
        if (device) device->forgetSwapchain(swapchain);
        // The swapchain may have come from either device, so both are told when they differ, and a
        // shared one is told just once.
        if (_device && _device != device) _device->forgetSwapchain(swapchain);
        swapchain->destroy();
        delete swapchain;
    }
    _swapchains.clear();
    _debugView.reset();
}

// The reference points into the root's own listener storage and must not be kept beyond the root's
// life.
event::TargetEventListenerList<Root::BeforeCommit>& Root::getBeforeCommitListeners() {
    return _eventListeners->beforeCommit;
}
event::TargetEventListenerList<Root::BeforeRender>& Root::getBeforeRenderListeners() {
    return _eventListeners->beforeRender;
}
event::TargetEventListenerList<Root::AfterRender>& Root::getAfterRenderListeners() {
    return _eventListeners->afterRender;
}
event::TargetEventListenerList<Root::AfterPresent>& Root::getAfterPresentListeners() {
    return _eventListeners->afterPresent;
}
event::TargetEventListenerList<Root::PipelineChanged>& Root::getPipelineChangedListeners() {
    return _eventListeners->pipelineChanged;
}

// Null in gives null out. The bridge does not keep the pipeline alive, so the caller has to hold a
// reference for as long as the bridge exists.
std::unique_ptr<render::PipelineRuntime> createRenderPipelineBridge(
    pipeline::RenderPipeline* pipeline) {
    if (!pipeline) return nullptr;
    return std::make_unique<RenderPipelineBridge>(pipeline);
}

// ---------------------------------------------------------------------------------------------
// The render core's owner of what it keeps per device.

RenderCore* RenderCore::instance = nullptr;

RenderCore::RenderCore(gfx::Device* device)
    : _device(device),
      _factoryState(std::make_unique<render::FactoryState>()),
      _frameGraphPools(std::make_unique<framegraph::DeviceObjectPools>(device)),
      _pipelineStates(std::make_unique<pipeline::PipelineStateCache>(device)) {
    KS_CHECK_MAIN_THREAD("RenderCore::RenderCore");
    // The most recently made core becomes the global instance, replacing an earlier one without
    // destroying it.
    instance = this;
}

RenderCore::~RenderCore() {
    KS_CHECK_MAIN_THREAD("RenderCore::~RenderCore");
    destroy();
    // Cleared after destroy(), so the instance can still be reached while its contents go, and
    // only if no newer core has taken its place. Unlike Root, it does not fall back to an older
    // one.
    if (instance == this) instance = nullptr;
}

// Empties the three holders but keeps the objects themselves until the destructor, so the pointers
// remain valid after an early call and the destructor can run this again.
void RenderCore::destroy() {
    KS_CHECK_MAIN_THREAD("RenderCore::destroy");
    // The render graph's pipelines draw with the pools and the cached states: they go first.
    _factoryState->releaseAll();
    _frameGraphPools->clear();
    _pipelineStates->destroyAll();
}

} // namespace ks
