/*
 * Runs a DeviceAgent over a backend whose objects write a line to a process-wide log instead of
 * doing graphics work. A test calls the agent through the AgentTest fixture, the agent replays the
 * calls on the backend, and the recording objects note text and thread in CallLog. Some also keep
 * a copy of the data they received. Because calls may run later on the render thread, a test calls
 * sync() before it looks at the log or at those copies. The fixture empties the log before and
 * after each test, so entries do not leak between tests.
 */
#pragma once

// A recording backend for the agent tests: every backend call is logged with the thread that
// made it, so tests can check order and thread. Built on the Empty device.

#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/foundation/threading/Semaphore.h"
#include "kestrel/renderer/gfx-base/GFXBuffer.h"
#include "kestrel/renderer/gfx-base/GFXCommandBuffer.h"
#include "kestrel/renderer/gfx-base/GFXDescriptorSet.h"
#include "kestrel/renderer/gfx-base/GFXQueryPool.h"
#include "kestrel/renderer/gfx-base/GFXQueue.h"
#include "kestrel/renderer/gfx-base/GFXSwapchain.h"
#include "kestrel/renderer/gfx-base/GFXTexture.h"
#include "kestrel/renderer/gfx-null/EmptyDevice.h"
#include "kestrel/renderer/gfx-proxy/AgentMessage.h"
#include "kestrel/renderer/gfx-proxy/DeviceAgent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ks::gfx::test {

struct Call {
    // Object, method and sometimes arguments, such as "Queue.submit 1". Tests compare this text,
    // so changing a string here changes what they must expect.
    std::string what;
    std::thread::id thread;
};

// Process-wide log of backend calls.
class CallLog {
public:
    static void add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex());
        // The thread id is taken in the caller's own thread, so it names the thread that made the
        // backend call.
        calls().push_back({std::move(what), std::this_thread::get_id()});
    }
    static std::vector<Call> snapshot() {
        std::lock_guard<std::mutex> lock(mutex());
        // The copy is made while the lock is held, so the caller can walk it while other threads
        // go on logging.
        return calls();
    }
    static std::vector<std::string> names() {
        std::vector<std::string> result;
        // Takes no lock itself: snapshot() locks, and std::mutex must not be locked twice by one
        // thread.
        for (const Call& call : snapshot()) result.push_back(call.what);
        return result;
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        calls().clear();
    }

private:
    static std::mutex& mutex() {
        // A function-local static is built on first use, and C++ makes that safe between threads,
        // so logging works from whichever thread comes first.
        static std::mutex instance;
        return instance;
    }
    static std::vector<Call>& calls() {
        static std::vector<Call> instance;
        return instance;
    }
};

// Names of the agent messages as they execute, through the observer hook.
class MessageNames {
public:
    // Both members are built before this body runs, so the observer may fire as soon as it is
    // registered. The object's address is handed out here, so it must stay in place until the
    // destructor clears the hook.
    MessageNames() { setAgentMessageObserver(&MessageNames::observe, this); }
    // Clears the hook outright instead of restoring an earlier observer, so two instances must not
    // overlap in time.
    ~MessageNames() { setAgentMessageObserver(nullptr, nullptr); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> result;
        // Swapping empties the list under the lock, so each call returns just the messages seen
        // since the one before.
        result.swap(_names);
        return result;
    }

private:
    // A static function, since the hook takes a plain function pointer; the object comes back
    // through the second argument.
    static void observe(const char* name, void* self) {
        auto* names = static_cast<MessageNames*>(self);
        std::lock_guard<std::mutex> lock(names->_mutex);
        names->_names.emplace_back(name);
    }
    std::mutex _mutex;
    std::vector<std::string> _names;
};

// What a backend received for one buffer-to-texture copy.
struct UploadRecord {
    std::vector<BufferTextureCopy> regions;
    // One entry per layer, running on across the regions in the order the pointers arrived.
    // nullLayers has the same length and tells a null pointer from a layer with no bytes.
    std::vector<std::vector<uint8_t>> layers; // empty for a null layer pointer
    std::vector<bool> nullLayers;
};

// Copies the regions and the pixel bytes during the call, so a test can compare them after the
// caller's memory has gone. Each non-null layer must have at least formatSize bytes for its
// region's extent.
inline UploadRecord captureUpload(const uint8_t* const* buffers, const Texture* texture,
                                  const BufferTextureCopy* regions, uint32_t count) {
    UploadRecord upload;
    upload.regions.assign(regions, regions + count);
    uint32_t layer = 0;
    for (uint32_t r = 0; r < count; ++r) {
        const Extent& e = regions[r].texExtent;
        const uint32_t size = formatSize(texture->getFormat(), e.width, e.height, e.depth);
        // The layer index is not reset between regions. With two layers in region 0 and one in
        // region 1, region 0 reads buffers[0] and buffers[1], and region 1 reads buffers[2].
        for (uint32_t l = 0; l < regions[r].texSubres.layerCount; ++l, ++layer) {
            const uint8_t* data = buffers[layer];
            upload.nullLayers.push_back(data == nullptr);
            upload.layers.emplace_back(data ? std::vector<uint8_t>(data, data + size)
                                            : std::vector<uint8_t>());
        }
    }
    return upload;
}

class RecordingBuffer final : public Buffer {
public:
    // Logged apart from "Buffer.destroy", so a test can tell releasing the backend resource from
    // deleting the C++ object and check their order. Textures and command buffers do the same.
    ~RecordingBuffer() override { CallLog::add("Buffer.delete"); }
    void update(const void* buffer, uint32_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        // Keeps the bytes of the latest update and drops earlier ones. It is written without a
        // lock, so read it after sync().
        lastUpdate.assign(bytes, bytes + size);
        CallLog::add("Buffer.update " + std::to_string(size));
    }
    std::vector<uint8_t> lastUpdate;

protected:
    void doInit(const BufferInfo& /*info*/) override { CallLog::add("Buffer.init"); }
    void doInit(const BufferViewInfo& /*info*/) override { CallLog::add("Buffer.viewInit"); }
    void doResize(uint32_t size, uint32_t /*count*/) override {
        CallLog::add("Buffer.resize " + std::to_string(size));
    }
    void doDestroy() override { CallLog::add("Buffer.destroy"); }
};

class RecordingTexture final : public Texture {
public:
    ~RecordingTexture() override { CallLog::add("Texture.delete"); }

protected:
    void doInit(const TextureInfo& /*info*/) override { CallLog::add("Texture.init"); }
    void doInit(const TextureViewInfo& /*info*/) override { CallLog::add("Texture.viewInit"); }
    // Logs nothing. The two textures of a RecordingSwapchain are set up through this overload, so
    // its init and resize show no texture init lines.
    void doInit(const SwapchainTextureInfo& /*info*/) override {}
    void doDestroy() override { CallLog::add("Texture.destroy"); }
    void doResize(uint32_t width, uint32_t height, uint32_t /*size*/) override {
        CallLog::add("Texture.resize " + std::to_string(width) + "x" + std::to_string(height));
    }
};

class RecordingSwapchain final : public Swapchain {
protected:
    void doInit(const SwapchainInfo& info) override {
        CallLog::add("Swapchain.init");
        // Both textures must exist before setUp(), which calls initialize on them without a null
        // check.
        _colorTexture = new RecordingTexture();
        _depthStencilTexture = new RecordingTexture();
        setUp(info.width, info.height);
    }
    void doDestroy() override {
        CallLog::add("Swapchain.destroy");
        _colorTexture = nullptr;
        _depthStencilTexture = nullptr;
    }
    void doResize(uint32_t width, uint32_t height, SurfaceTransform transform) override {
        CallLog::add("Swapchain.resize");
        // The generation goes up on a resize and when a surface is created, but not when one is
        // destroyed.
        ++_generation;
        _surfaceTransform = transform;
        setUp(width, height);
    }
    void doDestroySurface() override { CallLog::add("Swapchain.destroySurface"); }
    void doCreateSurface(void* /*windowHandle*/) override {
        CallLog::add("Swapchain.createSurface");
        ++_generation;
    }

private:
    // Shared by init and resize. One info serves both textures: the colour one is set up as BGRA8,
    // then only the format changes for the depth-stencil one, so their sizes always match.
    void setUp(uint32_t width, uint32_t height) {
        SwapchainTextureInfo info{this, Format::BGRA8, width, height};
        _colorTexture->initialize(info);
        info.format = Format::DEPTH_STENCIL;
        _depthStencilTexture->initialize(info);
    }
};

class RecordingQueue final : public Queue {
public:
    void submit(CommandBuffer* const* /*cmdBuffs*/, uint32_t count) override {
        CallLog::add("Queue.submit " + std::to_string(count));
    }

protected:
    void doInit(const QueueInfo& /*info*/) override { CallLog::add("Queue.init"); }
    void doDestroy() override { CallLog::add("Queue.destroy"); }
};

class RecordingQueryPool final : public QueryPool {
public:
    void setResult(uint32_t id, uint64_t value) {
        // Guards the inherited result map, since results are stored on the thread that executes
        // the read and a test may look at them from another.
        std::lock_guard<std::mutex> lock(_mutex);
        _results[id] = value;
    }

protected:
    void doInit(const QueryPoolInfo& /*info*/) override {}
    void doDestroy() override {}
};

class RecordingDescriptorSet final : public DescriptorSet {
public:
    void update() override { CallLog::add("DescriptorSet.update"); }
    void forceUpdate() override { CallLog::add("DescriptorSet.forceUpdate"); }
    void bindBuffer(uint32_t binding, Buffer* buffer, uint32_t index,
                    AccessFlagBit flags) override {
        // The base call comes first, so the binding is already in place when the log entry
        // appears.
        DescriptorSet::bindBuffer(binding, buffer, index, flags);
        CallLog::add("DescriptorSet.bindBuffer");
    }

protected:
    void doInit(const DescriptorSetInfo& /*info*/) override { CallLog::add("DescriptorSet.init"); }
    void doDestroy() override {}
};

// Accepts commands in whatever order they come and checks no state, so tests judge the sequence
// from the log. Arguments that are not part of a log text or a public field are dropped.
class RecordingCommandBuffer final : public CommandBuffer {
public:
    ~RecordingCommandBuffer() override { CallLog::add("Cmd.delete"); }
    void begin(RenderPass*, uint32_t, Framebuffer*) override { CallLog::add("Cmd.begin"); }
    void end() override { CallLog::add("Cmd.end"); }
    void beginRenderPass(RenderPass*, Framebuffer*, const Rect&, const Color* colors, float,
                         uint32_t, CommandBuffer* const*, uint32_t) override {
        // Records only whether a colour array arrived, not its values.
        CallLog::add(colors == nullptr ? "Cmd.beginRenderPass nocolors"
                                       : "Cmd.beginRenderPass colors");
    }
    void endRenderPass() override { CallLog::add("Cmd.endRenderPass"); }
    void insertMarker(const MarkerInfo& marker) override {
        CallLog::add("Cmd.insertMarker " + marker.name);
    }
    void beginMarker(const MarkerInfo& marker) override {
        CallLog::add("Cmd.beginMarker " + marker.name);
    }
    void endMarker() override { CallLog::add("Cmd.endMarker"); }
    void bindPipelineState(PipelineState*) override { CallLog::add("Cmd.bindPipelineState"); }
    void bindDescriptorSet(uint32_t, DescriptorSet*, uint32_t count,
                           const uint32_t* offsets) override {
        std::string text = "Cmd.bindDescriptorSet";
        // Appends the dynamic offsets, so two offsets 0 and 256 read "Cmd.bindDescriptorSet 0
        // 256". With a count of 0 the pointer is not touched and may be null.
        for (uint32_t i = 0; i < count; ++i) text += " " + std::to_string(offsets[i]);
        CallLog::add(text);
    }
    void bindInputAssembler(InputAssembler*) override { CallLog::add("Cmd.bindInputAssembler"); }
    void setViewport(const Viewport&) override { CallLog::add("Cmd.setViewport"); }
    void setScissor(const Rect&) override { CallLog::add("Cmd.setScissor"); }
    void setLineWidth(float) override { CallLog::add("Cmd.setLineWidth"); }
    void setDepthBias(float, float, float) override { CallLog::add("Cmd.setDepthBias"); }
    void setBlendConstants(const Color&) override { CallLog::add("Cmd.setBlendConstants"); }
    void setDepthBound(float, float) override { CallLog::add("Cmd.setDepthBound"); }
    void setStencilWriteMask(StencilFace, uint32_t) override {
        CallLog::add("Cmd.setStencilWriteMask");
    }
    void setStencilCompareMask(StencilFace, uint32_t, uint32_t) override {
        CallLog::add("Cmd.setStencilCompareMask");
    }
    void nextSubpass() override { CallLog::add("Cmd.nextSubpass"); }
    void draw(const DrawInfo& info) override {
        ++_numDrawCalls;
        CallLog::add("Cmd.draw " + std::to_string(info.vertexCount));
    }
    void updateBuffer(Buffer*, const void* data, uint32_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        lastUpdate.assign(bytes, bytes + size);
        CallLog::add("Cmd.updateBuffer " + std::to_string(size));
    }
    void copyBuffersToTexture(const uint8_t* const* buffers, Texture* texture,
                              const BufferTextureCopy* regions, uint32_t count) override {
        // Replaces the previous record, so one command buffer shows its latest upload only.
        lastUpload = captureUpload(buffers, texture, regions, count);
        CallLog::add("Cmd.copyBuffersToTexture");
    }
    void blitTexture(Texture*, Texture*, const TextureBlit*, uint32_t, Filter) override {
        CallLog::add("Cmd.blitTexture");
    }
    void copyTexture(Texture*, Texture*, const TextureCopy*, uint32_t) override {
        CallLog::add("Cmd.copyTexture");
    }
    void resolveTexture(Texture*, Texture*, const TextureCopy*, uint32_t) override {
        CallLog::add("Cmd.resolveTexture");
    }
    void execute(CommandBuffer* const*, uint32_t count) override {
        CallLog::add("Cmd.execute " + std::to_string(count));
    }
    void dispatch(const DispatchInfo&) override { CallLog::add("Cmd.dispatch"); }
    void beginQuery(QueryPool*, uint32_t) override { CallLog::add("Cmd.beginQuery"); }
    void endQuery(QueryPool*, uint32_t) override { CallLog::add("Cmd.endQuery"); }
    void resetQueryPool(QueryPool*) override { CallLog::add("Cmd.resetQueryPool"); }
    void completeQueryPool(QueryPool*) override { CallLog::add("Cmd.completeQueryPool"); }
    void customCommand(CustomCommand&& cmd) override {
        CallLog::add("Cmd.customCommand");
        // Runs the command at once, on the calling thread, after its log entry. It receives a null
        // pointer, so a command used in these tests must not dereference its argument.
        cmd(nullptr);
    }
    void pipelineBarrier(const GeneralBarrier*, const BufferBarrier* const*,
                         const Buffer* const*, uint32_t bufferCount,
                         const TextureBarrier* const*, const Texture* const*,
                         uint32_t textureCount) override {
        // Buffer count first, then texture count: two buffer barriers and one texture barrier read
        // "Cmd.pipelineBarrier 2 1".
        CallLog::add("Cmd.pipelineBarrier " + std::to_string(bufferCount) + " " +
                     std::to_string(textureCount));
    }
    std::vector<uint8_t> lastUpdate;
    UploadRecord lastUpload;

protected:
    void doInit(const CommandBufferInfo&) override { CallLog::add("Cmd.init"); }
    void doDestroy() override { CallLog::add("Cmd.destroy"); }
};

// The Empty device with recording objects, no frame pacing sleep, and switches for failures.
class RecordingDevice final : public EmptyDevice {
public:
    KS_GFX_DEVICE_USING_CREATE_WRAPPERS()

    bool failInit{false};
    // Atomic, because a test may set the switches while the render thread is reading them.
    std::atomic<bool> throwOnFrameSync{false};
    std::atomic<bool> throwOnPresent{false};
    // A plain pointer, unlike the switches above, so set it while no present is pending. A present
    // left waiting also holds up a sync() queued behind it, so the test must signal once for each
    // present.
    Semaphore* presentGate{nullptr}; // when set, each present waits on it
    uint64_t queryReads{0};
    UploadRecord lastUpload;

    void frameSync() override {
        CallLog::add("Device.frameSync");
        // Throws after logging, so a failed call still shows up in the log. present() does the
        // same.
        if (throwOnFrameSync) throw std::runtime_error("frame sync failed");
    }
    void acquire(Swapchain* const* /*swapchains*/, uint32_t count) override {
        CallLog::add("Device.acquire " + std::to_string(count));
    }
    void present() override {
        // Waits before logging: while the gate is closed, "Device.present" is not in the log yet.
        if (presentGate != nullptr) presentGate->wait();
        CallLog::add("Device.present");
        if (throwOnPresent) throw std::runtime_error("present failed");
    }
    void copyBuffersToTexture(const uint8_t* const* buffers, Texture* dst,
                              const BufferTextureCopy* regions, uint32_t count) override {
        lastUpload = captureUpload(buffers, dst, regions, count);
        CallLog::add("Device.copyBuffersToTexture");
    }
    void copyTextureToBuffers(Texture* src, uint8_t* const* buffers,
                              const BufferTextureCopy* regions, uint32_t count) override {
        for (uint32_t r = 0; r < count; ++r) {
            const Extent& e = regions[r].texExtent;
            // Fills one buffer per region with a fixed byte, so a test can tell memory the backend
            // wrote from memory it left alone.
            std::memset(buffers[r], 0xAB, formatSize(src->getFormat(), e.width, e.height, e.depth));
        }
        CallLog::add("Device.copyTextureToBuffers");
    }
    void getQueryPoolResults(QueryPool* queryPool) override {
        // Query 0 gets 1 on the first read, 2 on the second and so on, which tells a fresh result
        // from an old one. The cast relies on the pool having come from this device's
        // createQueryPool().
        static_cast<RecordingQueryPool*>(queryPool)->setResult(0, ++queryReads);
        CallLog::add("Device.getQueryPoolResults");
    }
    void enableAutoBarrier(bool enable) override {
        // Forwarded to the base as well, so the device's own setting still changes.
        EmptyDevice::enableAutoBarrier(enable);
        CallLog::add(enable ? "Device.enableAutoBarrier 1" : "Device.enableAutoBarrier 0");
    }
    void makeCurrent(bool current) override {
        CallLog::add(current ? "Device.makeCurrent 1" : "Device.makeCurrent 0");
    }

    // This and the factories below return new objects that are not initialized yet; their init
    // entries appear when the caller initializes them.
    CommandBuffer* createCommandBuffer(const CommandBufferInfo&, bool) override {
        return new RecordingCommandBuffer();
    }
    Queue* createQueue() override { return new RecordingQueue(); }
    QueryPool* createQueryPool() override { return new RecordingQueryPool(); }
    Swapchain* createSwapchain() override { return new RecordingSwapchain(); }
    Buffer* createBuffer() override { return new RecordingBuffer(); }
    Texture* createTexture() override { return new RecordingTexture(); }
    DescriptorSet* createDescriptorSet() override { return new RecordingDescriptorSet(); }

protected:
    bool doInit(const DeviceInfo& info) override {
        // Fails before the base has set anything up. It has to be set before initialize(), so a
        // test for it builds its own agent, because SetUp() has already initialized this one.
        if (failInit) return false;
        return EmptyDevice::doInit(info);
    }
    void doDestroy() override {
        // Logged ahead of the base teardown, so entries caused by that teardown come after it.
        CallLog::add("Device.destroy");
        EmptyDevice::doDestroy();
    }
};

// A device agent over a recording backend, render thread running.
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = new RecordingDevice();
        device = new DeviceAgent(backend);
        ASSERT_TRUE(device->initialize(DeviceInfo()));
        // Waits for the messages that initialization recorded before the log is emptied. In the
        // other order, late start-up entries could land in the test's log.
        sync();
        CallLog::clear();
    }
    void TearDown() override {
        // A test that destroys and deletes the agent itself must set device to null, or it would
        // be destroyed twice here.
        if (device != nullptr) {
            device->destroy();
            delete device;
        }
        // Comes last, because destroying the agent adds entries of its own and the log outlives
        // the fixture.
        CallLog::clear();
    }
    // Returns once the render thread has run everything recorded in the main queue.
    void sync() {
        // Without a message queue there is nothing to wait for, and the call does nothing.
        if (device->getMessageQueue() != nullptr) device->getMessageQueue()->kickAndWait();
    }
    bool contains(const std::string& what) {
        for (const std::string& name : CallLog::names()) {
            // Compares the whole text, so arguments count: "Buffer.update" does not match an entry
            // "Buffer.update 64".
            if (name == what) return true;
        }
        return false;
    }
    // The returned buffer carries a reference for the caller, who must release it. Call sync()
    // before looking for its backend entries in the log.
    Buffer* makeBuffer(uint32_t size, MemoryUsageBit memUsage = MemoryUsageBit::DEVICE,
                       BufferFlagBit flags = BufferFlagBit::NONE) {
        BufferInfo info;
        info.usage = BufferUsageBit::UNIFORM | BufferUsageBit::TRANSFER_DST;
        info.memUsage = memUsage;
        info.size = size;
        info.flags = flags;
        Buffer* buffer = device->createBuffer(info);
        buffer->addRef();
        return buffer;
    }

    // Becomes invalid when the agent is deleted, so read its fields before that.
    RecordingDevice* backend{nullptr}; // owned by the agent
    DeviceAgent* device{nullptr};
};

// True when the captured output holds a whole log line of that level and text.
inline bool hasAgentLogLine(const std::string& output, const char* level,
                            const std::string& text) {
    // Text before the opening bracket is ignored, while the closing newline rejects a longer
    // message that merely begins with the wanted text.
    return output.find(std::string("[") + level + "]: " + text + "\n") != std::string::npos;
}

} // namespace ks::gfx::test
