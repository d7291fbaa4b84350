#pragma once

#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/proxy/AgentTap.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ks {
class MessageQueue;
} // namespace ks

namespace ks::gfx {

// Commands whose arguments are plain values, captured as they are: (operation, message name,
// parameters, arguments). Declared and recorded from this one list.
#define KS_COMMAND_BUFFER_AGENT_VALUE_COMMANDS(X)                                                 \
    X(end, "CommandBufferEnd", (), ())                                                            \
    X(endRenderPass, "CommandBufferEndRenderPass", (), ())                                        \
    X(insertMarker, "CommandBufferInsertMarker", (const MarkerInfo& marker), (marker))            \
    X(beginMarker, "CommandBufferBeginMarker", (const MarkerInfo& marker), (marker))              \
    X(endMarker, "CommandBufferEndMarker", (), ())                                                \
    X(setViewport, "CommandBufferSetViewport", (const Viewport& vp), (vp))                        \
    X(setScissor, "CommandBufferSetScissor", (const Rect& rect), (rect))                          \
    X(setLineWidth, "CommandBufferSetLineWidth", (float width), (width))                          \
    X(setDepthBias, "CommandBufferSetDepthBias", (float constant, float clamp, float slope),      \
      (constant, clamp, slope))                                                                   \
    X(setBlendConstants, "CommandBufferSetBlendConstants", (const Color& constants), (constants)) \
    X(setDepthBound, "CommandBufferSetDepthBound", (float minBounds, float maxBounds),            \
      (minBounds, maxBounds))                                                                     \
    X(setStencilWriteMask, "CommandBufferSetStencilWriteMask", (StencilFace face, uint32_t mask), \
      (face, mask))                                                                               \
    X(setStencilCompareMask, "CommandBufferSetStencilCompareMask",                                \
      (StencilFace face, uint32_t reference, uint32_t mask), (face, reference, mask))             \
    X(nextSubpass, "CommandBufferNextSubpass", (), ())

// Records every command into a queue of its own; the batch reaches the backend command buffer
// when the device agent's flushCommands names this buffer. Main thread only.
class CommandBufferAgent final : public CommandBuffer {
public:
    // Takes ownership of the backend command buffer.
    explicit CommandBufferAgent(CommandBuffer* actor);
    ~CommandBufferAgent() override;

    // Runs the recorded batches of `count` command buffers, in order (render thread).
    static void flushCommands(uint32_t count, CommandBufferAgent* const* cmdBuffs,
                              bool multiThreaded);

    void begin(RenderPass* renderPass, uint32_t subpass, Framebuffer* frameBuffer) override;
    void beginRenderPass(RenderPass* renderPass, Framebuffer* fbo, const Rect& renderArea,
                         const Color* colors, float depth, uint32_t stencil,
                         CommandBuffer* const* secondaryCBs, uint32_t secondaryCBCount) override;
    void bindPipelineState(PipelineState* pso) override;
    void bindDescriptorSet(uint32_t set, DescriptorSet* descriptorSet, uint32_t dynamicOffsetCount,
                           const uint32_t* dynamicOffsets) override;
    void bindInputAssembler(InputAssembler* ia) override;
    void draw(const DrawInfo& info) override;
    void updateBuffer(Buffer* buff, const void* data, uint32_t size) override;
    void copyBuffersToTexture(const uint8_t* const* buffers, Texture* texture,
                              const BufferTextureCopy* regions, uint32_t count) override;
    // The checked form: `bufferSizes` bounds every read from the `bufferCount` sources.
    bool copyBuffersToTexture(const uint8_t* const* buffers, const uint32_t* bufferSizes,
                              uint32_t bufferCount, Texture* texture,
                              const BufferTextureCopy* regions, uint32_t count) override;
    void blitTexture(Texture* srcTexture, Texture* dstTexture, const TextureBlit* regions,
                     uint32_t count, Filter filter) override;
    void copyTexture(Texture* srcTexture, Texture* dstTexture, const TextureCopy* regions,
                     uint32_t count) override;
    void resolveTexture(Texture* srcTexture, Texture* dstTexture, const TextureCopy* regions,
                        uint32_t count) override;
    void execute(CommandBuffer* const* cmdBuffs, uint32_t count) override;
    void dispatch(const DispatchInfo& info) override;
    void beginQuery(QueryPool* queryPool, uint32_t id) override;
    void endQuery(QueryPool* queryPool, uint32_t id) override;
    void resetQueryPool(QueryPool* queryPool) override;
    void completeQueryPool(QueryPool* queryPool) override;
    void customCommand(CustomCommand&& cmd) override;
    void pipelineBarrier(const GeneralBarrier* barrier, const BufferBarrier* const* bufferBarriers,
                         const Buffer* const* buffers, uint32_t bufferBarrierCount,
                         const TextureBarrier* const* textureBarriers,
                         const Texture* const* textures, uint32_t textureBarrierCount) override;
    uint32_t getNumDrawCalls() const override;
    uint32_t getNumInstances() const override;
    uint32_t getNumTris() const override;

#define KS_DECLARE_VALUE_COMMAND(method, name, params, args) void method params override;
    KS_COMMAND_BUFFER_AGENT_VALUE_COMMANDS(KS_DECLARE_VALUE_COMMAND)
#undef KS_DECLARE_VALUE_COMMAND

    CommandBuffer* getActor() const { return _actor; }
    MessageQueue* getMessageQueue() const { return _messageQueue.get(); }

    // Creates this buffer's queue and registers it with the device agent.
    void initMessageQueue();
    // Waits for the render thread, then deletes the queue and unregisters.
    void destroyMessageQueue();

protected:
    void doInit(const CommandBufferInfo& info) override;
    void doDestroy() override;

private:
    friend class DeviceAgent; // wraps and unwraps its default command buffer
    friend struct TargetRecorder;

    // The queue to record into; null, with a log line, when the buffer has none.
    MessageQueue* recordingQueue(const char* operation) {
        // Inline: every recorded command asks first.
        if (_messageQueue) [[likely]]
            return _messageQueue.get();
        return refuseUninitialized(operation);
    }
    MessageQueue* refuseUninitialized(const char* operation);
    // Draws that do not fit the small form, kept off the usual draw's path.
    [[gnu::noinline]] void recordWideDraw(MessageQueue* queue, const DrawInfo& info);
    // The full path of a draw: whatever the short one in draw() leaves.
    [[gnu::noinline]] void recordDraw(const DrawInfo& info);
    // Sets _directQueue from the queue, its mode and the recorded target.
    void refreshDirectQueue();
    // The backend buffer a recorded command runs on: the actor, or what a tap puts in its place.
    CommandBuffer* commandActor() const {
        AgentTap* tap = agent::tap();
        if (tap == nullptr) [[likely]]
            return _actor;
        return tap->commandTarget(_actor);
    }

    // Holds an object the recorded commands name until their flush is recorded: a script may let
    // go of it first, and its agent's going records the backend object's let-go, which must come
    // after the flush that reads it. Consecutive commands naming one object hold it once.
    void name(const MessageQueue* queue, const RefCounted* object);
    // Lets go of what the recorded commands named; their flush (or their drop) is recorded.
    void letGoOfNamed();

    CommandBuffer* _actor{nullptr};
    std::unique_ptr<MessageQueue> _messageQueue;
    // The queue while commands go straight into it: it records (not immediate mode) and its
    // render side already runs them on the actor. Null otherwise; main thread.
    MessageQueue* _directQueue{nullptr};
    std::vector<const RefCounted*> _named;      // held since the last flush, main thread
    std::vector<const RefCounted*> _namedSpare; // empty: the storage the next let-go swaps in
    // Most commands run on the buffer their queue's reader holds, so their messages carry no
    // pointer to it: the main thread records a change of target (a tap installed or removed)
    // as a message of its own, and the render thread keeps the last one between batches.
    CommandBuffer* _recordedTarget{nullptr}; // main thread
    CommandBuffer* _renderTarget{nullptr};   // render thread
};

} // namespace ks::gfx
