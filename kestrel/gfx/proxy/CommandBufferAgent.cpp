#include "kestrel/gfx/proxy/CommandBufferAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/DummyJobGraph.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/BufferAgent.h"
#include "kestrel/gfx/proxy/DescriptorSetAgent.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "kestrel/gfx/proxy/FramebufferAgent.h"
#include "kestrel/gfx/proxy/InputAssemblerAgent.h"
#include "kestrel/gfx/proxy/PipelineStateAgent.h"
#include "kestrel/gfx/proxy/QueryPoolAgent.h"
#include "kestrel/gfx/proxy/QueueAgent.h"
#include "kestrel/gfx/proxy/RenderPassAgent.h"
#include "kestrel/gfx/proxy/TextureAgent.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace ks::gfx {

using agent::actorOf;
using agent::record;

namespace {

// The buffer the commands of the batch being read run on: set by the flush for each queue (render
// thread), and around a call run at once (recording thread).
constinit thread_local CommandBuffer* tCommandTarget = nullptr;

// Makes `target` the buffer the queue's later commands run on, in this batch and the next ones.
class SetCommandTargetMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = true;
    static constexpr bool BUILT_FROM_WORDS = true;

    SetCommandTargetMessage(CommandBuffer** held, CommandBuffer* target)
        : _held(held), _target(target) {}
    void execute() override {
        *_held = _target;
        tCommandTarget = _target;
    }
    const char* getName() const noexcept override { return "CommandBufferTarget"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(SetCommandTargetMessage)

private:
    CommandBuffer** _held;
    CommandBuffer* _target;
};

// A recorded command: `function(target)` on the current target, named by its type (the message is
// its vtable pointer and the captured arguments). A run of the same command (a frame's draws) runs
// in one call from the batch loop. Not agent::NamedCallMessage over a wrapper: runs there would
// reach the buffer updates too, which measured slower with them.
template <agent::MessageName NAME, typename Function>
class TargetCallMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = std::is_trivially_copyable_v<Function>;
    // Set by the command forms below that hold whole 8-byte words only.
    static constexpr bool BUILT_FROM_WORDS = requires { requires Function::WHOLE_WORDS; };

    explicit TargetCallMessage(Function function) : _function(std::move(function)) {}
    void execute() override {
        agent::notifyObserver(NAME.value);
        _function(tCommandTarget);
    }
    const char* getName() const noexcept override { return NAME.value; }
    KS_MESSAGE_RUN(TargetCallMessage)

private:
    Function _function;
};

// Draws are most of a frame's messages, so they come in three sizes. The usual draw (counts
// below 65536, no offsets, no first instance) takes 16 bytes, four to a line.
struct SmallDraw {
    // The draw's first three words, as they lie in memory: (vertexCount, firstVertex),
    // (indexCount, firstIndex), (vertexOffset, instanceCount).
    struct Words {
        uint64_t vertices;
        uint64_t indices;
        uint64_t offsetAndInstances;
        uint32_t firstInstance;
    };
    static_assert(sizeof(DrawInfo) == 28 && offsetof(DrawInfo, firstInstance) == 24);
    static Words wordsOf(const DrawInfo& info) {
        // Word by word: a copy of the whole draw would pass through the stack.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
        Words words;
        std::memcpy(&words.vertices, bytes, 8);
        std::memcpy(&words.indices, bytes + 8, 8);
        std::memcpy(&words.offsetAndInstances, bytes + 16, 8);
        words.firstInstance = info.firstInstance;
        return words;
    }
    // The high half of each count and every offset and first element is zero.
    static bool fits(const Words& words) {
        constexpr uint64_t HIGH_HALVES = 0xFFFF0000FFFF0000ULL;
        constexpr uint64_t OFFSET_AND_HIGH_HALF = 0xFFFF0000FFFFFFFFULL;
        return ((words.vertices >> 16) | (words.indices & HIGH_HALVES) |
                (words.offsetAndInstances & OFFSET_AND_HIGH_HALF) | words.firstInstance) == 0;
    }
    static bool fits(const DrawInfo& info) { return fits(wordsOf(info)); }
    static constexpr bool WHOLE_WORDS = true;
    // The four counts in one word, in the order the words hold them (a few shifts from a fitting
    // draw): vertex count, index count, instance count, first index, lowest first.
    explicit SmallDraw(const Words& words)
        : counts(words.vertices | (words.indices << 16) | words.offsetAndInstances) {}
    explicit SmallDraw(const DrawInfo& info) : SmallDraw(wordsOf(info)) {}
    void operator()(CommandBuffer* target) const {
        DrawInfo info;
        info.vertexCount = static_cast<uint16_t>(counts);
        info.indexCount = static_cast<uint16_t>(counts >> 16);
        info.instanceCount = static_cast<uint16_t>(counts >> 32);
        info.firstIndex = static_cast<uint16_t>(counts >> 48);
        target->draw(info);
    }
    uint64_t counts;
};

// Any draw without a first instance: 32 bytes, in whole words.
struct DrawFromInstanceZero {
    static constexpr bool WHOLE_WORDS = true;
    static uint64_t pair(uint32_t low, uint32_t high) { return low | (uint64_t{high} << 32); }
    static uint32_t low(uint64_t word) { return static_cast<uint32_t>(word); }
    static uint32_t high(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
    explicit DrawFromInstanceZero(const DrawInfo& info)
        : vertices(pair(info.vertexCount, info.firstVertex)),
          indices(pair(info.indexCount, info.firstIndex)),
          offsetAndInstances(pair(static_cast<uint32_t>(info.vertexOffset), info.instanceCount)) {}
    void operator()(CommandBuffer* target) const {
        DrawInfo info;
        info.vertexCount = low(vertices);
        info.firstVertex = high(vertices);
        info.indexCount = low(indices);
        info.firstIndex = high(indices);
        info.vertexOffset = static_cast<int32_t>(low(offsetAndInstances));
        info.instanceCount = high(offsetAndInstances);
        target->draw(info);
    }
    uint64_t vertices;
    uint64_t indices;
    uint64_t offsetAndInstances;
};

struct FullDraw {
    void operator()(CommandBuffer* target) const { target->draw(info); }
    DrawInfo info;
};

// Up to this many dynamic offsets travel inside the bind's message; more go to a queue block.
constexpr uint32_t INLINE_DYNAMIC_OFFSETS = 2;

struct BindSet {
    static constexpr bool WHOLE_WORDS = true;
    BindSet(DescriptorSet* set, uint32_t index, uint32_t count, uint64_t offsets)
        : set(set), indexAndCount(index | (uint64_t{count} << 32)), offsets(offsets) {}
    void operator()(CommandBuffer* target) const {
        const auto count = static_cast<uint32_t>(indexAndCount >> 32);
        uint32_t inlined[INLINE_DYNAMIC_OFFSETS];
        const uint32_t* dynamicOffsets = nullptr;
        if (count > INLINE_DYNAMIC_OFFSETS) {
            dynamicOffsets = reinterpret_cast<const uint32_t*>(offsets);
        } else if (count > 0) {
            std::memcpy(inlined, &offsets, sizeof(inlined));
            dynamicOffsets = inlined;
        }
        target->bindDescriptorSet(static_cast<uint32_t>(indexAndCount), set, count, dynamicOffsets);
    }
    DescriptorSet* set;
    uint64_t indexAndCount;
    // The block's address for more than INLINE_DYNAMIC_OFFSETS, else the offsets themselves.
    uint64_t offsets;
};
static_assert(sizeof(uint32_t) * INLINE_DYNAMIC_OFFSETS == sizeof(uint64_t));

struct BindPipeline {
    static constexpr bool WHOLE_WORDS = true;
    void operator()(CommandBuffer* target) const { target->bindPipelineState(pso); }
    PipelineState* pso;
};

struct BindAssembler {
    static constexpr bool WHOLE_WORDS = true;
    void operator()(CommandBuffer* target) const { target->bindInputAssembler(ia); }
    InputAssembler* ia;
};

using DrawMessage = TargetCallMessage<"CommandBufferDraw", SmallDraw>;
static_assert(sizeof(DrawMessage) == 16);
static_assert(sizeof(TargetCallMessage<"CommandBufferDraw", DrawFromInstanceZero>) == 32);
static_assert(Message::paddedSize(sizeof(TargetCallMessage<"CommandBufferDraw", FullDraw>)) == 48);
static_assert(sizeof(TargetCallMessage<"CommandBufferBindDescriptorSet", BindSet>) == 32);
static_assert(TargetCallMessage<"CommandBufferDraw", SmallDraw>::BUILT_FROM_WORDS &&
              TargetCallMessage<"CommandBufferBindDescriptorSet", BindSet>::BUILT_FROM_WORDS &&
              TargetCallMessage<"CommandBufferBindPipelineState", BindPipeline>::BUILT_FROM_WORDS);

} // namespace

struct TargetRecorder {
    // Records `function` to run on this buffer's command target, or runs it at once.
    template <agent::MessageName NAME, typename Function>
    static void record(CommandBufferAgent& buffer, MessageQueue* queue, Function&& function) {
        using Msg = TargetCallMessage<NAME, std::decay_t<Function>>;
        CommandBuffer* target = buffer.commandActor();
        // Inline only the usual case, so the recording call stays small.
        if (target == buffer._recordedTarget && !agent::isImmediate(queue)) [[likely]] {
            queue->enqueue<Msg>(std::forward<Function>(function));
            return;
        }
        recordElsewhere<NAME>(buffer, queue, target, std::decay_t<Function>(function));
    }

    // Runs the command at once, or records the change of target before it.
    template <agent::MessageName NAME, typename Function>
    [[gnu::noinline]] static void recordElsewhere(CommandBufferAgent& buffer, MessageQueue* queue,
                                                  CommandBuffer* target, Function function) {
        using Msg = TargetCallMessage<NAME, Function>;
        if (agent::isImmediate(queue)) {
            CommandBuffer* const held = tCommandTarget;
            tCommandTarget = target;
            Msg message(std::move(function));
            agent::runNow(message);
            tCommandTarget = held;
            return;
        }
        if (queue->enqueue<SetCommandTargetMessage>(&buffer._renderTarget, target) == nullptr) {
            return;
        }
        buffer._recordedTarget = target;
        buffer.refreshDirectQueue();
        queue->enqueue<Msg>(std::move(function));
    }
};

CommandBufferAgent::CommandBufferAgent(CommandBuffer* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

CommandBufferAgent::~CommandBufferAgent() {
    destroyMessageQueue();
    agent::destructActor("CommandBufferDestruct", _actor);
}

// ---- queue ----------------------------------------------------------------------------------

void CommandBufferAgent::initMessageQueue() {
    DeviceAgent* device = DeviceAgent::getInstance();
    if (device != nullptr) device->_commandBufferAgents.insert(this);
    // A second initialise keeps the queue: the render thread may still read a flushed batch.
    if (_messageQueue) return;
    _messageQueue = std::make_unique<MessageQueue>();
    _recordedTarget = nullptr; // the new queue's first command names its target
    if (device != nullptr && device->isMultithreaded()) _messageQueue->setImmediateMode(false);
    refreshDirectQueue();
}

void CommandBufferAgent::refreshDirectQueue() {
    const bool direct =
        _messageQueue && !_messageQueue->isImmediateMode() && _recordedTarget == _actor;
    _directQueue = direct ? _messageQueue.get() : nullptr;
}

inline void CommandBufferAgent::name(const MessageQueue* queue, const RefCounted* object) {
    // An object nobody counts is its owner's, who deletes it outright: a hold would free it.
    if (object == nullptr || object->getRefCount() == 0 || queue->isImmediateMode()) return;
    if (!_named.empty() && _named.back() == object) return;
    const_cast<RefCounted*>(object)->addRef();
    _named.push_back(object);
}

void CommandBufferAgent::letGoOfNamed() {
    // The two lists trade places and keep their storage: every flush names objects again.
    std::vector<const RefCounted*> named = std::move(_namedSpare);
    named.swap(_named);
    _named.reserve(named.size());
    for (const RefCounted* object : named) const_cast<RefCounted*>(object)->release();
    named.clear();
    _namedSpare = std::move(named);
}

void CommandBufferAgent::destroyMessageQueue() {
    // Every flush that names this buffer has run once the main queue has caught up.
    if (MessageQueue* mainQueue = agent::mainQueue()) mainQueue->kickAndWait();
    _messageQueue.reset();
    _directQueue = nullptr;
    letGoOfNamed(); // the commands not flushed went with the queue
    if (DeviceAgent* device = DeviceAgent::getInstance()) {
        device->_commandBufferAgents.erase(this);
    }
}

MessageQueue* CommandBufferAgent::refuseUninitialized(const char* operation) {
    KS_LOG_ERROR_POS("CommandBufferAgent %u: %s refused, the command buffer is not initialized",
                     _objectID, operation);
    return nullptr;
}

void CommandBufferAgent::flushCommands(uint32_t count, CommandBufferAgent* const* cmdBuffs,
                                       bool /*multiThreaded*/) {
    if (count == 0) return;
    if (count == 1) {
        tCommandTarget = cmdBuffs[0]->_renderTarget;
        cmdBuffs[0]->_messageQueue->flushMessages();
        return;
    }
    // One worker (this thread): the batches run one after another in the given order.
    DummyJobGraph graph;
    graph.createForEachIndexJob(0, count, 1, [cmdBuffs](uint32_t index) {
        tCommandTarget = cmdBuffs[index]->_renderTarget;
        cmdBuffs[index]->_messageQueue->flushMessages();
    });
    graph.run();
}

// ---- life cycle -----------------------------------------------------------------------------

void CommandBufferAgent::doInit(const CommandBufferInfo& info) {
    initMessageQueue();
    CommandBuffer* actor = _actor;
    CommandBufferInfo actorInfo = info;
    actorInfo.queue = actorOf<QueueAgent>(info.queue);
    record(agent::mainQueue(), "CommandBufferInit",
           [actor, actorInfo] { actor->initialize(actorInfo); });
}

void CommandBufferAgent::doDestroy() {
    destroyMessageQueue();
    CommandBuffer* actor = _actor;
    record(agent::mainQueue(), "CommandBufferDestroy", [actor] { actor->destroy(); });
}

// ---- commands -------------------------------------------------------------------------------

#define KS_DEFINE_VALUE_COMMAND(method, name, params, args)                              \
    void CommandBufferAgent::method params {                                             \
        MessageQueue* queue = recordingQueue(#method);                                   \
        if (queue == nullptr) return;                                                    \
        TargetRecorder::record<name>(*this, queue,                                       \
                                     [=](CommandBuffer* actor) { actor->method args; }); \
    }
KS_COMMAND_BUFFER_AGENT_VALUE_COMMANDS(KS_DEFINE_VALUE_COMMAND)
#undef KS_DEFINE_VALUE_COMMAND

void CommandBufferAgent::begin(RenderPass* renderPass, uint32_t subpass, Framebuffer* frameBuffer) {
    MessageQueue* queue = recordingQueue("begin");
    if (queue == nullptr) return;
    CommandBuffer* actor = commandActor();
    RenderPass* renderPassActor = actorOf<RenderPassAgent>(renderPass);
    Framebuffer* framebufferActor = actorOf<FramebufferAgent>(frameBuffer);
    name(queue, renderPass);
    name(queue, frameBuffer);
    record(queue, "CommandBufferBegin", [actor, renderPassActor, subpass, framebufferActor] {
        actor->begin(renderPassActor, subpass, framebufferActor);
    });
}

void CommandBufferAgent::beginRenderPass(RenderPass* renderPass, Framebuffer* fbo,
                                         const Rect& renderArea, const Color* colors, float depth,
                                         uint32_t stencil, CommandBuffer* const* secondaryCBs,
                                         uint32_t secondaryCBCount) {
    MessageQueue* queue = recordingQueue("beginRenderPass");
    if (queue == nullptr) return;
    KS_FAIL_IF(renderPass == nullptr || fbo == nullptr, ,
               "CommandBufferAgent::beginRenderPass refused: no render pass or framebuffer");
    KS_FAIL_IF(secondaryCBCount > 0 && secondaryCBs == nullptr, ,
               "CommandBufferAgent::beginRenderPass refused: no secondary command buffers");
    const auto colorCount = static_cast<uint32_t>(renderPass->getColorAttachments().size());
    // One clear colour per attachment of the pass; a caller without colours passes none.
    const uint32_t copiedColors = colors != nullptr ? colorCount : 0;
    if (!agent::fitsBlock<Color>(copiedColors, "CommandBufferAgent::beginRenderPass") ||
        !agent::fitsBlock<CommandBuffer*>(secondaryCBCount,
                                          "CommandBufferAgent::beginRenderPass")) {
        return;
    }
    const Color* colorCopy =
        agent::copyArray(queue, colors, copiedColors, "CommandBufferAgent::beginRenderPass");
    CommandBuffer** secondaries = agent::allocateArray<CommandBuffer*>(
        queue, secondaryCBCount, "CommandBufferAgent::beginRenderPass");
    for (uint32_t i = 0; i < secondaryCBCount; ++i) {
        secondaries[i] = actorOf<CommandBufferAgent>(secondaryCBs[i]);
        name(queue, secondaryCBs[i]);
    }
    CommandBuffer* actor = commandActor();
    RenderPass* renderPassActor = actorOf<RenderPassAgent>(renderPass);
    Framebuffer* framebufferActor = actorOf<FramebufferAgent>(fbo);
    name(queue, renderPass);
    name(queue, fbo);
    record(queue, "CommandBufferBeginRenderPass",
           [actor, renderPassActor, framebufferActor, renderArea, colorCopy, depth, stencil,
            secondaries, secondaryCBCount] {
               actor->beginRenderPass(renderPassActor, framebufferActor, renderArea, colorCopy,
                                      depth, stencil, secondaries, secondaryCBCount);
           });
}

[[gnu::flatten]] void CommandBufferAgent::bindPipelineState(PipelineState* pso) {
    MessageQueue* queue = recordingQueue("bindPipelineState");
    if (queue == nullptr) return;
    KS_FAIL_IF(pso == nullptr, , "CommandBufferAgent::bindPipelineState refused: no pipeline");
    PipelineState* psoActor = actorOf<PipelineStateAgent>(pso);
    name(queue, pso);
    TargetRecorder::record<"CommandBufferBindPipelineState">(*this, queue, BindPipeline{psoActor});
}

[[gnu::flatten]] void CommandBufferAgent::bindDescriptorSet(uint32_t set,
                                                            DescriptorSet* descriptorSet,
                                                            uint32_t dynamicOffsetCount,
                                                            const uint32_t* dynamicOffsets) {
    MessageQueue* queue = recordingQueue("bindDescriptorSet");
    if (queue == nullptr) return;
    KS_FAIL_IF(descriptorSet == nullptr, ,
               "CommandBufferAgent::bindDescriptorSet refused: no descriptor set");
    KS_FAIL_IF(dynamicOffsetCount > 0 && dynamicOffsets == nullptr, ,
               "CommandBufferAgent::bindDescriptorSet refused: no dynamic offsets");
    if (!agent::fitsBlock<uint32_t>(dynamicOffsetCount, "CommandBufferAgent::bindDescriptorSet")) {
        return;
    }
    uint64_t offsets = 0;
    if (dynamicOffsetCount > INLINE_DYNAMIC_OFFSETS) {
        const uint32_t* block = agent::copyArray(queue, dynamicOffsets, dynamicOffsetCount,
                                                 "CommandBufferAgent::bindDescriptorSet");
        offsets = reinterpret_cast<uintptr_t>(block);
    } else {
        if (dynamicOffsetCount > 0) offsets = dynamicOffsets[0];
        if (dynamicOffsetCount > 1) offsets |= uint64_t{dynamicOffsets[1]} << 32;
    }
    const BindSet bind(actorOf<DescriptorSetAgent>(descriptorSet), set, dynamicOffsetCount,
                       offsets);
    name(queue, descriptorSet);
    TargetRecorder::record<"CommandBufferBindDescriptorSet">(*this, queue, bind);
}

[[gnu::flatten]] void CommandBufferAgent::bindInputAssembler(InputAssembler* ia) {
    MessageQueue* queue = recordingQueue("bindInputAssembler");
    if (queue == nullptr) return;
    KS_FAIL_IF(ia == nullptr, , "CommandBufferAgent::bindInputAssembler refused: no assembler");
    InputAssembler* iaActor = actorOf<InputAssemblerAgent>(ia);
    name(queue, ia);
    TargetRecorder::record<"CommandBufferBindInputAssembler">(*this, queue, BindAssembler{iaActor});
}

// Flattened, as the binds: the queue's bump and stream run inside the call, with no call of their
// own.
[[gnu::flatten]] void CommandBufferAgent::draw(const DrawInfo& info) {
    // The usual draw, into a queue that records on the actor with no tap watching and room in
    // its chunk: a call that makes no call and saves no register. The rest takes recordDraw.
    MessageQueue* const queue = _directQueue;
    if (queue != nullptr && agent::tap() == nullptr) [[likely]] {
        // Read after the two checks: the tap folded into the draw's test takes one more register.
        const SmallDraw::Words words = SmallDraw::wordsOf(info);
        if (SmallDraw::fits(words) && queue->tryEnqueue<DrawMessage>(SmallDraw(words))) [[likely]]
            return;
    }
    recordDraw(info);
}

void CommandBufferAgent::recordDraw(const DrawInfo& info) {
    MessageQueue* queue = recordingQueue("draw");
    if (queue == nullptr) return;
    if (SmallDraw::fits(info)) [[likely]] {
        TargetRecorder::record<"CommandBufferDraw">(*this, queue, SmallDraw(info));
        return;
    }
    recordWideDraw(queue, info);
}

void CommandBufferAgent::recordWideDraw(MessageQueue* queue, const DrawInfo& info) {
    if (info.firstInstance == 0) {
        TargetRecorder::record<"CommandBufferDraw">(*this, queue, DrawFromInstanceZero(info));
    } else {
        TargetRecorder::record<"CommandBufferDraw">(*this, queue, FullDraw{info});
    }
}

void CommandBufferAgent::updateBuffer(Buffer* buff, const void* data, uint32_t size) {
    MessageQueue* queue = recordingQueue("updateBuffer");
    if (queue == nullptr) return;
    KS_FAIL_IF(buff == nullptr, , "CommandBufferAgent::updateBuffer refused: no buffer");
    KS_FAIL_IF(size > buff->getSize(), ,
               "CommandBufferAgent::updateBuffer refused: %u bytes exceed buffer %u of %u bytes",
               size, buff->getObjectID(), buff->getSize());
    KS_FAIL_IF(size > 0 && data == nullptr, , "CommandBufferAgent::updateBuffer refused: no data");
    auto* buffer = static_cast<BufferAgent*>(buff);

    // Staging half of this frame, else the queue for small updates, else the heap.
    uint8_t* destination = nullptr;
    std::unique_ptr<uint8_t[]> heapCopy;
    if (buffer->hasStagingBuffer()) {
        destination = buffer->getStagingAddress();
    } else if (size <= agent::MAX_QUEUE_UPDATE_BYTES) {
        destination =
            agent::allocateArray<uint8_t>(queue, size, "CommandBufferAgent::updateBuffer");
    } else {
        heapCopy.reset(new (std::nothrow) uint8_t[size]);
        KS_FAIL_IF(heapCopy == nullptr, ,
                   "CommandBufferAgent::updateBuffer refused: no memory "
                   "for %u bytes",
                   size);
        destination = heapCopy.get();
    }
    if (size > 0) std::memmove(destination, data, size);

    CommandBuffer* actor = commandActor();
    Buffer* bufferActor = buffer->getActor();
    name(queue, buffer);
    record(queue, "CommandBufferUpdateBuffer",
           [actor, bufferActor, destination, size, heapCopy = std::move(heapCopy)]() mutable {
               actor->updateBuffer(bufferActor, destination, size);
               heapCopy.reset();
           });
}

void CommandBufferAgent::copyBuffersToTexture(const uint8_t* const* buffers, Texture* texture,
                                              const BufferTextureCopy* regions, uint32_t count) {
    MessageQueue* queue = recordingQueue("copyBuffersToTexture");
    if (queue == nullptr) return;
    name(queue, texture);
    doBufferTextureCopy(buffers, texture, regions, count, queue, _actor);
}

bool CommandBufferAgent::copyBuffersToTexture(const uint8_t* const* buffers,
                                              const uint32_t* bufferSizes, uint32_t bufferCount,
                                              Texture* texture, const BufferTextureCopy* regions,
                                              uint32_t count) {
    MessageQueue* queue = recordingQueue("copyBuffersToTexture");
    if (queue == nullptr) return false;
    name(queue, texture);
    KS_FAIL_IF(bufferSizes == nullptr && bufferCount > 0, false,
               "copyBuffersToTexture refused: no buffer sizes");
    static const uint32_t NO_SIZES[1] = {0};
    return doBufferTextureCopy(buffers, texture, regions, count, queue, _actor,
                               bufferSizes != nullptr ? bufferSizes : NO_SIZES, bufferCount);
}

namespace {

// Copies script-sized region arrays into the queue; false (logged) when they cannot go.
template <typename Region>
bool copyRegions(MessageQueue* queue, const Region* regions, uint32_t count, const char* what,
                 const Region*& out) {
    KS_FAIL_IF(count > 0 && regions == nullptr, false, "%s refused: no regions", what);
    out = agent::copyArray(queue, regions, count, what);
    return count == 0 || out != nullptr;
}

} // namespace

void CommandBufferAgent::blitTexture(Texture* srcTexture, Texture* dstTexture,
                                     const TextureBlit* regions, uint32_t count, Filter filter) {
    MessageQueue* queue = recordingQueue("blitTexture");
    if (queue == nullptr) return;
    const TextureBlit* copied = nullptr;
    if (!copyRegions(queue, regions, count, "CommandBufferAgent::blitTexture", copied)) return;
    CommandBuffer* actor = commandActor();
    Texture* src = actorOf<TextureAgent>(srcTexture);
    Texture* dst = actorOf<TextureAgent>(dstTexture);
    name(queue, srcTexture);
    name(queue, dstTexture);
    record(queue, "CommandBufferBlitTexture", [actor, src, dst, copied, count, filter] {
        actor->blitTexture(src, dst, copied, count, filter);
    });
}

void CommandBufferAgent::copyTexture(Texture* srcTexture, Texture* dstTexture,
                                     const TextureCopy* regions, uint32_t count) {
    MessageQueue* queue = recordingQueue("copyTexture");
    if (queue == nullptr) return;
    const TextureCopy* copied = nullptr;
    if (!copyRegions(queue, regions, count, "CommandBufferAgent::copyTexture", copied)) return;
    CommandBuffer* actor = commandActor();
    Texture* src = actorOf<TextureAgent>(srcTexture);
    Texture* dst = actorOf<TextureAgent>(dstTexture);
    name(queue, srcTexture);
    name(queue, dstTexture);
    // Shares the blit's name; it still performs a copy.
    record(queue, "CommandBufferBlitTexture",
           [actor, src, dst, copied, count] { actor->copyTexture(src, dst, copied, count); });
}

void CommandBufferAgent::resolveTexture(Texture* srcTexture, Texture* dstTexture,
                                        const TextureCopy* regions, uint32_t count) {
    MessageQueue* queue = recordingQueue("resolveTexture");
    if (queue == nullptr) return;
    const TextureCopy* copied = nullptr;
    if (!copyRegions(queue, regions, count, "CommandBufferAgent::resolveTexture", copied)) return;
    CommandBuffer* actor = commandActor();
    Texture* src = actorOf<TextureAgent>(srcTexture);
    Texture* dst = actorOf<TextureAgent>(dstTexture);
    name(queue, srcTexture);
    name(queue, dstTexture);
    record(queue, "CommandBufferBlitTexture",
           [actor, src, dst, copied, count] { actor->resolveTexture(src, dst, copied, count); });
}

void CommandBufferAgent::execute(CommandBuffer* const* cmdBuffs, uint32_t count) {
    if (count == 0) return;
    MessageQueue* queue = recordingQueue("execute");
    if (queue == nullptr) return;
    KS_FAIL_IF(cmdBuffs == nullptr, , "CommandBufferAgent::execute refused: no command buffers");
    for (uint32_t i = 0; i < count; ++i) {
        KS_FAIL_IF(cmdBuffs[i] == nullptr, ,
                   "CommandBufferAgent::execute refused: command buffer %u is null", i);
    }
    CommandBuffer** actors =
        agent::allocateArray<CommandBuffer*>(queue, count, "CommandBufferAgent::execute");
    if (actors == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        actors[i] = actorOf<CommandBufferAgent>(cmdBuffs[i]);
        name(queue, cmdBuffs[i]);
    }
    CommandBuffer* actor = commandActor();
    record(queue, "CommandBufferExecute",
           [actor, actors, count] { actor->execute(actors, count); });
}

void CommandBufferAgent::dispatch(const DispatchInfo& info) {
    MessageQueue* queue = recordingQueue("dispatch");
    if (queue == nullptr) return;
    DispatchInfo actorInfo = info;
    actorInfo.indirectBuffer = actorOf<BufferAgent>(info.indirectBuffer);
    name(queue, info.indirectBuffer);
    CommandBuffer* actor = commandActor();
    record(queue, "CommandBufferDispatch", [actor, actorInfo] { actor->dispatch(actorInfo); });
}

void CommandBufferAgent::beginQuery(QueryPool* queryPool, uint32_t id) {
    MessageQueue* queue = recordingQueue("beginQuery");
    if (queue == nullptr) return;
    KS_FAIL_IF(queryPool == nullptr, , "CommandBufferAgent::beginQuery refused: no query pool");
    CommandBuffer* actor = commandActor();
    QueryPool* pool = actorOf<QueryPoolAgent>(queryPool);
    record(queue, "CommandBufferBeginQuery", [actor, pool, id] { actor->beginQuery(pool, id); });
}

void CommandBufferAgent::endQuery(QueryPool* queryPool, uint32_t id) {
    MessageQueue* queue = recordingQueue("endQuery");
    if (queue == nullptr) return;
    KS_FAIL_IF(queryPool == nullptr, , "CommandBufferAgent::endQuery refused: no query pool");
    CommandBuffer* actor = commandActor();
    QueryPool* pool = actorOf<QueryPoolAgent>(queryPool);
    record(queue, "CommandBufferEndQuery", [actor, pool, id] { actor->endQuery(pool, id); });
}

void CommandBufferAgent::resetQueryPool(QueryPool* queryPool) {
    MessageQueue* queue = recordingQueue("resetQueryPool");
    if (queue == nullptr) return;
    KS_FAIL_IF(queryPool == nullptr, , "CommandBufferAgent::resetQueryPool refused: no query pool");
    CommandBuffer* actor = commandActor();
    QueryPool* pool = actorOf<QueryPoolAgent>(queryPool);
    record(queue, "CommandBufferResetQueryPool", [actor, pool] { actor->resetQueryPool(pool); });
}

void CommandBufferAgent::completeQueryPool(QueryPool* queryPool) {
    MessageQueue* queue = recordingQueue("completeQueryPool");
    if (queue == nullptr) return;
    KS_FAIL_IF(queryPool == nullptr, ,
               "CommandBufferAgent::completeQueryPool refused: no query pool");
    CommandBuffer* actor = commandActor();
    QueryPool* pool = actorOf<QueryPoolAgent>(queryPool);
    record(queue, "CommandBufferCompleteQueryPool",
           [actor, pool] { actor->completeQueryPool(pool); });
}

void CommandBufferAgent::customCommand(CustomCommand&& cmd) {
    MessageQueue* queue = recordingQueue("customCommand");
    if (queue == nullptr) return;
    CommandBuffer* actor = commandActor();
    // Reported under the query pool's name, as the message vocabulary has it.
    record(queue, "CommandBufferCompleteQueryPool",
           [actor, cmd = std::move(cmd)]() mutable { actor->customCommand(std::move(cmd)); });
}

void CommandBufferAgent::pipelineBarrier(const GeneralBarrier* barrier,
                                         const BufferBarrier* const* bufferBarriers,
                                         const Buffer* const* buffers, uint32_t bufferBarrierCount,
                                         const TextureBarrier* const* textureBarriers,
                                         const Texture* const* textures,
                                         uint32_t textureBarrierCount) {
    MessageQueue* queue = recordingQueue("pipelineBarrier");
    if (queue == nullptr) return;
    constexpr const char* WHAT = "CommandBufferAgent::pipelineBarrier";
    KS_FAIL_IF(textureBarrierCount > 0 && (textureBarriers == nullptr || textures == nullptr), ,
               "%s refused: no texture barriers", WHAT);
    KS_FAIL_IF(bufferBarrierCount > 0 && (bufferBarriers == nullptr || buffers == nullptr), ,
               "%s refused: no buffer barriers", WHAT);
    // All four arrays checked before any is taken, so a refused call leaves the queue as it was.
    if (!agent::fitsBlock<const void*>(textureBarrierCount, WHAT) ||
        !agent::fitsBlock<const void*>(bufferBarrierCount, WHAT)) {
        return;
    }

    const TextureBarrier** textureBarrierCopy = nullptr;
    const Texture** textureActors = nullptr;
    if (textureBarrierCount != 0) {
        textureBarrierCopy = agent::copyArray(queue, textureBarriers, textureBarrierCount, WHAT);
        textureActors = agent::allocateArray<const Texture*>(queue, textureBarrierCount, WHAT);
        for (uint32_t i = 0; i < textureBarrierCount; ++i) {
            textureActors[i] = actorOf<const TextureAgent>(textures[i]);
            name(queue, textures[i]);
        }
    }
    const BufferBarrier** bufferBarrierCopy = nullptr;
    const Buffer** bufferActors = nullptr;
    if (bufferBarrierCount != 0) {
        bufferBarrierCopy =
            agent::allocateArray<const BufferBarrier*>(queue, bufferBarrierCount, WHAT);
        std::memset(static_cast<void*>(bufferBarrierCopy), 0,
                    bufferBarrierCount * sizeof(*bufferBarrierCopy));
        std::memcpy(static_cast<void*>(bufferBarrierCopy), bufferBarriers,
                    bufferBarrierCount * sizeof(*bufferBarrierCopy));
        bufferActors = agent::allocateArray<const Buffer*>(queue, bufferBarrierCount, WHAT);
        for (uint32_t i = 0; i < bufferBarrierCount; ++i) {
            bufferActors[i] = actorOf<const BufferAgent>(buffers[i]);
            name(queue, buffers[i]);
        }
    }

    CommandBuffer* actor = commandActor();
    record(queue, "CommandBufferPipelineBarrier",
           [actor, barrier, bufferBarrierCopy, bufferActors, bufferBarrierCount, textureBarrierCopy,
            textureActors, textureBarrierCount] {
               actor->pipelineBarrier(barrier, bufferBarrierCopy, bufferActors, bufferBarrierCount,
                                      textureBarrierCopy, textureActors, textureBarrierCount);
           });
}

uint32_t CommandBufferAgent::getNumDrawCalls() const { return _actor->getNumDrawCalls(); }

uint32_t CommandBufferAgent::getNumInstances() const { return _actor->getNumInstances(); }

uint32_t CommandBufferAgent::getNumTris() const { return _actor->getNumTris(); }

} // namespace ks::gfx
