#pragma once

#include "kestrel/foundation/EventBus.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/TargetEvent.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/render-runtime/RenderRoot.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ks {

class Batcher2d;
class ISystemWindow;
struct ISystemWindowInfo;

namespace gfx {
class Device;
class Swapchain;
} // namespace gfx
namespace pipeline {
class DebugView;
class RenderPipeline;
} // namespace pipeline
namespace render {
class NativePipeline;
class PipelineRuntime;
} // namespace render
namespace scene {
class Camera;
class Light;
class Model;
class RenderScene;
class RenderWindow;
struct IRenderSceneInfo;
struct IRenderWindowInfo;
} // namespace scene

// The process-wide render root: scripts create it once with the graphics device, initialise it,
// give it a pipeline and call frameMove once per frame. It owns the render windows, the render
// scenes, the 2D batcher, the swapchains it made, the debug view and the active pipeline (the
// classic one behind the bridge, or the render graph's). The rooms below it reach it through
// its interface (`render::RenderRoot`, which holds its render-settings view). Main thread only.
class Root final : public render::RenderRoot {
public:
    // Target events; each carries the root.
    struct BeforeCommit : event::TargetEvent<Root, Root*> {
        static constexpr const char* NAME = "BeforeCommit";
    };
    struct BeforeRender : event::TargetEvent<Root, Root*> {
        static constexpr const char* NAME = "BeforeRender";
    };
    struct AfterRender : event::TargetEvent<Root, Root*> {
        static constexpr const char* NAME = "AfterRender";
    };
    struct AfterPresent : event::TargetEvent<Root, Root*> {
        static constexpr const char* NAME = "AfterPresent";
    };
    // Declared for listeners; nothing native raises it.
    struct PipelineChanged : event::TargetEvent<Root, Root*> {
        static constexpr const char* NAME = "PipelineChanged";
    };
    struct EventListeners;

    // The newest root alive: null before construction and after the last one went. A root that
    // goes while it is the instance hands it back to the newest one left.
    static Root* getInstance() { return from(current()); }
    // The root behind the interface a lower room holds; null for null. Root is its only
    // implementation.
    static Root* from(render::RenderRoot* root) { return static_cast<Root*>(root); }

    explicit Root(gfx::Device* device);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    // Windows of the system windows (system window 1 becomes the main window), the window
    // listeners, the joint palette size and a fresh debug view. The argument is not read.
    void _initialize(const void* info = nullptr);
    // Scenes, pipeline, batcher, swapchains and debug view go; windows stay. Refused with a
    // line while the root runs a frame (from a listener of its frame events): the frame goes on
    // using all of them.
    void destroy();
    // Resizes the windows whose swapchain was made for that system window.
    void resize(uint32_t width, uint32_t height, uint32_t windowId);
    // The classic pipeline behind the bridge, or the render graph's pipeline for null; needs the
    // main window's swapchain. False, with nothing active, when activation fails.
    bool setRenderPipeline(pipeline::RenderPipeline* rppl);
    // Scenes, then an enabled skybox's model, then the pipeline.
    void onGlobalPipelineStateChanged() override;
    void activeWindow(scene::RenderWindow* window);
    void resetCumulativeTime() { _cumulativeTime = 0.0F; }
    void frameMove(float deltaTime, int32_t totalFrames);

    // Made on the root's device and kept in `windows` even when its initialisation fails; the
    // caller keeps a plain pointer.
    scene::RenderWindow* createWindow(const scene::IRenderWindowInfo& info) override;
    // Destroys and drops a window the root holds; any other pointer changes nothing.
    void destroyWindow(scene::RenderWindow* window) override;
    void destroyWindows();
    // The new system window's id; 0 when none was made.
    static uint32_t createSystemWindow(const ISystemWindowInfo& info);
    scene::RenderScene* createScene(const scene::IRenderSceneInfo& info) override;
    void destroyScene(scene::RenderScene* scene) override;
    void destroyScenes();
    void destroyModel(scene::Model* model) override;
    void destroyLight(scene::Light* light);
    // Not kept by the root.
    scene::Camera* createCamera() const override;
    Batcher2d* getBatcher2D() const override { return _batcher.get(); }
    // A swapchain and a window over it; null for a null window or an unknown id (or 0).
    scene::RenderWindow* createRenderWindowFromSystemWindow(ISystemWindow* window);
    scene::RenderWindow* createRenderWindowFromSystemWindow(uint32_t windowId);
    void addWindowEventListener();

    gfx::Device* getDevice() const override { return _device; }
    void setDevice(gfx::Device* device) { _device = device; }
    scene::RenderWindow* getMainWindow() const override { return _mainWindow.get(); }
    scene::RenderWindow* getCurWindow() const { return _curWindow.get(); }
    void setCurWindow(scene::RenderWindow* window);
    scene::RenderWindow* getTempWindow() const override { return _tempWindow.get(); }
    void setTempWindow(scene::RenderWindow* window);
    const std::vector<IntrusivePtr<scene::RenderWindow>>& getWindows() const { return _windows; }
    const std::vector<IntrusivePtr<scene::RenderScene>>& getScenes() const { return _scenes; }
    // The active pipeline; null until a setRenderPipeline succeeds.
    render::PipelineRuntime* getPipeline() const override { return _pipeline; }
    // The active pipeline when it is the render graph's, else null.
    render::NativePipeline* getCustomPipeline() const;
    pipeline::RenderPipeline* getClassicPipeline() const { return _classicPipeline.get(); }
    pipeline::DebugView* getDebugView() const override { return _debugView.get(); }
    const std::vector<scene::Camera*>& getCameraList() const { return _cameraList; }
    const std::vector<gfx::Swapchain*>& getSwapchains() const { return _swapchains; }
    float getCumulativeTime() const override { return _cumulativeTime; }
    float getFrameTime() const override { return _frameTime; }
    // Frames counted in the current one-second window.
    uint32_t getFrameCount() const { return _frameCount; }
    // The engine's total frame count, as the last frameMove received it.
    uint32_t getTotalFrames() const override { return _totalFrames; }
    uint32_t getFps() const { return _fps; }
    uint32_t getFixedFPS() const { return _fixedFPS; }
    void setFixedFPS(uint32_t fps) { _fixedFPS = fps; }
    bool isUsingDeferredPipeline() const { return _useDeferredPipeline; }
    bool getUsesCustomPipeline() const { return _usesCustomPipeline; }
    // The active pipeline's scene data, read for the rooms below.
    std::optional<bool> isHDR() const override;
    std::optional<bool> isCSMSupported() const override;
    std::optional<uint32_t> getShadowType() const override;

    event::TargetEventListenerList<BeforeCommit>& getBeforeCommitListeners();
    event::TargetEventListenerList<BeforeRender>& getBeforeRenderListeners();
    event::TargetEventListenerList<AfterRender>& getAfterRenderListeners();
    event::TargetEventListenerList<AfterPresent>& getAfterPresentListeners();
    event::TargetEventListenerList<PipelineChanged>& getPipelineChangedListeners();

    // Links that name the root without owning it (passes, batchers); cleared as it goes.
    WeakLinks& weakLinks() override { return _weakLinks; }

private:
    static std::vector<Root*>& liveRoots(); // in construction order

    // Drops the active pipeline: the bridge is deleted, the render graph's pipeline (which its
    // factory keeps handing out) never is.
    void releasePipeline();

    std::unique_ptr<EventListeners> _eventListeners;
    gfx::Device* _device{nullptr}; // not owned
    std::unique_ptr<Batcher2d> _batcher;
    IntrusivePtr<scene::RenderWindow> _mainWindow;
    IntrusivePtr<scene::RenderWindow> _curWindow;
    IntrusivePtr<scene::RenderWindow> _tempWindow;
    std::vector<IntrusivePtr<scene::RenderWindow>> _windows;
    IntrusivePtr<pipeline::RenderPipeline> _classicPipeline;
    render::PipelineRuntime* _pipeline{nullptr}; // the bridge below, or the factory's pipeline
    std::unique_ptr<render::PipelineRuntime> _bridge;
    std::vector<IntrusivePtr<scene::RenderScene>> _scenes;
    std::unique_ptr<pipeline::DebugView> _debugView;
    float _cumulativeTime{0.0F};
    float _frameTime{0.0F};
    float _fpsTime{0.0F};
    uint32_t _frameCount{0};
    bool _runningFrame{false}; // inside frameMove
    uint32_t _totalFrames{0};
    uint32_t _fps{0};
    uint32_t _fixedFPS{0};
    bool _useDeferredPipeline{false};
    bool _usesCustomPipeline{true};
    events::WindowDestroy::Listener _windowDestroyListener;
    events::WindowRecreated::Listener _windowRecreatedListener;
    std::vector<scene::Camera*> _cameraList;
    std::vector<gfx::Swapchain*> _swapchains; // owned
    WeakLinks _weakLinks;
};

// Wraps a classic pipeline in the interface the root drives; the bridge does not own it.
std::unique_ptr<render::PipelineRuntime> createRenderPipelineBridge(
    pipeline::RenderPipeline* pipeline);

} // namespace ks
