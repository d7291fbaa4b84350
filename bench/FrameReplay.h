#pragma once

// One frame of the calls the device agent hands its backend, captured once and replayed on the
// backend alone: the floor of a frame that must issue those commands. The capture taps the
// agents (kestrel/gfx/proxy/AgentTap.h) and watches the render thread's messages by
// name; the commands of the agent's command buffers, the descriptor-set writes and the buffer
// updates are kept with their arguments (bytes copied), the frame protocol (frame sync, acquire,
// submit, present) by its place in the stream. The replay issues the same calls from those arrays
// on the calling thread, which must be the only one driving the backend while it runs.
//
// Header only: every .cpp of bench/ is a program of its own.

#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/AgentTap.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ks::bench {

// The calls a frame replays, in the order the render thread ran them.
enum class FrameOp : uint8_t {
    // FRAME_SYNC, ACQUIRE, SUBMIT and PRESENT steps are added by FrameCapture::onMessage() from
    // message names; BUFFER_UPDATE comes from the tap's updateBuffer(), the SET_ steps on
    // descriptor sets from SetWrites, and the command buffer's steps from Commands.
    FRAME_SYNC,
    ACQUIRE,
    BUFFER_UPDATE, // Buffer::update on the main queue
    SET_BIND_BUFFER,
    SET_BIND_SAMPLER,
    SET_BIND_TEXTURE,
    SET_UPDATE,
    SET_FORCE_UPDATE,
    BEGIN,
    END,
    BEGIN_RENDER_PASS,
    END_RENDER_PASS,
    NEXT_SUBPASS,
    BIND_PIPELINE_STATE,
    BIND_DESCRIPTOR_SET,
    BIND_INPUT_ASSEMBLER,
    SET_VIEWPORT,
    SET_SCISSOR,
    SET_LINE_WIDTH,
    SET_DEPTH_BIAS,
    SET_BLEND_CONSTANTS,
    SET_DEPTH_BOUND,
    SET_STENCIL_WRITE_MASK,
    SET_STENCIL_COMPARE_MASK,
    DRAW,
    UPDATE_BUFFER, // CommandBuffer::updateBuffer
    SUBMIT,
    PRESENT,
    // Not a call: it gives the number of ops, against which messageName() checks its table.
    COUNT
};

// The agent message that carries each call, for the check against what the render thread ran.
inline const char* messageName(FrameOp op) {
    // Indexed by the op's value, so the names must stand in the order of FrameOp. ACQUIRE (1) and
    // PRESENT (27) give the same name, so check() adds their steps together, just as the observer
    // counts their messages together.
    static const char* const NAMES[] = {
        "FrameSync",
        "DevicePresent", // the acquire shares the present's name
        "BufferUpdate",
        "DescriptorSetBindBuffer",
        "DescriptorSetBindSampler",
        "DescriptorSetBindTexture",
        "DescriptorSetUpdate",
        "DescriptorSetForceUpdate",
        "CommandBufferBegin",
        "CommandBufferEnd",
        "CommandBufferBeginRenderPass",
        "CommandBufferEndRenderPass",
        "CommandBufferNextSubpass",
        "CommandBufferBindPipelineState",
        "CommandBufferBindDescriptorSet",
        "CommandBufferBindInputAssembler",
        "CommandBufferSetViewport",
        "CommandBufferSetScissor",
        "CommandBufferSetLineWidth",
        "CommandBufferSetDepthBias",
        "CommandBufferSetBlendConstants",
        "CommandBufferSetDepthBound",
        "CommandBufferSetStencilWriteMask",
        "CommandBufferSetStencilCompareMask",
        "CommandBufferDraw",
        "CommandBufferUpdateBuffer",
        "QueueSubmit",
        "DevicePresent",
    };
    // Stops the build when an op is added without a name. It compares sizes, so it does not notice
    // two names in swapped order. COUNT itself has no entry and must not be passed in.
    static_assert(std::size(NAMES) == size_t(FrameOp::COUNT));
    return NAMES[size_t(op)];
}

// The frame as one ordered list of steps plus one array per kind of argument. Nothing here owns
// the graphics objects it points to. replay() is const and leaves the arrays as they are, so one
// capture can be replayed many times.
struct FrameCalls {
    // The second draw of a frame is {DRAW, 1} and reads draws[1]. Ops without arguments carry 0,
    // which replay() does not use.
    struct Step {
        FrameOp op;
        uint32_t arg; // index into the op's argument array
    };
    struct Begin {
        gfx::RenderPass* renderPass;
        uint32_t subpass;
        gfx::Framebuffer* framebuffer;
    };
    struct BeginRenderPass {
        gfx::RenderPass* renderPass;
        gfx::Framebuffer* framebuffer;
        gfx::Rect area;
        uint32_t colorsAt; // into colors; colorCount 0: no clear colours passed
        uint32_t colorCount;
        float depth;
        uint32_t stencil;
    };
    // With offsetsAt 3 and offsetCount 2, the dynamic offsets are offsets[3] and offsets[4].
    struct BindSet {
        uint32_t set;
        gfx::DescriptorSet* descriptorSet;
        uint32_t offsetsAt; // into offsets
        uint32_t offsetCount;
    };
    // Used by both BUFFER_UPDATE and UPDATE_BUFFER, whose steps index the same updates array.
    struct Update {
        gfx::Buffer* buffer;
        uint32_t bytesAt; // into bytes
        uint32_t size;
    };
    struct SetWrite {
        gfx::DescriptorSet* descriptorSet;
        uint32_t binding;
        // The step's op tells the type: replay() casts back to the pointer type that the matching
        // bind was given.
        void* object; // the buffer, sampler or texture; unused by updates
        uint32_t index;
        gfx::AccessFlagBit flags;
    };
    // Line width uses f[0], depth bias f[0] to f[2] as constant, clamp and slope, depth bounds
    // f[0] and f[1]. The stencil setters put the face in u[0] and their masks or reference after
    // it.
    struct Values { // the small state setters
        float f[3];
        uint32_t u[3];
    };

    std::vector<Step> steps;
    std::vector<Begin> begins;
    std::vector<BeginRenderPass> renderPasses;
    std::vector<gfx::PipelineState*> pipelines;
    std::vector<BindSet> sets;
    std::vector<gfx::InputAssembler*> inputAssemblers;
    std::vector<gfx::Viewport> viewports;
    std::vector<gfx::Rect> scissors;
    std::vector<Values> values;
    // Holds clear colours and blend constants alike. After a pass that clears two attachments from
    // index 0, a blend constant lands at index 2 and its step carries arg 2.
    std::vector<gfx::Color> colors;
    std::vector<gfx::DrawInfo> draws;
    std::vector<Update> updates;
    std::vector<SetWrite> setWrites;
    std::vector<uint32_t> offsets;
    // Contents of all buffer updates, end to end. Entries refer to it by offset because growth
    // during the capture can move the storage.
    std::vector<uint8_t> bytes;

    // Walks all steps on each call; meant for checks, not for the timed loop.
    uint32_t count(FrameOp op) const {
        uint32_t n = 0;
        for (const Step& step : steps) n += step.op == op ? 1 : 0;
        return n;
    }

    // Issues the frame on `backend` (the device behind the agent), its default command buffer and
    // queue, as the render thread did.
    void replay(gfx::Device* backend) const {
        // Every command goes to this one buffer. That matches the capture, which taps a single
        // command buffer and reports a second one.
        gfx::CommandBuffer* cmd = backend->getCommandBuffer();
        gfx::Queue* queue = backend->getQueue();
        for (const Step& step : steps) {
            // Index into the array that belongs to this op; the arrays are not interchangeable, as
            // the same number means a different entry in each.
            const uint32_t i = step.arg;
            switch (step.op) {
            case FrameOp::FRAME_SYNC: backend->frameSync(); break;
            // The capture sees the acquire as a message name without arguments, so none can be
            // repeated here.
            case FrameOp::ACQUIRE: backend->acquire(nullptr, 0); break;
            case FrameOp::BUFFER_UPDATE:
                updates[i].buffer->update(bytes.data() + updates[i].bytesAt, updates[i].size);
                break;
            case FrameOp::SET_BIND_BUFFER:
                setWrites[i].descriptorSet->bindBuffer(
                    setWrites[i].binding, static_cast<gfx::Buffer*>(setWrites[i].object),
                    setWrites[i].index, setWrites[i].flags);
                break;
            case FrameOp::SET_BIND_SAMPLER:
                setWrites[i].descriptorSet->bindSampler(
                    setWrites[i].binding, static_cast<gfx::Sampler*>(setWrites[i].object),
                    setWrites[i].index);
                break;
            case FrameOp::SET_BIND_TEXTURE:
                setWrites[i].descriptorSet->bindTexture(
                    setWrites[i].binding, static_cast<gfx::Texture*>(setWrites[i].object),
                    setWrites[i].index, setWrites[i].flags);
                break;
            case FrameOp::SET_UPDATE: setWrites[i].descriptorSet->update(); break;
            case FrameOp::SET_FORCE_UPDATE: setWrites[i].descriptorSet->forceUpdate(); break;
            case FrameOp::BEGIN:
                cmd->begin(begins[i].renderPass, begins[i].subpass, begins[i].framebuffer);
                break;
            case FrameOp::END: cmd->end(); break;
            case FrameOp::BEGIN_RENDER_PASS: {
                const BeginRenderPass& pass = renderPasses[i];
                // A null colour pointer stands for a pass begun without clear colours; otherwise
                // the pointer addresses colorCount consecutive entries. The secondary list is
                // empty because the capture reports frames that use one.
                cmd->beginRenderPass(pass.renderPass, pass.framebuffer, pass.area,
                                     pass.colorCount > 0 ? colors.data() + pass.colorsAt : nullptr,
                                     pass.depth, pass.stencil, nullptr, 0);
                break;
            }
            case FrameOp::END_RENDER_PASS: cmd->endRenderPass(); break;
            case FrameOp::NEXT_SUBPASS: cmd->nextSubpass(); break;
            case FrameOp::BIND_PIPELINE_STATE: cmd->bindPipelineState(pipelines[i]); break;
            case FrameOp::BIND_DESCRIPTOR_SET:
                // The backend gets a pointer into the shared offsets array, or null when the bind
                // had no dynamic offsets.
                cmd->bindDescriptorSet(
                    sets[i].set, sets[i].descriptorSet, sets[i].offsetCount,
                    sets[i].offsetCount > 0 ? offsets.data() + sets[i].offsetsAt : nullptr);
                break;
            case FrameOp::BIND_INPUT_ASSEMBLER: cmd->bindInputAssembler(inputAssemblers[i]); break;
            case FrameOp::SET_VIEWPORT: cmd->setViewport(viewports[i]); break;
            case FrameOp::SET_SCISSOR: cmd->setScissor(scissors[i]); break;
            case FrameOp::SET_LINE_WIDTH: cmd->setLineWidth(values[i].f[0]); break;
            case FrameOp::SET_DEPTH_BIAS:
                cmd->setDepthBias(values[i].f[0], values[i].f[1], values[i].f[2]);
                break;
            case FrameOp::SET_BLEND_CONSTANTS: cmd->setBlendConstants(colors[i]); break;
            case FrameOp::SET_DEPTH_BOUND:
                cmd->setDepthBound(values[i].f[0], values[i].f[1]);
                break;
            case FrameOp::SET_STENCIL_WRITE_MASK:
                // The face was widened to uint32_t for storage, so it is cast back to the enum
                // here.
                cmd->setStencilWriteMask(gfx::StencilFace(values[i].u[0]), values[i].u[1]);
                break;
            case FrameOp::SET_STENCIL_COMPARE_MASK:
                cmd->setStencilCompareMask(gfx::StencilFace(values[i].u[0]), values[i].u[1],
                                           values[i].u[2]);
                break;
            case FrameOp::DRAW: cmd->draw(draws[i]); break;
            // Unlike BUFFER_UPDATE, this goes through the command buffer, so its place among the
            // recorded commands matters.
            case FrameOp::UPDATE_BUFFER:
                cmd->updateBuffer(updates[i].buffer, bytes.data() + updates[i].bytesAt,
                                  updates[i].size);
                break;
            case FrameOp::SUBMIT: queue->submit(&cmd, 1); break;
            case FrameOp::PRESENT: backend->present(); break;
            case FrameOp::COUNT: break;
            }
        }
    }
};

// Captures the next frame the engine records: install() between frames, run the frame, then
// finish(). Everything it sees arrives on the render thread.
class FrameCapture final : public gfx::AgentTap {
public:
    // Waits until the render thread has run everything recorded so far, then taps the agents.
    void install() {
        waitForRenderThread();
        gfx::setAgentMessageObserver(&FrameCapture::observe, this);
        gfx::setAgentTap(this);
    }
    // Waits for the captured frame to run on the render thread, then takes the taps off.
    // Returns what went wrong ("" when the frame was captured whole).
    std::string finish() {
        gfx::setAgentTap(nullptr);
        waitForRenderThread();
        // Removed after the wait: the last messages, the present among them, may run during it and
        // are still needed for the steps and the counts.
        gfx::setAgentMessageObserver(nullptr, nullptr);
        return check();
    }

    // Filled on the render thread while the frame runs; read it after finish() has returned. Steps
    // and counts are not cleared by install(), so each captured frame needs its own FrameCapture.
    FrameCalls calls;
    // Messages the render thread ran by name, and those that carried no call the replay issues.
    std::map<std::string, uint32_t> observed;
    // These names are skipped by check(), so they do not make finish() report a problem; a caller
    // who cares about them has to look here.
    std::map<std::string, uint32_t> notReplayed;
    // The system's id of the thread that ran them (the render thread; threads it starts carry
    // its name, the Metal layer's completion thread among them, so the name does not tell).
    long renderThreadId{0};

    gfx::CommandBuffer* commandTarget(gfx::CommandBuffer* actor) override {
        // Main thread, at record time: one command buffer is tapped, the frame's only one.
        if (_commands.actor == nullptr) _commands.actor = actor;
        // The other buffer's commands run untapped and stay out of the steps; the flag makes
        // check() report the capture as incomplete.
        if (actor != _commands.actor) {
            _secondCommandBuffer = true;
            return actor;
        }
        return &_commands;
    }
    gfx::DescriptorSet* descriptorSetTarget(gfx::DescriptorSet* actor) override {
        // Main thread, at record time: one stand-in per backend set, kept until the capture goes.
        std::unique_ptr<SetWrites>& writes = _setWrites[actor];
        if (!writes) writes = std::make_unique<SetWrites>(this, actor);
        return writes.get();
    }
    void updateBuffer(gfx::Buffer* actor, const void* data, uint32_t size) override {
        // The index is taken before the entry is pushed: with two updates kept, the step gets arg
        // 2 and the new entry becomes updates[2].
        calls.steps.push_back({FrameOp::BUFFER_UPDATE, uint32_t(calls.updates.size())});
        calls.updates.push_back({actor, keepBytes(data, size), size});
        // Forwarded with the caller's own data, so the captured frame still does its real work.
        actor->update(data, size);
    }

private:
    static void waitForRenderThread() {
        // Without a device agent or a message queue there is nothing to wait for, and the call
        // returns at once.
        if (gfx::DeviceAgent* agent = gfx::DeviceAgent::getInstance()) {
            if (MessageQueue* queue = agent->getMessageQueue()) queue->kickAndWait();
        }
    }

    // Appends a copy of the data and returns where it starts, since the caller's memory need not
    // last until the replay. Keeping 64 bytes and then 16 returns 0 and then 64. Offsets are 32
    // bits wide, so one capture's data must stay below 4 GiB.
    uint32_t keepBytes(const void* data, uint32_t size) {
        const auto at = uint32_t(calls.bytes.size());
        calls.bytes.resize(at + size);
        // memcpy requires valid pointers even for zero bytes, so an empty update skips it.
        if (size > 0) std::memcpy(calls.bytes.data() + at, data, size);
        return at;
    }

    // The observer is a plain function pointer with a context argument; install() passes this
    // object as that context.
    static void observe(const char* name, void* self) {
        static_cast<FrameCapture*>(self)->onMessage(name);
    }
    void onMessage(const std::string& name) {
        // Zero means not yet known, so the id is looked up once, at the first message.
        if (renderThreadId == 0) renderThreadId = syscall(SYS_gettid);
        // Counted before the branches below, because the present branch relies on a count that
        // includes the current message.
        ++observed[name];
        if (name == "FrameSync") {
            calls.steps.push_back({FrameOp::FRAME_SYNC, 0});
        } else if (name == "DevicePresent") {
            // The acquire comes first in a frame, the present last; both carry this name.
            const bool acquired = (observed[name] % 2) == 0;
            // The first DevicePresent makes the count 1, which is odd, and becomes ACQUIRE; the
            // second makes it 2 and becomes PRESENT. This holds when the tap goes on between
            // frames, not between an acquire and its present.
            calls.steps.push_back({acquired ? FrameOp::PRESENT : FrameOp::ACQUIRE, 0});
        } else if (name == "QueueSubmit") {
            // Just the position of the submit is kept; replay() submits its own command buffer
            // there.
            calls.steps.push_back({FrameOp::SUBMIT, 0});
        } else if (name.rfind("CommandBuffer", 0) != 0 && name.rfind("DescriptorSet", 0) != 0 &&
                   name != "BufferUpdate") {
            ++notReplayed[name];
        }
    }

    // Every command and descriptor-set message the render thread ran reached a stand-in, and
    // every buffer update the tap: the counts by name agree.
    std::string check() {
        std::string problems = _problems;
        if (_secondCommandBuffer) problems += "commands for a second command buffer; ";
        std::map<std::string, uint32_t> captured;
        // Grouping by message name, not by op, lets one ACQUIRE and one PRESENT match two
        // DevicePresent messages.
        for (const FrameCalls::Step& step : calls.steps) ++captured[messageName(step.op)];
        for (const auto& [name, count] : observed) {
            if (notReplayed.count(name) != 0) continue;
            // A name with no captured step reads as 0 here. If 120 draws ran and 118 were kept,
            // the text says "CommandBufferDraw ran 120 times, captured 118; ". This also catches
            // command messages whose call has no FrameOp.
            if (captured[name] != count) {
                problems += name + " ran " + std::to_string(count) + " times, captured " +
                            std::to_string(captured[name]) + "; ";
            }
        }
        // Name counts alone would also agree for no frame or for two, so the frame's start and end
        // are checked separately.
        if (calls.count(FrameOp::PRESENT) != 1 || calls.count(FrameOp::FRAME_SYNC) != 1) {
            problems += "not one frame sync and one present; ";
        }
        return problems;
    }

    // Stands for the backend command buffer while tapped: keeps each call, then passes it on.
    // Calls the replay cannot issue are passed on and reported.
    class Commands final : public gfx::CommandBuffer {
    public:
        explicit Commands(FrameCapture* owner) : _owner(owner) {}
        gfx::CommandBuffer* actor{nullptr};

        void begin(gfx::RenderPass* renderPass, uint32_t subpass,
                   gfx::Framebuffer* frameBuffer) override {
            add(FrameOp::BEGIN, calls().begins, {renderPass, subpass, frameBuffer});
            actor->begin(renderPass, subpass, frameBuffer);
        }
        void end() override {
            calls().steps.push_back({FrameOp::END, 0});
            actor->end();
        }
        void beginRenderPass(gfx::RenderPass* renderPass, gfx::Framebuffer* fbo,
                             const gfx::Rect& renderArea, const gfx::Color* colors, float depth,
                             uint32_t stencil, gfx::CommandBuffer* const* secondaryCBs,
                             uint32_t secondaryCBCount) override {
            if (secondaryCBCount > 0) unsupported("secondary command buffers");
            // Taken before the insert, so it marks the first of this pass's colours.
            const auto colorsAt = uint32_t(calls().colors.size());
            // The call carries no colour count, so it comes from the render pass: with two colour
            // attachments, two colours are read. A null array or a null render pass gives 0, and
            // the replay then passes null.
            const uint32_t colorCount = colors != nullptr && renderPass != nullptr
                                            ? uint32_t(renderPass->getColorAttachments().size())
                                            : 0;
            // With a count of 0 this is an empty range, which is valid even for a null pointer.
            calls().colors.insert(calls().colors.end(), colors, colors + colorCount);
            add(FrameOp::BEGIN_RENDER_PASS, calls().renderPasses,
                {renderPass, fbo, renderArea, colorsAt, colorCount, depth, stencil});
            actor->beginRenderPass(renderPass, fbo, renderArea, colors, depth, stencil,
                                   secondaryCBs, secondaryCBCount);
        }
        void endRenderPass() override {
            calls().steps.push_back({FrameOp::END_RENDER_PASS, 0});
            actor->endRenderPass();
        }
        void insertMarker(const gfx::MarkerInfo& marker) override {
            // The marker is missing from the steps, so a frame with markers makes finish() return
            // a non-empty text even though the frame itself runs as usual.
            unsupported("markers");
            actor->insertMarker(marker);
        }
        void beginMarker(const gfx::MarkerInfo& marker) override {
            unsupported("markers");
            actor->beginMarker(marker);
        }
        void endMarker() override {
            unsupported("markers");
            actor->endMarker();
        }
        void bindPipelineState(gfx::PipelineState* pso) override {
            add(FrameOp::BIND_PIPELINE_STATE, calls().pipelines, pso);
            actor->bindPipelineState(pso);
        }
        void bindDescriptorSet(uint32_t set, gfx::DescriptorSet* descriptorSet,
                               uint32_t dynamicOffsetCount,
                               const uint32_t* dynamicOffsets) override {
            // The offsets are copied because the caller's array need not outlive this call. The
            // start is read before the insert, and a bind without offsets adds nothing.
            const auto offsetsAt = uint32_t(calls().offsets.size());
            calls().offsets.insert(calls().offsets.end(), dynamicOffsets,
                                   dynamicOffsets + dynamicOffsetCount);
            add(FrameOp::BIND_DESCRIPTOR_SET, calls().sets,
                {set, descriptorSet, offsetsAt, dynamicOffsetCount});
            actor->bindDescriptorSet(set, descriptorSet, dynamicOffsetCount, dynamicOffsets);
        }
        void bindInputAssembler(gfx::InputAssembler* ia) override {
            add(FrameOp::BIND_INPUT_ASSEMBLER, calls().inputAssemblers, ia);
            actor->bindInputAssembler(ia);
        }
        void setViewport(const gfx::Viewport& vp) override {
            add(FrameOp::SET_VIEWPORT, calls().viewports, vp);
            actor->setViewport(vp);
        }
        void setScissor(const gfx::Rect& rect) override {
            add(FrameOp::SET_SCISSOR, calls().scissors, rect);
            actor->setScissor(rect);
        }
        void setLineWidth(float width) override {
            // The first inner braces fill f, the second fill u with zeros; replay() reads back
            // f[0].
            add(FrameOp::SET_LINE_WIDTH, calls().values, {{width, 0, 0}, {}});
            actor->setLineWidth(width);
        }
        void setDepthBias(float constant, float clamp, float slope) override {
            add(FrameOp::SET_DEPTH_BIAS, calls().values, {{constant, clamp, slope}, {}});
            actor->setDepthBias(constant, clamp, slope);
        }
        void setBlendConstants(const gfx::Color& constants) override {
            // Goes into the same array as the clear colours. The step's arg is the array's size at
            // that moment, so mixing the two uses does not disturb either.
            add(FrameOp::SET_BLEND_CONSTANTS, calls().colors, constants);
            actor->setBlendConstants(constants);
        }
        void setDepthBound(float minBounds, float maxBounds) override {
            add(FrameOp::SET_DEPTH_BOUND, calls().values, {{minBounds, maxBounds, 0}, {}});
            actor->setDepthBound(minBounds, maxBounds);
        }
        void setStencilWriteMask(gfx::StencilFace face, uint32_t mask) override {
            // Slots here must match the ones replay() reads: face in u[0], mask in u[1].
            add(FrameOp::SET_STENCIL_WRITE_MASK, calls().values, {{}, {uint32_t(face), mask, 0}});
            actor->setStencilWriteMask(face, mask);
        }
        void setStencilCompareMask(gfx::StencilFace face, uint32_t reference,
                                   uint32_t mask) override {
            // Reference goes in u[1] and mask in u[2], the order in which replay() hands them
            // back.
            add(FrameOp::SET_STENCIL_COMPARE_MASK, calls().values,
                {{}, {uint32_t(face), reference, mask}});
            actor->setStencilCompareMask(face, reference, mask);
        }
        void nextSubpass() override {
            calls().steps.push_back({FrameOp::NEXT_SUBPASS, 0});
            actor->nextSubpass();
        }
        void draw(const gfx::DrawInfo& info) override {
            add(FrameOp::DRAW, calls().draws, info);
            actor->draw(info);
        }
        void updateBuffer(gfx::Buffer* buff, const void* data, uint32_t size) override {
            // keepBytes() runs while the arguments are built and grows bytes, not updates, so the
            // index that add() takes afterwards is still right.
            add(FrameOp::UPDATE_BUFFER, calls().updates,
                {buff, _owner->keepBytes(data, size), size});
            actor->updateBuffer(buff, data, size);
        }
        void copyBuffersToTexture(const uint8_t* const* buffers, gfx::Texture* texture,
                                  const gfx::BufferTextureCopy* regions, uint32_t count) override {
            unsupported("texture uploads");
            actor->copyBuffersToTexture(buffers, texture, regions, count);
        }
        void blitTexture(gfx::Texture* srcTexture, gfx::Texture* dstTexture,
                         const gfx::TextureBlit* regions, uint32_t count,
                         gfx::Filter filter) override {
            unsupported("blits");
            actor->blitTexture(srcTexture, dstTexture, regions, count, filter);
        }
        void copyTexture(gfx::Texture* srcTexture, gfx::Texture* dstTexture,
                         const gfx::TextureCopy* regions, uint32_t count) override {
            unsupported("texture copies");
            actor->copyTexture(srcTexture, dstTexture, regions, count);
        }
        void resolveTexture(gfx::Texture* srcTexture, gfx::Texture* dstTexture,
                            const gfx::TextureCopy* regions, uint32_t count) override {
            unsupported("resolves");
            actor->resolveTexture(srcTexture, dstTexture, regions, count);
        }
        void execute(gfx::CommandBuffer* const* cmdBuffs, uint32_t count) override {
            // The secondary buffers' contents would be absent from the steps, so the call is
            // passed on and the capture is marked as not replayable.
            unsupported("secondary command buffers");
            actor->execute(cmdBuffs, count);
        }
        void dispatch(const gfx::DispatchInfo& info) override {
            unsupported("dispatches");
            actor->dispatch(info);
        }
        void beginQuery(gfx::QueryPool* queryPool, uint32_t id) override {
            unsupported("queries");
            actor->beginQuery(queryPool, id);
        }
        void endQuery(gfx::QueryPool* queryPool, uint32_t id) override {
            unsupported("queries");
            actor->endQuery(queryPool, id);
        }
        void resetQueryPool(gfx::QueryPool* queryPool) override {
            unsupported("queries");
            actor->resetQueryPool(queryPool);
        }
        void completeQueryPool(gfx::QueryPool* queryPool) override {
            unsupported("queries");
            actor->completeQueryPool(queryPool);
        }
        void customCommand(gfx::CustomCommand&& cmd) override {
            unsupported("custom commands");
            actor->customCommand(std::move(cmd));
        }
        void pipelineBarrier(const gfx::GeneralBarrier* barrier,
                             const gfx::BufferBarrier* const* bufferBarriers,
                             const gfx::Buffer* const* buffers, uint32_t bufferBarrierCount,
                             const gfx::TextureBarrier* const* textureBarriers,
                             const gfx::Texture* const* textures,
                             uint32_t textureBarrierCount) override {
            unsupported("barriers");
            actor->pipelineBarrier(barrier, bufferBarriers, buffers, bufferBarrierCount,
                                   textureBarriers, textures, textureBarrierCount);
        }

    protected:
        void doInit(const gfx::CommandBufferInfo& /*info*/) override {}
        void doDestroy() override {}

    private:
        FrameCalls& calls() { return _owner->calls; }
        // T is deduced from the array alone, which lets callers pass a braced list as the value.
        // The step is pushed first, so its arg is the index the value is about to take.
        template <typename T>
        void add(FrameOp op, std::vector<T>& args, const T& value) {
            calls().steps.push_back({op, uint32_t(args.size())});
            args.push_back(value);
        }
        void unsupported(const char* what) {
            // Appended once per call, so a frame with three blits names them three times. Any text
            // here makes finish() return a non-empty result.
            _owner->_problems +=
                std::string("the frame has ") + what + ", which the replay lacks; ";
        }

        // Not owned: the capture contains this object and so outlives it.
        FrameCapture* _owner;
    };

    // Stands for a backend descriptor set while tapped: keeps each bind and update, then passes
    // it on.
    class SetWrites final : public gfx::DescriptorSet {
    public:
        SetWrites(FrameCapture* owner, gfx::DescriptorSet* actor) : _owner(owner), _actor(actor) {}
        using gfx::DescriptorSet::bindBuffer;
        using gfx::DescriptorSet::bindTexture;

        void update() override {
            // Just the set matters to an update; binding, object, index and flags are fillers that
            // replay() does not read.
            add(FrameOp::SET_UPDATE, 0, nullptr, 0, gfx::AccessFlagBit::NONE);
            _actor->update();
        }
        void forceUpdate() override {
            add(FrameOp::SET_FORCE_UPDATE, 0, nullptr, 0, gfx::AccessFlagBit::NONE);
            _actor->forceUpdate();
        }
        // Overriding one overload hides the others of the same name, which is why the using
        // declarations above bring the base class's versions back.
        void bindBuffer(uint32_t binding, gfx::Buffer* buffer, uint32_t index,
                        gfx::AccessFlagBit flags) override {
            add(FrameOp::SET_BIND_BUFFER, binding, buffer, index, flags);
            _actor->bindBuffer(binding, buffer, index, flags);
        }
        void bindSampler(uint32_t binding, gfx::Sampler* sampler, uint32_t index) override {
            // Samplers are bound without access flags; NONE fills the field and replay() leaves it
            // out.
            add(FrameOp::SET_BIND_SAMPLER, binding, sampler, index, gfx::AccessFlagBit::NONE);
            _actor->bindSampler(binding, sampler, index);
        }
        void bindTexture(uint32_t binding, gfx::Texture* texture, uint32_t index,
                         gfx::AccessFlagBit flags) override {
            add(FrameOp::SET_BIND_TEXTURE, binding, texture, index, flags);
            _actor->bindTexture(binding, texture, index, flags);
        }

    protected:
        void doInit(const gfx::DescriptorSetInfo& /*info*/) override {}
        void doDestroy() override {}

    private:
        // Binds and updates of all sets go into one array and one step list, so a replay keeps
        // their order relative to each other and to the draws. The object pointer loses its type
        // here and gets it back from the op.
        void add(FrameOp op, uint32_t binding, void* object, uint32_t index,
                 gfx::AccessFlagBit flags) {
            FrameCalls& calls = _owner->calls;
            calls.steps.push_back({op, uint32_t(calls.setWrites.size())});
            calls.setWrites.push_back({_actor, binding, object, index, flags});
        }

        FrameCapture* _owner;
        gfx::DescriptorSet* _actor;
    };

    Commands _commands{this};
    std::map<gfx::DescriptorSet*, std::unique_ptr<SetWrites>> _setWrites; // main thread
    std::string _problems;            // render thread, read after it has caught up
    bool _secondCommandBuffer{false}; // main thread
};

} // namespace ks::bench
