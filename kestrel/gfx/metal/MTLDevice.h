#pragma once

#include "kestrel/gfx/base/GFXDevice.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ca {
class MetalDrawable;
} // namespace ca

namespace mtl {
class Device;
} // namespace mtl

namespace ks::gfx {

class KSMTLGPUStagingBufferPool;
class KSMTLUploadBufferPool;
class KSMTLSwapchain;

// The Metal device: capabilities from the GPU's feature set, the default queue, query pool and
// command buffer, and the frame protocol with three frames in flight. Runs on the render thread
// (the main thread in immediate mode); only the frame completion runs on Metal's thread.
class KSMTLDevice final : public Device {
public:
    static KSMTLDevice* getInstance() { return mtlInstance; }

    KSMTLDevice();
    ~KSMTLDevice() override;

    KS_GFX_DEVICE_USING_CREATE_WRAPPERS()

    KS_GFX_DECLARE_DEVICE_BACKEND()
    UploadStaging allocateUploadStaging(size_t size) override;
    void copyStagedBuffersToTexture(const UploadStaging& staging, const uint8_t* const* buffers,
                                    Texture* dst, const BufferTextureCopy* regions,
                                    uint32_t count) override;
    SampleCount getMaxSampleCount(Format format, TextureUsageBit usage,
                                  TextureFlagBit flags) const override;
    Sampler* createSampler(const SamplerInfo& info) override;

    uint32_t currentFrameIndex() const { return _currentFrameIndex; }
    const std::shared_ptr<mtl::Device>& getMTLDevice() const { return _mtlDevice; }
    uint64_t getMTLFeatureSet() const { return _mtlFeatureSet; }
    uint32_t getMaxSamplerUnits() const { return _maxSamplerUnits; }
    uint32_t getMaxBufferBindingIndex() const { return _maxBufferBindingIndex; }
    bool isIndirectDrawSupported() const { return _indirectDrawSupported; }
    bool isSamplerCompareSupported() const { return _samplerCompareSupported; }
    KSMTLGPUStagingBufferPool* gpuStagingBufferPool(uint32_t index) const {
        return index < _gpuStagingBufferPools.size() ? _gpuStagingBufferPools[index] : nullptr;
    }
    KSMTLUploadBufferPool* uploadBufferPool() const { return _uploadPool.get(); }
    const std::vector<KSMTLSwapchain*>& getMTLSwapchains() const { return _mtlSwapchains; }
    void registerSwapchain(KSMTLSwapchain* swapchain);
    void unregisterSwapchain(KSMTLSwapchain* swapchain);

    // Memory status kept by buffers and textures (render thread); negative deltas subtract.
    void addBufferBytes(int64_t delta);
    void addTextureBytes(int64_t delta);

    // What the completion of the frame presented with index `frameIndex` does (Metal's thread).
    void onFrameCompleted(uint32_t frameIndex);
    // Returns once every presented frame has completed.
    void waitForPresentedFrames();

protected:
    bool doInit(const DeviceInfo& info) override;
    void doDestroy() override;

private:
    static KSMTLDevice* mtlInstance;

    std::shared_ptr<mtl::Device> _mtlDevice;
    uint64_t _mtlFeatureSet{0};
    uint32_t _maxSamplerUnits{16};
    uint32_t _maxBufferBindingIndex{31};
    bool _indirectDrawSupported{false};
    bool _samplerCompareSupported{false};
    std::array<KSMTLGPUStagingBufferPool*, 3> _gpuStagingBufferPools{};
    // Shared with the allocations it hands out, which may outlive the device.
    std::shared_ptr<KSMTLUploadBufferPool> _uploadPool;
    uint32_t _currentFrameIndex{0};
    std::vector<KSMTLSwapchain*> _mtlSwapchains;
    // The drawables of the frame being presented; kept to reuse its storage.
    std::vector<std::shared_ptr<ca::MetalDrawable>> _presentDrawables;
    // Presented frames whose completion has not finished: teardown waits for none, so a late
    // completion never reaches a deleted device or semaphore.
    std::mutex _presentMutex;
    std::condition_variable _presentDone;
    uint32_t _framesPresenting{0};
};

} // namespace ks::gfx
