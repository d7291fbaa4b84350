#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDeviceOperations.h"
#include "kestrel/gfx/base/GFXUploadStaging.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks::gfx {

// The process-wide graphics device: every graphics object is made through it. Main thread only;
// the base takes no locks.
class Device : public RefCounted {
public:
    // The most recently constructed device still alive (the proxy when one wraps a backend).
    static Device* getInstance() { return instance; }

    ~Device() override;

    bool initialize(const DeviceInfo& info);
    void destroy();

#define KS_GFX_DECLARE_PURE_OPERATION(result, name, params, args, qualifier, mode, message) \
    virtual result name params qualifier = 0;
    KS_GFX_DEVICE_BACKEND_OPERATIONS(KS_GFX_DECLARE_PURE_OPERATION)
#undef KS_GFX_DECLARE_PURE_OPERATION
    virtual void flushCommands(CommandBuffer* const* /*cmdBuffs*/, uint32_t /*count*/) {}
    virtual const MemoryStatus& getMemoryStatus() const { return _memoryStatus; }
    virtual uint32_t getNumDrawCalls() const {
        return _numDrawCalls.load(std::memory_order_relaxed);
    }
    virtual uint32_t getNumInstances() const {
        return _numInstances.load(std::memory_order_relaxed);
    }
    virtual uint32_t getNumTris() const { return _numTris.load(std::memory_order_relaxed); }
    // A snapshot that any thread may take while the render thread updates the status.
    MemoryStatus loadMemoryStatus() const;

    // One object per distinct record, owned by the device until destroy().
    virtual Sampler* getSampler(const SamplerInfo& info);
    virtual GeneralBarrier* getGeneralBarrier(const GeneralBarrierInfo& info);
    virtual TextureBarrier* getTextureBarrier(const TextureBarrierInfo& info);
    virtual BufferBarrier* getBufferBarrier(const BufferBarrierInfo& info);

    virtual void enableAutoBarrier(bool enable) { _options.enableBarrierDeduce = enable; }
    // Checks every read against its source's size, then copies with the unchecked form.
    virtual bool copyBuffersToTexture(const uint8_t* const* buffers, const uint32_t* bufferSizes,
                                      uint32_t bufferCount, Texture* dst,
                                      const BufferTextureCopy* regions, uint32_t count);
    // The same for a read-back (region i fills buffer i): `bufferSizes` bounds every write into
    // the `bufferCount` buffers; a region writing past one refuses the whole copy before the
    // device is called.
    bool copyTextureToBuffers(Texture* src, uint8_t* const* buffers, const uint32_t* bufferSizes,
                              uint32_t bufferCount, const BufferTextureCopy* regions,
                              uint32_t count);
    virtual SampleCount getMaxSampleCount(Format /*format*/, TextureUsageBit /*usage*/,
                                          TextureFlagBit /*flags*/) const {
        return SampleCount::X1;
    }
    // Staging memory for one texture upload of `size` bytes, asked for from any thread; empty
    // when the backend has none (it then copies from the caller's bytes itself).
    virtual UploadStaging allocateUploadStaging(size_t /*size*/) { return {}; }
    // copyBuffersToTexture whose layers lie inside `staging`, which allocateUploadStaging gave:
    // the GPU copies from the staging memory, with no CPU copy of the backend's own.
    virtual void copyStagedBuffersToTexture(const UploadStaging& /*staging*/,
                                            const uint8_t* const* buffers, Texture* dst,
                                            const BufferTextureCopy* regions, uint32_t count) {
        copyBuffersToTexture(buffers, dst, regions, count);
    }

protected:
    virtual bool doInit(const DeviceInfo& info) = 0;
    virtual void doDestroy() = 0;

public:
    // Factories: each returns a new, uninitialised backend object (null when memory runs out).
    virtual CommandBuffer* createCommandBuffer(const CommandBufferInfo& info, bool hasAgent) = 0;
#define KS_GFX_DECLARE_PURE_FACTORY(Kind) virtual Kind* create##Kind() = 0;
    KS_GFX_DEVICE_OBJECT_KINDS(KS_GFX_DECLARE_PURE_FACTORY)
#undef KS_GFX_DECLARE_PURE_FACTORY
    virtual Sampler* createSampler(const SamplerInfo& info);
    virtual GeneralBarrier* createGeneralBarrier(const GeneralBarrierInfo& info);
    virtual TextureBarrier* createTextureBarrier(const TextureBarrierInfo& info);
    virtual BufferBarrier* createBufferBarrier(const BufferBarrierInfo& info);
    virtual void makeCurrent(bool /*current*/) {}

    // Create wrappers: factory, then initialize with the record. A factory that returned null
    // is reported and null returned.
    CommandBuffer* createCommandBuffer(const CommandBufferInfo& info);
    Queue* createQueue(const QueueInfo& info);
    QueryPool* createQueryPool(const QueryPoolInfo& info);
    Swapchain* createSwapchain(const SwapchainInfo& info); // also listed in getSwapchains()
    Buffer* createBuffer(const BufferInfo& info);
    Buffer* createBuffer(const BufferViewInfo& info);
    Texture* createTexture(const TextureInfo& info);
    Texture* createTexture(const TextureViewInfo& info);
    Shader* createShader(const ShaderInfo& info);
    InputAssembler* createInputAssembler(const InputAssemblerInfo& info);
    RenderPass* createRenderPass(const RenderPassInfo& info);
    Framebuffer* createFramebuffer(const FramebufferInfo& info);
    DescriptorSet* createDescriptorSet(const DescriptorSetInfo& info);
    DescriptorSetLayout* createDescriptorSetLayout(const DescriptorSetLayoutInfo& info);
    PipelineLayout* createPipelineLayout(const PipelineLayoutInfo& info);
    PipelineState* createPipelineState(const PipelineStateInfo& info);

    void acquire(const std::vector<Swapchain*>& swapchains) {
        acquire(swapchains.data(), static_cast<uint32_t>(swapchains.size()));
    }
    void flushCommands(const std::vector<CommandBuffer*>& cmdBuffs) {
        flushCommands(cmdBuffs.data(), static_cast<uint32_t>(cmdBuffs.size()));
    }

    API getGfxAPI() const { return _gfxAPI; }
    const std::string& getDeviceName() const { return _deviceName; }
    const std::string& getRenderer() const { return _renderer; }
    const std::string& getVendor() const { return _vendor; }
    const DeviceCaps& getCapabilities() const { return _caps; }
    const BindingMappingInfo& bindingMappingInfo() const { return _bindingMappingInfo; }
    bool hasFeature(Feature feature) const;
    FormatFeatureBit getFormatFeatures(Format format) const;
    Queue* getQueue() const { return _queue; }
    QueryPool* getQueryPool() const { return _queryPool; }
    CommandBuffer* getCommandBuffer() const { return _cmdBuff; }
    const std::vector<Swapchain*>& getSwapchains() const { return _swapchains; }
    // Takes a swapchain off getSwapchains() before its owner deletes it; an unlisted one
    // changes nothing.
    void forgetSwapchain(const Swapchain* swapchain);

protected:
    Device();

    // The default objects initialize made, for a back end's doDestroy: the query pool, the
    // queue, then the command buffer (its destroy waits for every frame in flight).
    void destroyDefaultObjects();

    template <typename Info, typename Object>
    using Cache = std::unordered_map<Info, Object*, RecordHasher<Info>>;

    void clearCaches();
    // Backends write the status through this, so loadMemoryStatus() never reads a torn value.
    void storeMemoryStatus(const MemoryStatus& status);

    static Device* instance;

    std::string _deviceName;
    std::string _renderer;
    std::string _vendor;
    std::string _version;
    API _gfxAPI{API::UNKNOWN};
    DeviceCaps _caps;
    BindingMappingInfo _bindingMappingInfo;
    DeviceOptions _options;
    bool _recordCommandsOnThread{true}; // read by the proxy when it flushes command buffers
    std::array<bool, FEATURE_COUNT> _features{};
    std::array<FormatFeatureBit, FORMAT_COUNT> _formatFeatures{};
    Queue* _queue{nullptr};
    QueryPool* _queryPool{nullptr};
    CommandBuffer* _cmdBuff{nullptr};
    // Written by the render thread, read by the main thread: atomic.
    std::atomic<uint32_t> _numDrawCalls{0};
    std::atomic<uint32_t> _numInstances{0};
    std::atomic<uint32_t> _numTris{0};
    MemoryStatus _memoryStatus; // accessed through storeMemoryStatus / loadMemoryStatus

    Cache<SamplerInfo, Sampler> _samplers;
    Cache<GeneralBarrierInfo, GeneralBarrier> _generalBarriers;
    Cache<TextureBarrierInfo, TextureBarrier> _textureBarriers;
    Cache<BufferBarrierInfo, BufferBarrier> _bufferBarriers;
    std::vector<Swapchain*> _swapchains; // not owned
};

// Bounds of a copy between `bufferCount` buffers of the given byte sizes and a texture: every
// layer of every region lies inside its buffer. False, with a line naming `what`, otherwise.
bool checkBufferTextureCopy(const char* what, const void* const* buffers,
                            const uint32_t* bufferSizes, uint32_t bufferCount,
                            const Texture* texture, const BufferTextureCopy* regions,
                            uint32_t count);
// The same for a read-back, which packs region i tightly into buffer i.
bool checkTextureBufferCopy(const char* what, const void* const* buffers,
                            const uint32_t* bufferSizes, uint32_t bufferCount,
                            const Texture* texture, const BufferTextureCopy* regions,
                            uint32_t count);

// Placeholder textures and buffer for bindings that have nothing bound, made through a device.
class DefaultResource {
public:
    explicit DefaultResource(Device* device);
    ~DefaultResource();

    DefaultResource(const DefaultResource&) = delete;
    DefaultResource& operator=(const DefaultResource&) = delete;

    // Null for a type the device could not make and for any type other than these four.
    Texture* getTexture(TextureType type) const;
    Buffer* getBuffer() const;

private:
    IntrusivePtr<Texture> _texture2D;
    IntrusivePtr<Texture> _textureCube;
    IntrusivePtr<Texture> _texture3D;
    IntrusivePtr<Texture> _texture2DArray;
    IntrusivePtr<Buffer> _buffer;
};

} // namespace ks::gfx
