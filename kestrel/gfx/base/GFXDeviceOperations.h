#pragma once

// The device's operations, listed once. Every backend and the device agent declare their
// overrides by expanding these lists, and the agent generates its forwarding from them, so an
// operation added to `Device` is added here and reaches all of them. The test doubles
// (tests/support/gfx/RecordingDevice.h) are written by hand on the Empty device, since each
// records its own arguments: an operation added here reaches them as the Empty device's until
// they record it too.

// Object kinds made by a factory `Kind* createKind()` with no arguments; the agent wraps each in
// `KindAgent`. The command buffer's factory takes its record and is listed on its own.
#define KS_GFX_DEVICE_OBJECT_KINDS(X) \
    X(Queue)                          \
    X(QueryPool)                      \
    X(Swapchain)                      \
    X(Buffer)                         \
    X(Texture)                        \
    X(Shader)                         \
    X(InputAssembler)                 \
    X(RenderPass)                     \
    X(Framebuffer)                    \
    X(DescriptorSet)                  \
    X(DescriptorSetLayout)            \
    X(PipelineLayout)                 \
    X(PipelineState)

// The operations every backend implements: (result, name, parameters, arguments, qualifier,
// agent mode, agent message name). The agent mode says how the device agent runs the call on
// its backend:
//   RECORD  recorded for the render thread; the caller goes on at once.
//   WAIT    recorded, then the caller waits until the render thread has run it.
//   CUSTOM  written by hand in the agent (arrays of agents to unwrap, frame pacing).
#define KS_GFX_DEVICE_BACKEND_OPERATIONS(X)                                                       \
    X(void, frameSync, (), (), , CUSTOM, "FrameSync")                                             \
    X(void, acquire, (Swapchain* const* swapchains, uint32_t count), (swapchains, count), ,       \
      CUSTOM, "DevicePresent")                                                                    \
    X(void, present, (), (), , CUSTOM, "DevicePresent")                                           \
    X(void, copyBuffersToTexture,                                                                 \
      (const uint8_t* const* buffers, Texture* dst, const BufferTextureCopy* regions,             \
       uint32_t count),                                                                           \
      (buffers, dst, regions, count), , CUSTOM, "DeviceCopyBuffersToTexture")                     \
    X(void, copyTextureToBuffers,                                                                 \
      (Texture * src, uint8_t* const* buffers, const BufferTextureCopy* regions, uint32_t count), \
      (src, buffers, regions, count), , WAIT, "DeviceCopyTextureToBuffers")                       \
    X(void, getQueryPoolResults, (QueryPool * queryPool), (queryPool), , CUSTOM,                  \
      "DeviceGetQueryPoolResults")

// Operations with a base behaviour that the agent forwards to its backend; backends override
// them where they differ. DIRECT calls the backend at once on the caller's thread: they read
// state the backend publishes for any thread, or caches the main thread owns.
// The checked buffer-to-texture copy is for callers that know their source sizes (scripts):
// `bufferSizes` holds the byte size of each of the `bufferCount` buffers, a region reading past
// one refuses the whole copy (false, with a log line) before any byte moves.
#define KS_GFX_DEVICE_FORWARDED_OPERATIONS(X)                                                      \
    X(bool, copyBuffersToTexture,                                                                  \
      (const uint8_t* const* buffers, const uint32_t* bufferSizes, uint32_t bufferCount,           \
       Texture* dst, const BufferTextureCopy* regions, uint32_t count),                            \
      (buffers, bufferSizes, bufferCount, dst, regions, count), , CUSTOM,                          \
      "DeviceCopyBuffersToTexture")                                                                \
    X(void, enableAutoBarrier, (bool enable), (enable), , RECORD, "enableAutoBarrier")             \
    X(uint32_t, getNumDrawCalls, (), (), const, DIRECT, "")                                        \
    X(uint32_t, getNumInstances, (), (), const, DIRECT, "")                                        \
    X(uint32_t, getNumTris, (), (), const, DIRECT, "")                                             \
    X(SampleCount, getMaxSampleCount,                                                              \
      (Format format, TextureUsageBit usage, TextureFlagBit flags), (format, usage, flags), const, \
      DIRECT, "")                                                                                  \
    X(Sampler*, getSampler, (const SamplerInfo& info), (info), , DIRECT, "")                       \
    X(GeneralBarrier*, getGeneralBarrier, (const GeneralBarrierInfo& info), (info), , DIRECT, "")  \
    X(TextureBarrier*, getTextureBarrier, (const TextureBarrierInfo& info), (info), , DIRECT, "")  \
    X(BufferBarrier*, getBufferBarrier, (const BufferBarrierInfo& info), (info), , DIRECT, "")

// Inside a device class: declares one operation of the lists above as an override.
#define KS_GFX_DECLARE_DEVICE_OPERATION(result, name, params, args, qualifier, mode, message) \
    result name params qualifier override;

#define KS_GFX_DECLARE_DEVICE_FACTORY(Kind) Kind* create##Kind() override;

// Inside a backend class: the backend operations and every factory, defined in its .cpp.
#define KS_GFX_DECLARE_DEVICE_BACKEND()                                                        \
    using Device::copyBuffersToTexture; /* the checked forms stay visible */                   \
    using Device::copyTextureToBuffers;                                                        \
    KS_GFX_DEVICE_BACKEND_OPERATIONS(KS_GFX_DECLARE_DEVICE_OPERATION)                          \
    CommandBuffer* createCommandBuffer(const CommandBufferInfo& info, bool hasAgent) override; \
    KS_GFX_DEVICE_OBJECT_KINDS(KS_GFX_DECLARE_DEVICE_FACTORY)

// Inside a device class that overrides some factories: keeps the base's create wrappers
// (factory, then initialize) visible beside them.
#define KS_GFX_DEVICE_USING_CREATE_WRAPPERS() \
    using Device::acquire;                    \
    using Device::flushCommands;              \
    using Device::createCommandBuffer;        \
    using Device::createBuffer;               \
    using Device::createTexture;              \
    using Device::createQueue;                \
    using Device::createQueryPool;            \
    using Device::createSwapchain;            \
    using Device::createShader;               \
    using Device::createInputAssembler;       \
    using Device::createRenderPass;           \
    using Device::createFramebuffer;          \
    using Device::createDescriptorSet;        \
    using Device::createDescriptorSetLayout;  \
    using Device::createPipelineLayout;       \
    using Device::createPipelineState;

// In a backend's .cpp: each factory allocates `<Prefix><Kind>` without throwing (null when
// memory runs out).
#define KS_GFX_DEFINE_DEVICE_FACTORY(Device, Prefix, Kind) \
    Kind* Device::create##Kind() { return new (std::nothrow) Prefix##Kind(); }
