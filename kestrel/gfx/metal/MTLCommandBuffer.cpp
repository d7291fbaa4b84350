/*
 * Turns recorded commands into Metal encoder calls on one Metal command buffer, which is fetched
 * from the queue on first need and dropped after each commit. Descriptor sets and input assemblers
 * are only remembered when bound; draw() and dispatch() push them to the encoder through
 * bindDescriptorSets() just before encoding. Graphics work runs begin, beginRenderPass, bindings,
 * draws, endRenderPass, end, while a compute pipeline opens its own encoder, which dispatch()
 * closes again. Uploads pass through staging memory and blit encoders, and a texture readback may
 * commit early and block until the GPU is done. A counting semaphore bounds the frames in flight,
 * its slot moving from recording to presentation.
 */
#include "kestrel/gfx/metal/MTLCommandBuffer.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/metal/MTLBuffer.h"
#include "kestrel/gfx/metal/MTLDescriptorSet.h"
#include "kestrel/gfx/metal/MTLDescriptorSetLayout.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLFramebuffer.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLInputAssembler.h"
#include "kestrel/gfx/metal/MTLPipelineLayout.h"
#include "kestrel/gfx/metal/MTLPipelineState.h"
#include "kestrel/gfx/metal/MTLQueryPool.h"
#include "kestrel/gfx/metal/MTLQueue.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLShader.h"
#include "kestrel/gfx/metal/MTLSwapchain.h"
#include "kestrel/gfx/metal/MTLTexture.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"
#include "platform-shims/metalperformanceshaders/MPSImage.h"
#include "platform-shims/quartzcore/Layer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#define KS_METAL_UNIT "kestrel/renderer/gfx-metal/MTLCommandBuffer"
#include "kestrel/gfx/metal/detail/UnitName.h"

namespace ks::gfx {

namespace {

// The largest uint32_t, so std::min with a real set index replaces it, and the "less than the
// number of sets" tests in draw() and dispatch() fail while nothing has been bound.
constexpr uint32_t NO_DIRTY_SET = 0xFFFFFFFFU;

bool isDepthFormat(Format format) {
    return format == Format::DEPTH || format == Format::DEPTH_STENCIL;
}

KSMTLTexture* asMTL(Texture* texture) { return static_cast<KSMTLTexture*>(texture); }

// The Metal texture a blit reads or writes: a swapchain texture shows its current drawable.
std::shared_ptr<mtl::Texture> blitTextureOf(Texture* texture) {
    KSMTLTexture* mtlTexture = asMTL(texture);
    if (mtlTexture == nullptr) return nullptr;
    if (auto* swapchain = static_cast<KSMTLSwapchain*>(mtlTexture->swapchain())) {
        // Only the colour side of a swapchain is its drawable. A DEPTH_STENCIL texture that
        // belongs to a swapchain falls through to its own Metal texture. Without a current
        // drawable the result is null, and the callers test for that.
        if (mtlTexture->getFormat() != Format::DEPTH_STENCIL) {
            const auto drawable = swapchain->currentDrawable();
            return drawable ? drawable->texture() : nullptr;
        }
    }
    return mtlTexture->getMTLTexture();
}

// Rounds up to a whole number of blocks: 10 with a block of 4 gives 13 / 4 * 4 = 12, and 12 stays
// 12. A block of 0 or 1 returns the value as it is, which also avoids the division by zero.
uint32_t roundUpTo(uint32_t value, uint32_t block) {
    return block <= 1 ? value : (value + block - 1) / block * block;
}

} // namespace

KSMTLCommandBuffer::KSMTLCommandBuffer() { _typedID = generateObjectID<KSMTLCommandBuffer>(); }

KSMTLCommandBuffer::~KSMTLCommandBuffer() { destroy(); }

namespace {

// An object nobody counts is its owner's, who deletes it outright: a hold would free it.
void hold(IntrusivePtr<RefCounted>& slot, RefCounted* object) {
    // Assigning null also releases whatever the slot held before. For an uncounted object the
    // command buffer therefore has only the plain pointer it stores elsewhere, and the owner must
    // keep the object alive while it is bound.
    slot = object != nullptr && object->getRefCount() > 0 ? object : nullptr;
}

} // namespace

// ---- life cycle -------------------------------------------------------------------------------

void KSMTLCommandBuffer::doInit(const CommandBufferInfo& /*info*/) {
    _device = KSMTLDevice::getInstance();
    // One entry per descriptor set of the device's binding layout, or a single one without a
    // device. The three vectors below are indexed by the same set number and must stay the same
    // length, because bindDescriptorSet() checks its index against the first one only.
    const size_t sets =
        _device != nullptr ? _device->bindingMappingInfo().setIndices.size() : size_t{1};
    _boundDescriptorSets.assign(sets, nullptr);
    _heldDescriptorSets.assign(sets, nullptr);
    _dynamicOffsets.assign(sets, {});
    _indirectDrawSupported = _device != nullptr && _device->isIndirectDrawSupported();
    _gpuCommandBufferObj = std::make_unique<KSMTLGPUCommandBufferObject>();
    // Starts with MAX_FRAMES_IN_FLIGHT free slots. A slot is taken after a commit and has to come
    // back exactly once, or doDestroy() would wait for it without end.
    _inFlightSem = std::make_unique<KSMTLSemaphore>(MAX_FRAMES_IN_FLIGHT);
}

// Waits for the GPU before letting go of anything, since the frames still running signal
// _inFlightSem when they complete. Only then are the open command buffer, the bindings and the
// held references dropped.
void KSMTLCommandBuffer::doDestroy() {
    _readbackSemaphore.reset();
    if (_inFlightSem != nullptr) {
        // A frame submitted but never presented has nothing in flight to give its slot back.
        if (_frameSlotHeld) _inFlightSem->signal();
        _frameSlotHeld = false;
        // Every frame in flight has completed once all slots are back.
        for (uint32_t i = 0; i < _inFlightSem->getInitialCount(); ++i) _inFlightSem->wait();
        _inFlightSem.reset();
    }
    // The command buffer was enqueued when it was created, which reserved its place in the queue.
    // Metal runs enqueued buffers in order, so leaving this one uncommitted would hold up the ones
    // behind it.
    if (_commandBufferBegan && _gpuCommandBufferObj != nullptr &&
        _gpuCommandBufferObj->mtlCommandBuffer) {
        _gpuCommandBufferObj->mtlCommandBuffer->commit();
        _gpuCommandBufferObj->mtlCommandBuffer = nullptr;
    }
    _commandBufferBegan = false;
    _boundDescriptorSets.clear();
    _heldDescriptorSets.clear();
    _held = {};
    _dynamicOffsets.clear();
    _firstDirtyDescriptorSet = NO_DIRTY_SET;
    _indirectDrawSupported = false;
    _parallelEncoder = nullptr;
    _device = nullptr;
    _gpuCommandBufferObj.reset();
}

// Creates the Metal command buffer on first use and returns the same one until a commit clears it.
// The result is a reference to the member, so it reads as null once the member is cleared; a
// caller that commits must take a copy first. Without a queue it refers to a static null pointer,
// which callers have to test.
const std::shared_ptr<mtl::CommandBuffer>& KSMTLCommandBuffer::getMTLCommandBuffer() {
    static const std::shared_ptr<mtl::CommandBuffer> NONE;
    if (_gpuCommandBufferObj == nullptr) return NONE;
    if (!_gpuCommandBufferObj->mtlCommandBuffer) {
        auto* queue = static_cast<KSMTLQueue*>(_queue);
        KSMTLGPUQueueObject* gpuQueue = queue != nullptr ? queue->gpuQueueObject() : nullptr;
        if (gpuQueue == nullptr || !gpuQueue->mtlCommandQueue) return NONE;
        _gpuCommandBufferObj->mtlCommandBuffer = gpuQueue->mtlCommandQueue->commandBuffer();
        // Enqueuing at creation fixes the execution order by when recording started, not by when
        // each buffer happens to be committed.
        _gpuCommandBufferObj->mtlCommandBuffer->enqueue();
    }
    return _gpuCommandBufferObj->mtlCommandBuffer;
}

// Unlike getMTLCommandBuffer(), this never creates a command buffer; it returns null when nothing
// has been recorded since the last commit.
const std::shared_ptr<mtl::CommandBuffer>& KSMTLCommandBuffer::currentMTLCommandBuffer() const {
    static const std::shared_ptr<mtl::CommandBuffer> NONE;
    return _gpuCommandBufferObj != nullptr ? _gpuCommandBufferObj->mtlCommandBuffer : NONE;
}

// Forgets the recorded state once the Metal buffer has been committed, so a pipeline and an input
// assembler have to be bound again before the next draw. Descriptor sets stay until begin().
// Taking the slot at the end can block the caller until an earlier frame completes.
void KSMTLCommandBuffer::afterCommit() {
    if (_gpuCommandBufferObj != nullptr) {
        _gpuCommandBufferObj->renderPass = nullptr;
        _gpuCommandBufferObj->framebuffer = nullptr;
        _gpuCommandBufferObj->inputAssembler = nullptr;
        _gpuCommandBufferObj->pipelineState = nullptr;
        _gpuCommandBufferObj->mtlCommandBuffer = nullptr;
    }
    _held = {};
    takeFrameSlot();
}

void KSMTLCommandBuffer::takeFrameSlot() {
    // The flag makes the call idempotent: a second commit in the same frame does not use up
    // another slot. Without it, several commits per frame could drain the semaphore and block for
    // good.
    if (_inFlightSem == nullptr || _frameSlotHeld) return;
    _inFlightSem->wait();
    _frameSlotHeld = true;
}

// Gives up the slot without signalling. From here on the presented frame owns it, and one
// signalInFlight() must return it. If no commit has taken a slot yet, one is taken first so that
// this later signal is balanced.
void KSMTLCommandBuffer::handFrameSlotToPresent() {
    takeFrameSlot();
    _frameSlotHeld = false;
}

// Blocks until at least one slot is free and puts it straight back, so the number of free slots is
// unchanged on return.
void KSMTLCommandBuffer::waitInFlight() {
    if (_inFlightSem == nullptr) return;
    _inFlightSem->wait();
    _inFlightSem->signal();
}

void KSMTLCommandBuffer::signalInFlight() {
    if (_inFlightSem != nullptr) _inFlightSem->signal();
}

// ---- begin, end, render passes ----------------------------------------------------------------

void KSMTLCommandBuffer::begin(RenderPass* /*renderPass*/, uint32_t /*subpass*/,
                               Framebuffer* /*frameBuffer*/) {
    // A begin() inside an open recording is ignored and keeps its counters and bindings. The bound
    // sets are raw pointers into the sets held beside them, so both lists are emptied together. No
    // Metal command buffer is created here; the first encoder asks for it.
    if (_commandBufferBegan) return;
    _numDrawCalls = 0;
    _numInstances = 0;
    _numTris = 0;
    std::fill(_boundDescriptorSets.begin(), _boundDescriptorSets.end(), nullptr);
    for (auto& held : _heldDescriptorSets) held.reset();
    for (auto& offsets : _dynamicOffsets) offsets.clear();
    _firstDirtyDescriptorSet = NO_DIRTY_SET;
    _commandBufferBegan = true;
    // Tells beginRenderPass() that no colour slot has been drawn to in this recording, so the
    // first pass on each slot uses its declared load operation.
    _colorSlotsSetUp.reset();
}

void KSMTLCommandBuffer::end() {
    if (!_commandBufferBegan) return;
    _commandBufferBegan = false;
    // A secondary buffer's encoder was handed out by the primary's parallel encoder, and Metal
    // requires it to end before that parent does. A primary's render encoder is closed by
    // endRenderPass() instead.
    if (_gpuCommandBufferObj != nullptr && _gpuCommandBufferObj->isSecondary) {
        _renderEncoder.endEncoding();
    }
}

void KSMTLCommandBuffer::beginRenderPass(RenderPass* renderPass, Framebuffer* fbo,
                                         const Rect& renderArea, const Color* colors, float depth,
                                         uint32_t stencil, CommandBuffer* const* secondaryCBs,
                                         uint32_t secondaryCBCount) {
    // Secondary buffers return here because their encoder was set up by the primary's call. The
    // rest of the method first fills in the pass descriptor and then creates the encoder: Metal
    // reads the descriptor at that moment, so later changes to it would not reach this pass.
    if (_gpuCommandBufferObj == nullptr || _gpuCommandBufferObj->isSecondary) return;
    auto* pass = static_cast<KSMTLRenderPass*>(renderPass);
    auto* framebuffer = static_cast<KSMTLFramebuffer*>(fbo);
    KS_FAIL_IF(
        pass == nullptr || framebuffer == nullptr || pass->getMTLRenderPassDescriptor() == nullptr,
        , "KSMTLCommandBuffer::beginRenderPass: no render pass or framebuffer");
    _gpuCommandBufferObj->renderPass = pass;
    _gpuCommandBufferObj->framebuffer = framebuffer;
    hold(_held.renderPass, pass);
    hold(_held.framebuffer, framebuffer);
    mtl::RenderPassDescriptor& desc = *pass->getMTLRenderPassDescriptor();
    const std::vector<Texture*>& colorTextures = framebuffer->getColorTextures();
    const std::vector<ColorAttachment>& attachments = pass->getColorAttachments();

    // True when the render area covers every colour texture and the depth texture completely. On
    // an 800 x 600 target, an area of 400 x 600 at the origin makes it false. A framebuffer that
    // lists no colour textures counts as full.
    bool full = true;
    if (!colorTextures.empty()) {
        full = renderArea.x == 0 && renderArea.y == 0;
        for (Texture* texture : colorTextures) {
            if (texture == nullptr) continue;
            full = full && texture->getWidth() == renderArea.width &&
                   texture->getHeight() == renderArea.height;
        }
        if (Texture* ds = framebuffer->getDepthStencilTexture()) {
            full =
                full && ds->getWidth() == renderArea.width && ds->getHeight() == renderArea.height;
        }
    }

    // Colours are indexed by attachment number, not by position in the subpass, so a non-null
    // array needs an entry for each attachment index used below. A null array gives Metal's
    // default clear colour.
    const auto clearColorOf = [colors](uint32_t index) {
        return colors != nullptr ? MTLUtils::mtlClearColor(colors[index]) : mtl::ClearColor{};
    };
    // Slots handled by an earlier subpass of this same call. It is separate from _colorSlotsSetUp,
    // which lasts for the whole recording and across render passes.
    std::bitset<16> setUpInPass;
    bool quadClear = false;
    for (const SubpassInfo& subpass : pass->getSubpasses()) {
        // Handling an input does not mark its slot in setUpInPass, so when the subpass also writes
        // that attachment, the colour loop below still goes on to decide its load action.
        for (uint32_t index : subpass.inputs) {
            if (index >= attachments.size() || index >= colorTextures.size() ||
                isDepthFormat(attachments[index].format) || index >= setUpInPass.size()) {
                continue;
            }
            pass->setColorAttachment(index, colorTextures[index], 0);
            if (index >= KSMTLRenderPass::MAX_COLOR_ATTACHMENTS) continue;
            auto& color = desc.colorAttachments[index];
            color.clearColor = clearColorOf(index);
            color.loadAction = MTLUtils::mtlLoadAction(attachments[index].loadOp);
            color.storeAction = MTLUtils::mtlStoreAction(attachments[index].storeOp);
        }
        for (size_t p = 0; p < subpass.colors.size(); ++p) {
            const uint32_t g = subpass.colors[p];
            // Slots past the layer's eight colour attachments cannot be set up.
            if (g >= attachments.size() || g >= KSMTLRenderPass::MAX_COLOR_ATTACHMENTS ||
                isDepthFormat(attachments[g].format)) {
                continue;
            }
            auto& color = desc.colorAttachments[g];
            // Resolve targets pair with colour outputs by position p, and the value is an index
            // into the framebuffer's colour textures. A list shorter than the colours means "no
            // resolve" for the rest. With a resolve, MultisampleResolve writes the single-sample
            // result and does not keep the multisampled contents.
            const uint32_t resolve =
                p < subpass.resolves.size() ? subpass.resolves[p] : INVALID_BINDING;
            if (resolve == INVALID_BINDING || resolve >= colorTextures.size()) {
                color.storeAction = MTLUtils::mtlStoreAction(attachments[g].storeOp);
                color.resolveTexture = nullptr;
            } else {
                color.resolveTexture = asMTL(colorTextures[resolve])
                                           ? asMTL(colorTextures[resolve])->getMTLTexture()
                                           : nullptr;
                color.resolveLevel = 0;
                color.resolveSlice = 0;
                color.resolveDepthPlane = 0;
                color.storeAction = mtl::StoreAction::MultisampleResolve;
            }
            // The store and resolve settings above are rewritten by each subpass, so the last one
            // that uses the slot decides them. Texture, clear colour and load action are set the
            // first time only, since they describe how the pass starts.
            if (setUpInPass.test(g)) continue;
            if (g < colorTextures.size()) pass->setColorAttachment(g, colorTextures[g], 0);
            color.clearColor = clearColorOf(g);
            // A Metal clear covers the whole attachment, so a later pass on part of the target
            // would wipe what earlier passes drew. With two halves of an 800-wide target, the
            // first pass clears normally; the second, at x = 400, loads the contents and asks for
            // a clear limited to its own area, done after the encoder exists.
            if (full || !_colorSlotsSetUp.test(g)) {
                color.loadAction = MTLUtils::mtlLoadAction(attachments[g].loadOp);
            } else {
                color.loadAction = mtl::LoadAction::Load;
                quadClear = quadClear || attachments[g].loadOp == LoadOp::CLEAR;
            }
            setUpInPass.set(g);
            _colorSlotsSetUp.set(g);
        }
    }

    // Needs the renderPass and framebuffer pointers stored at the top of this method. The index is
    // 0 for a fresh pass, because endRenderPass() puts it back.
    setupDepthStencil(pass->getCurrentSubpassIndex());
    // Metal accepts clear depths from 0 to 1 only, so values outside are brought to the nearest
    // end.
    desc.depthAttachment.clearDepth = std::clamp(double(depth), 0.0, 1.0);
    desc.stencilAttachment.clearStencil = stencil;

    auto* queryPool =
        _device != nullptr ? static_cast<KSMTLQueryPool*>(_device->getQueryPool()) : nullptr;
    // The visibility buffer has to be in the descriptor before the encoder is created, or
    // beginQuery() would have nowhere to write its results. It is reset to null when queries are
    // not available, as the descriptor belongs to the pass and is reused.
    desc.visibilityResultBuffer = _device != nullptr && _device->getCapabilities().supportQuery &&
                                          queryPool != nullptr &&
                                          queryPool->gpuQueryPool() != nullptr
                                      ? queryPool->gpuQueryPool()->visibilityResultBuffer
                                      : nullptr;

    const std::shared_ptr<mtl::CommandBuffer>& commandBuffer = getMTLCommandBuffer();
    if (!commandBuffer) return;
    if (secondaryCBCount > 0 && secondaryCBs != nullptr) {
        // Metal executes the child encoders in the order they are created, so the order of
        // secondaryCBs is the drawing order, whichever secondary finishes recording first.
        _parallelEncoder = commandBuffer->parallelRenderCommandEncoderWithDescriptor(desc);
        for (uint32_t i = 0; i < secondaryCBCount; ++i) {
            auto* secondary = static_cast<KSMTLCommandBuffer*>(secondaryCBs[i]);
            if (secondary == nullptr || secondary->_gpuCommandBufferObj == nullptr) continue;
            secondary->_renderEncoder.initialize(_parallelEncoder->renderCommandEncoder());
            // Sharing the primary's command buffer keeps getMTLCommandBuffer() on the secondary
            // from creating and enqueuing one of its own.
            secondary->_gpuCommandBufferObj->mtlCommandBuffer = commandBuffer;
            secondary->_gpuCommandBufferObj->isSecondary = true;
        }
    } else {
        _renderEncoder.initialize(commandBuffer->renderCommandEncoderWithDescriptor(desc));
    }

    if (quadClear && !full) {
        MTLUtils::clearRenderArea(_device, _renderEncoder.getMTLEncoder(), pass, renderArea,
                                  colors);
    }

    // The first target's size is kept as the limit that setScissor() clamps to for the rest of the
    // pass. Without any sizes it is 0 x 0 and every scissor becomes empty.
    const auto& sizes = pass->getRenderTargetSizes();
    _renderTargetWidth = sizes.empty() ? 0 : static_cast<int32_t>(sizes[0].width);
    _renderTargetHeight = sizes.empty() ? 0 : static_cast<int32_t>(sizes[0].height);
    // Cuts the area to the target, since Metal rejects a scissor that reaches past it. For a
    // target 800 wide, an area of 400 at x = 600 becomes 200, and one at x = 900 gives -100,
    // raised to 0. The 64-bit signed type keeps the negative step from wrapping.
    const int64_t width = std::max<int64_t>(
        0, std::min<int64_t>(renderArea.width, int64_t{_renderTargetWidth} - renderArea.x));
    const int64_t height = std::max<int64_t>(
        0, std::min<int64_t>(renderArea.height, int64_t{_renderTargetHeight} - renderArea.y));
    _renderEncoder.setViewport(
        {renderArea.x, renderArea.y, uint32_t(width), uint32_t(height), 0.0F, 1.0F});
    _renderEncoder.setScissor({renderArea.x, renderArea.y, uint32_t(width), uint32_t(height)});
}

void KSMTLCommandBuffer::setupDepthStencil(uint32_t subpassIndex) {
    auto* pass = _gpuCommandBufferObj->renderPass;
    auto* framebuffer = _gpuCommandBufferObj->framebuffer;
    mtl::RenderPassDescriptor& desc = *pass->getMTLRenderPassDescriptor();
    const auto& subpasses = pass->getSubpasses();
    if (subpassIndex >= subpasses.size()) return;
    const SubpassInfo& subpass = subpasses[subpassIndex];
    const bool last = subpassIndex + 1 == subpasses.size();
    const DepthStencilAttachment& ds = pass->getDepthStencilAttachment();

    // Depth and stencil must survive from one subpass to the next. The first subpass uses the
    // declared load operation, where anything but LOAD clears; later ones load. The last one uses
    // the declared store operation; earlier ones store. With two subpasses, the first might clear
    // and store, and the second load and then discard.
    const auto setActions = [&] {
        if (subpassIndex > 0) {
            desc.depthAttachment.loadAction = mtl::LoadAction::Load;
            desc.stencilAttachment.loadAction = mtl::LoadAction::Load;
        } else {
            desc.depthAttachment.loadAction =
                ds.depthLoadOp == LoadOp::LOAD ? mtl::LoadAction::Load : mtl::LoadAction::Clear;
            desc.stencilAttachment.loadAction =
                ds.stencilLoadOp == LoadOp::LOAD ? mtl::LoadAction::Load : mtl::LoadAction::Clear;
        }
        if (last) {
            desc.depthAttachment.storeAction = ds.depthStoreOp == StoreOp::STORE
                                                   ? mtl::StoreAction::Store
                                                   : mtl::StoreAction::DontCare;
            desc.stencilAttachment.storeAction = ds.stencilStoreOp == StoreOp::STORE
                                                     ? mtl::StoreAction::Store
                                                     : mtl::StoreAction::DontCare;
        } else {
            desc.depthAttachment.storeAction = mtl::StoreAction::Store;
            desc.stencilAttachment.storeAction = mtl::StoreAction::Store;
        }
    };

    // A subpass that does not use depth still gets its load and store actions when the pass has a
    // depth attachment, so the contents are carried on to a subpass that does.
    if (subpass.depthStencil == INVALID_BINDING) {
        if (ds.format != Format::UNKNOWN) setActions();
        return;
    }
    const std::vector<Texture*>& colorTextures = framebuffer->getColorTextures();
    // An index inside the colour texture list picks the texture from there; any other index means
    // the framebuffer's own depth-stencil texture.
    Texture* texture = subpass.depthStencil < colorTextures.size()
                           ? colorTextures[subpass.depthStencil]
                           : framebuffer->getDepthStencilTexture();
    pass->setDepthStencilAttachment(texture, 0);
    // Must run before the resolve block, which derives its store action from the one set here.
    setActions();

    if (subpass.depthStencilResolve != INVALID_BINDING) {
        KSMTLTexture* resolve = asMTL(framebuffer->getDepthStencilResolveTexture());
        const auto resolveTexture = resolve != nullptr ? resolve->getMTLTexture() : nullptr;
        // Depth and stencil take identical resolve settings. The casts to the common base give the
        // braced list a single element type.
        for (mtl::RenderPassAttachmentDescriptor* attachment :
             {static_cast<mtl::RenderPassAttachmentDescriptor*>(&desc.depthAttachment),
              static_cast<mtl::RenderPassAttachmentDescriptor*>(&desc.stencilAttachment)}) {
            attachment->resolveTexture = resolveTexture;
            attachment->resolveLevel = 0;
            attachment->resolveSlice = 0;
            attachment->resolveDepthPlane = 0;
            // Relies on Metal's numbering of store actions: DontCare 0, Store 1,
            // MultisampleResolve 2, StoreAndMultisampleResolve 3. Adding 2 therefore turns
            // DontCare into a plain resolve and Store into store and resolve. Subpasses before the
            // last keep the samples for the next one.
            attachment->storeAction = last ? mtl::StoreAction(uint32_t(attachment->storeAction) + 2)
                                           : mtl::StoreAction::StoreAndMultisampleResolve;
        }
        desc.depthAttachment.depthResolveFilter =
            MTLUtils::mtlDepthResolveFilter(subpass.depthResolveMode);
        desc.stencilAttachment.stencilResolveFilter =
            MTLUtils::mtlStencilResolveFilter(subpass.stencilResolveMode);
    }
}

void KSMTLCommandBuffer::endRenderPass() {
    // The presence of a parallel encoder shows which way beginRenderPass() went. Its children, the
    // secondaries' encoders, must have been ended by their own end() before this.
    if (_parallelEncoder) {
        _parallelEncoder->endEncoding();
        _parallelEncoder = nullptr;
    } else {
        _renderEncoder.endEncoding();
    }
    // With a target size of zero, a setScissor() outside a pass clamps to an empty rectangle. The
    // subpass index goes back to 0 so that the next beginRenderPass() sets up depth for the first
    // subpass.
    _renderTargetWidth = 0;
    _renderTargetHeight = 0;
    if (_gpuCommandBufferObj != nullptr && _gpuCommandBufferObj->renderPass != nullptr) {
        _gpuCommandBufferObj->renderPass->setCurrentSubpassIndex(0);
    }
}

void KSMTLCommandBuffer::nextSubpass() {
    if (_gpuCommandBufferObj != nullptr && _gpuCommandBufferObj->renderPass != nullptr) {
        _gpuCommandBufferObj->renderPass->nextSubpass();
    }
}

// ---- state ------------------------------------------------------------------------------------

void KSMTLCommandBuffer::bindPipelineState(PipelineState* pso) {
    auto* pipeline = static_cast<KSMTLPipelineState*>(pso);
    if (pipeline == nullptr || _gpuCommandBufferObj == nullptr) return;
    KSMTLGPUPipelineState* record = pipeline->getGPUPipelineState();
    if (pipeline->getBindPoint() == PipelineBindPoint::COMPUTE) {
        // Consecutive compute binds share one open encoder; after a dispatch() a new one is
        // needed. Metal allows one open encoder per command buffer, so a compute pipeline has to
        // be bound outside a render pass.
        if (!_computeEncoder.isEncoding()) {
            if (const auto& commandBuffer = getMTLCommandBuffer()) {
                _computeEncoder.initialize(commandBuffer->computeCommandEncoder());
            }
        }
        if (record != nullptr)
            _computeEncoder.setComputePipelineState(record->mtlComputePipelineState);
    } else if (pipeline->getBindPoint() == PipelineBindPoint::GRAPHICS) {
        // The pipeline is checked against the active render pass first, and its record is read
        // again afterwards, because the pointer fetched above may no longer be the current one.
        pipeline->check(_gpuCommandBufferObj->renderPass);
        record = pipeline->getGPUPipelineState();
        if (record != nullptr && record->mtlRenderPipelineState) {
            // Metal takes the primitive type as an argument of each draw call, so it is remembered
            // here for draw().
            _mtlPrimitiveType = record->primitiveType;
            _renderEncoder.setCullMode(record->cullMode);
            _renderEncoder.setFrontFacingWinding(record->winding);
            _renderEncoder.setTriangleFillMode(record->fillMode);
            _renderEncoder.setRenderPipelineState(record->mtlRenderPipelineState);
            if (record->mtlDepthStencilState) {
                _renderEncoder.setStencilFrontBackReferenceValue(record->stencilRefFront,
                                                                 record->stencilRefBack);
                _renderEncoder.setDepthStencilState(record->mtlDepthStencilState);
            }
        }
    }
    // Stored even when no Metal state is ready. draw() tests the record and skips its work in that
    // case.
    _gpuCommandBufferObj->pipelineState = pipeline;
    hold(_held.pipelineState, pipeline);
}

void KSMTLCommandBuffer::bindDescriptorSet(uint32_t set, DescriptorSet* descriptorSet,
                                           uint32_t dynamicOffsetCount,
                                           const uint32_t* dynamicOffsets) {
    // This one check also covers _dynamicOffsets and _heldDescriptorSets, which have the same
    // length.
    KS_FAIL_IF(set >= _boundDescriptorSets.size(), ,
               "KSMTLCommandBuffer::bindDescriptorSet: set %u beyond the %zu sets of the layout",
               set, _boundDescriptorSets.size());
    // New offsets mark the set dirty even if the set itself is unchanged: the same uniform buffer
    // bound at offset 256 instead of 0 must be encoded again. A call without offsets leaves the
    // ones given earlier in place.
    if (dynamicOffsetCount > 0 && dynamicOffsets != nullptr) {
        _dynamicOffsets[set].assign(dynamicOffsets, dynamicOffsets + dynamicOffsetCount);
        _firstDirtyDescriptorSet = std::min(_firstDirtyDescriptorSet, set);
    }
    auto* mtlSet = static_cast<KSMTLDescriptorSet*>(descriptorSet);
    KSMTLGPUDescriptorSet* gpuSet = mtlSet != nullptr ? mtlSet->gpuDescriptorSet() : nullptr;
    // Binding the set that is already bound costs nothing. Otherwise the raw GPU pointer and the
    // reference that keeps its owner alive change together. A null set clears the entry, and a
    // shader that needs it then gets a log line in bindDescriptorSets().
    if (gpuSet != _boundDescriptorSets[set]) {
        _boundDescriptorSets[set] = gpuSet;
        hold(_heldDescriptorSets[set], mtlSet);
        _firstDirtyDescriptorSet = std::min(_firstDirtyDescriptorSet, set);
    }
}

void KSMTLCommandBuffer::bindInputAssembler(InputAssembler* ia) {
    // A null assembler leaves the current one bound. Nothing is encoded here: the vertex buffers
    // go out in bindDescriptorSets(), and the index and indirect buffers are read in draw().
    if (ia != nullptr && _gpuCommandBufferObj != nullptr) {
        _gpuCommandBufferObj->inputAssembler = static_cast<KSMTLInputAssembler*>(ia);
        hold(_held.inputAssembler, ia);
    }
}

void KSMTLCommandBuffer::setViewport(const Viewport& vp) { _renderEncoder.setViewport(vp); }

void KSMTLCommandBuffer::setScissor(const Rect& rect) {
    // Signed arithmetic: an origin past the target gives an empty rectangle, not a huge one.
    Rect clamped = rect;
    clamped.width = uint32_t(
        std::max<int64_t>(0, std::min<int64_t>(rect.width, int64_t{_renderTargetWidth} - rect.x)));
    clamped.height = uint32_t(std::max<int64_t>(
        0, std::min<int64_t>(rect.height, int64_t{_renderTargetHeight} - rect.y)));
    _renderEncoder.setScissor(clamped);
}

void KSMTLCommandBuffer::setLineWidth(float /*width*/) {
    KS_LOG_WARNING("Metal doesn't support setting line width.");
}

void KSMTLCommandBuffer::setDepthBias(float constant, float clamp, float slope) {
    _renderEncoder.setDepthBias(constant, clamp, slope);
}

void KSMTLCommandBuffer::setBlendConstants(const Color& constants) {
    _renderEncoder.setBlendColor(constants);
}

void KSMTLCommandBuffer::setDepthBound(float /*minBounds*/, float /*maxBounds*/) {
    KS_LOG_ERROR_POS("Metal doesn't support setting depth bound.");
}

void KSMTLCommandBuffer::setStencilWriteMask(StencilFace /*face*/, uint32_t /*mask*/) {
    // In Metal the stencil masks are part of the depth-stencil state object, which
    // bindPipelineState() sets as a whole, so the encoder has no call for changing them alone.
    KS_LOG_ERROR_POS("Don't support change stencil write mask here.");
}

void KSMTLCommandBuffer::setStencilCompareMask(StencilFace /*face*/, uint32_t /*reference*/,
                                               uint32_t /*mask*/) {
    KS_LOG_ERROR_POS("Don't support change stencil compare mask here.");
}

// ---- bindings, draws, dispatches --------------------------------------------------------------

void KSMTLCommandBuffer::bindDescriptorSets() {
    // Encodes all the resources the current pipeline needs: vertex buffers first, then uniform and
    // storage blocks, then textures with samplers. Callers must have checked _gpuCommandBufferObj.
    // Exactly one of the two encoder pointers is non-null, and it decides which kind of bind call
    // is made.
    auto* pipeline = _gpuCommandBufferObj->pipelineState;
    KSMTLGPUPipelineState* record = pipeline != nullptr ? pipeline->getGPUPipelineState() : nullptr;
    if (record == nullptr) return;
    const bool compute = pipeline->getBindPoint() == PipelineBindPoint::COMPUTE;
    KSMTLRenderCommandEncoder* render = compute ? nullptr : &_renderEncoder;
    KSMTLComputeCommandEncoder* computeEncoder = compute ? &_computeEncoder : nullptr;

    if (!compute && _gpuCommandBufferObj->inputAssembler != nullptr) {
        const auto& vertexBuffers = _gpuCommandBufferObj->inputAssembler->getVertexBuffers();
        // The pair maps a Metal buffer slot to a position in the assembler's vertex buffer list. A
        // stream the assembler does not supply is skipped, and its slot is left as it was.
        for (const auto& [index, stream] : record->vertexBufferBindingInfo) {
            if (stream >= vertexBuffers.size() || vertexBuffers[stream] == nullptr) continue;
            static_cast<KSMTLBuffer*>(vertexBuffers[stream])
                ->encodeBuffer(render, nullptr, 0, index, ShaderStageFlagBit::VERTEX);
        }
    }
    KSMTLGPUShader* shader = record->gpuShader.get();
    if (shader == nullptr) return;
    shader->packBinds(); // a no-op once translated

    // The descriptor of (set, binding), or null with a log line when the set or the layout lacks
    // it (a script can bind a set its pipeline layout does not describe). The name is looked up
    // for the log line only.
    const auto descriptorOf = [this](uint32_t set, uint32_t binding,
                                     const auto& nameOf) -> KSMTLGPUDescriptor* {
        KSMTLGPUDescriptorSet* gpuSet =
            set < _boundDescriptorSets.size() ? _boundDescriptorSets[set] : nullptr;
        KS_FAIL_IF(gpuSet == nullptr || gpuSet->descriptorIndices == nullptr, nullptr,
                   "KSMTLCommandBuffer: %s needs set %u, which is not bound", nameOf(), set);
        // Binding numbers may have gaps, so they go through an index table. With a table of {0,
        // INVALID_BINDING, 1}, binding 2 finds descriptor 1, and binding 1 is refused by the size
        // test below, as is a binding past the end of the table.
        const std::vector<uint32_t>& indices = *gpuSet->descriptorIndices;
        const uint32_t index = binding < indices.size() ? indices[binding] : INVALID_BINDING;
        KS_FAIL_IF(index >= gpuSet->gpuDescriptors.size(), nullptr,
                   "KSMTLCommandBuffer: %s at set %u binding %u is not in the set's layout",
                   nameOf(), set, binding);
        return &gpuSet->gpuDescriptors[index];
    };
    const KSMTLGPUPipelineLayout* layout = record->gpuPipelineLayout;

    for (const KSMTLGPUShader::BlockBind& block : shader->blockBinds) {
        const auto nameOf = [shader, &block] {
            const auto found = shader->blocks.find(block.key);
            return found != shader->blocks.end() ? found->second.name.c_str() : "";
        };
        KSMTLGPUDescriptor* descriptor = descriptorOf(block.set, block.binding, nameOf);
        if (descriptor == nullptr) continue;
        uint32_t offset = 0;
        if (layout != nullptr && block.set < layout->dynamicOffsetIndices.size() &&
            block.binding < layout->dynamicOffsetIndices[block.set].size()) {
            // The table gives the position of this binding among the set's dynamic offsets,
            // negative for a binding without one. With a table row of {-1, 0, 1} and offsets {256,
            // 512}, binding 2 is bound at 512. An offset that was not supplied counts as 0. The
            // set index is in range because descriptorOf() has already tested it.
            const int32_t k = layout->dynamicOffsetIndices[block.set][block.binding];
            const auto& offsets = _dynamicOffsets[block.set];
            if (k >= 0 && size_t(k) < offsets.size()) offset = offsets[size_t(k)];
        }
        // A missing buffer costs only this binding: it is logged and the remaining ones are still
        // encoded.
        if (descriptor->buffer == nullptr) {
            KS_LOG_ERROR_POS("Buffer binding %s at set %d binding %d is not bounded.", nameOf(),
                             int(block.set), int(block.binding));
            continue;
        }
        // The dynamic offset is added to the buffer's own currentOffset(), so a host-visible
        // buffer is read from its copy for the current frame.
        descriptor->buffer->encodeBuffer(render, computeEncoder, offset, block.mappedBinding,
                                         ShaderStageFlagBit(block.stages));
    }

    for (const KSMTLGPUShader::SamplerBind& sampler : shader->samplerBinds) {
        const auto nameOf = [shader, &sampler] {
            const auto found = shader->samplers.find(sampler.key);
            return found != shader->samplers.end() ? found->second.name.c_str() : "";
        };
        KSMTLGPUDescriptor* descriptor = descriptorOf(sampler.set, sampler.binding, nameOf);
        if (descriptor == nullptr) continue;
        // A texture and its sampler are bound as a pair, so both have to be there or neither is
        // encoded.
        if (descriptor->texture == nullptr || descriptor->sampler == nullptr) {
            KS_LOG_ERROR_POS("Sampler binding %s at set %d binding %d is not bounded.", nameOf(),
                             int(sampler.set), int(sampler.binding));
            continue;
        }
        const auto& texture = descriptor->texture->getMTLTexture();
        const auto& state = descriptor->sampler->getMTLSamplerState();
        const auto stages = ShaderStageFlagBit(sampler.stages);
        if (hasFlag(stages, ShaderStageFlagBit::VERTEX) && render != nullptr) {
            render->setVertexTexture(texture, sampler.textureBinding);
            render->setVertexSampler(state, sampler.samplerBinding);
        }
        if (hasFlag(stages, ShaderStageFlagBit::FRAGMENT) && render != nullptr) {
            render->setFragmentTexture(texture, sampler.textureBinding);
            render->setFragmentSampler(state, sampler.samplerBinding);
        }
        if (hasFlag(stages, ShaderStageFlagBit::COMPUTE) && computeEncoder != nullptr) {
            computeEncoder->setTexture(texture, sampler.textureBinding);
        }
    }
}

// Draws in one of three ways: indirect with arguments the GPU reads, indirect replayed from
// CPU-side records where the device lacks that support, or direct from `info`. An indirect buffer
// in the assembler takes precedence over `info`.
void KSMTLCommandBuffer::draw(const DrawInfo& info) {
    if (_gpuCommandBufferObj == nullptr) return;
    auto* pipeline = _gpuCommandBufferObj->pipelineState;
    KSMTLGPUPipelineState* record = pipeline != nullptr ? pipeline->getGPUPipelineState() : nullptr;
    if (record == nullptr || !record->mtlRenderPipelineState) return; // no ready pipeline
    // begin() is what clears the dirty mark, so once a set has been bound, each later draw encodes
    // its resources again. That also gives a newly opened encoder its bindings, since Metal
    // encoders start out with none.
    if (_firstDirtyDescriptorSet < _boundDescriptorSets.size()) bindDescriptorSets();

    const auto& encoder = _renderEncoder.getMTLEncoder();
    if (!encoder) return;
    KSMTLInputAssembler* ia = _gpuCommandBufferObj->inputAssembler;
    auto* indexBuffer = ia != nullptr ? static_cast<KSMTLBuffer*>(ia->getIndexBuffer()) : nullptr;
    auto* indirect = ia != nullptr ? static_cast<KSMTLBuffer*>(ia->getIndirectBuffer()) : nullptr;
    // Without an index buffer the type and the stride default to a matching pair, 16-bit indices
    // of 2 bytes.
    const mtl::IndexType indexType =
        indexBuffer != nullptr ? indexBuffer->getIndexType() : mtl::IndexType::UInt16;
    const uint32_t indexOffset = indexBuffer != nullptr ? indexBuffer->currentOffset() : 0;
    const uint32_t indexStride = indexBuffer != nullptr ? indexBuffer->getStride() : 2;
    static const std::shared_ptr<mtl::Buffer> NO_BUFFER;
    // A reference: a copy per draw would move the buffer's count on every draw.
    const std::shared_ptr<mtl::Buffer>& indexMTLBuffer =
        indexBuffer != nullptr ? indexBuffer->getMTLBuffer() : NO_BUFFER;

    if (indirect != nullptr && _indirectDrawSupported) {
        // Counts as one draw call. Instances and triangles are not added, because the arguments
        // lie in a buffer for the GPU to read.
        ++_numDrawCalls;
        if (indirect->isIndirectIndexed()) {
            encoder->drawIndexedPrimitives(_mtlPrimitiveType, indexType, indexMTLBuffer,
                                           indexOffset, indirect->getMTLBuffer(),
                                           indirect->currentOffset());
        } else {
            encoder->drawPrimitives(_mtlPrimitiveType, indirect->getMTLBuffer(),
                                    indirect->currentOffset());
        }
        return;
    }
    if (indirect != nullptr) {
        // Counts each record as a draw call, including those skipped below because their indices
        // do not fit the index buffer.
        _numDrawCalls += indirect->getCount();
        for (const DrawInfo& record : indirect->drawInfos()) {
            if (indirect->isIndirectIndexed()) {
                if (!indicesInside(indexBuffer, record.firstIndex, record.indexCount)) continue;
                // Byte position of the first index, on top of the current frame's copy. With a
                // copy at 256, firstIndex 6 and 2-byte indices it is 256 + 12 = 268. Widening
                // before the multiplication keeps large values from wrapping at 32 bits.
                const uint64_t offset = indexOffset + uint64_t{record.firstIndex} * indexStride;
                // An instance count of 0 stands for an ordinary draw without instancing, not for
                // drawing nothing. The direct path below treats it the same way.
                if (record.instanceCount != 0) {
                    encoder->drawIndexedPrimitives(_mtlPrimitiveType, record.indexCount, indexType,
                                                   indexMTLBuffer, offset, record.instanceCount);
                } else {
                    encoder->drawIndexedPrimitives(_mtlPrimitiveType, record.indexCount, indexType,
                                                   indexMTLBuffer, offset);
                }
            } else if (record.instanceCount != 0) {
                encoder->drawPrimitives(_mtlPrimitiveType, record.firstVertex, record.vertexCount,
                                        record.instanceCount);
            } else {
                encoder->drawPrimitives(_mtlPrimitiveType, record.firstVertex, record.vertexCount);
            }
        }
        return;
    }

    // A draw with indices ignores vertexCount. Indices outside the buffer drop the draw before the
    // statistics are touched.
    if (info.indexCount > 0) {
        if (!indicesInside(indexBuffer, info.firstIndex, info.indexCount)) return;
        const uint64_t offset = indexOffset + uint64_t{info.firstIndex} * indexStride;
        if (info.instanceCount > 0) {
            encoder->drawIndexedPrimitives(_mtlPrimitiveType, info.indexCount, indexType,
                                           indexMTLBuffer, offset, info.instanceCount);
        } else {
            encoder->drawIndexedPrimitives(_mtlPrimitiveType, info.indexCount, indexType,
                                           indexMTLBuffer, offset);
        }
    } else if (info.vertexCount > 0) {
        if (info.instanceCount > 0) {
            encoder->drawPrimitives(_mtlPrimitiveType, info.firstVertex, info.vertexCount,
                                    info.instanceCount);
        } else {
            encoder->drawPrimitives(_mtlPrimitiveType, info.firstVertex, info.vertexCount);
        }
    }
    ++_numDrawCalls;
    _numInstances += info.instanceCount;
    const PrimitiveMode primitive = pipeline->getPrimitive();
    // A list makes one triangle of every 3 vertices, a strip makes n - 2 once it has at least two
    // vertices. So 36 indices in a list with 10 instances add 12 * 10 = 120, and a 4-vertex strip
    // adds 2. Zero instances count as one, to match what was drawn.
    if (primitive == PrimitiveMode::TRIANGLE_LIST || primitive == PrimitiveMode::TRIANGLE_STRIP) {
        const uint32_t n = info.indexCount != 0 ? info.indexCount : info.vertexCount;
        const uint32_t triangles =
            primitive == PrimitiveMode::TRIANGLE_STRIP ? (n >= 2 ? n - 2 : 0) : n / 3;
        _numTris += triangles * std::max(info.instanceCount, 1U);
    }
}

void KSMTLCommandBuffer::dispatch(const DispatchInfo& info) {
    if (_gpuCommandBufferObj == nullptr || !_computeEncoder.isEncoding()) return;
    if (_firstDirtyDescriptorSet < _boundDescriptorSets.size()) bindDescriptorSets();
    auto* pipeline = _gpuCommandBufferObj->pipelineState;
    KSMTLGPUPipelineState* record = pipeline != nullptr ? pipeline->getGPUPipelineState() : nullptr;
    // Threads per threadgroup come from the shader's declared work group size. Each dimension is
    // at least 1, as Metal does not accept an empty threadgroup.
    mtl::Size threads{1, 1, 1};
    if (record != nullptr && record->gpuShader != nullptr) {
        const auto& size = record->gpuShader->workGroupSize;
        threads = {std::max(size[0], 1U), std::max(size[1], 1U), std::max(size[2], 1U)};
    }
    if (auto* indirect = static_cast<KSMTLBuffer*>(info.indirectBuffer)) {
        // currentOffset() is added so that a host-visible indirect buffer is read from the current
        // frame's copy.
        _computeEncoder.dispatch(indirect->getMTLBuffer(),
                                 info.indirectOffset + indirect->currentOffset(), threads);
    } else {
        _computeEncoder.dispatch({info.groupCountX, info.groupCountY, info.groupCountZ}, threads);
    }
    // Closed after every dispatch so that a render or blit encoder can be opened next. As a result
    // each dispatch needs a bindPipelineState() before it; without one the check at the top
    // returns.
    _computeEncoder.endEncoding();
}

// Only adds up the statistics. The secondaries' commands are already in the command buffer, since
// they were recorded through the encoders that beginRenderPass() gave them.
void KSMTLCommandBuffer::execute(CommandBuffer* const* cmdBuffs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (cmdBuffs == nullptr || cmdBuffs[i] == nullptr) continue;
        _numDrawCalls += cmdBuffs[i]->getNumDrawCalls();
        _numInstances += cmdBuffs[i]->getNumInstances();
        _numTris += cmdBuffs[i]->getNumTris();
    }
}

// ---- queries ----------------------------------------------------------------------------------

void KSMTLCommandBuffer::beginQuery(QueryPool* queryPool, uint32_t /*id*/) {
    auto* pool = static_cast<KSMTLQueryPool*>(queryPool);
    // Each result is 8 bytes, and its place is the number of queries already finished: the third
    // query writes at offset 16. The count does not move until endQuery(), so queries cannot
    // overlap. A full pool ignores the call.
    if (pool == nullptr || pool->getQueryIds().size() >= pool->getMaxQueryObjects()) return;
    if (const auto& encoder = _renderEncoder.getMTLEncoder()) {
        encoder->setVisibilityResultMode(mtl::VisibilityResultMode::Boolean,
                                         8 * pool->getQueryIds().size());
    }
}

void KSMTLCommandBuffer::endQuery(QueryPool* queryPool, uint32_t id) {
    auto* pool = static_cast<KSMTLQueryPool*>(queryPool);
    if (pool == nullptr || pool->getQueryIds().size() >= pool->getMaxQueryObjects()) return;
    if (const auto& encoder = _renderEncoder.getMTLEncoder()) {
        encoder->setVisibilityResultMode(mtl::VisibilityResultMode::Disabled,
                                         8 * pool->getQueryIds().size());
    }
    // Comes after the offset has been used, so begin and end address the same slot. The position
    // of an id in this list is the position of its result in the visibility buffer.
    pool->queryIds().push_back(id);
}

void KSMTLCommandBuffer::resetQueryPool(QueryPool* queryPool) {
    if (auto* pool = static_cast<KSMTLQueryPool*>(queryPool)) pool->queryIds().clear();
}

void KSMTLCommandBuffer::completeQueryPool(QueryPool* queryPool) {
    auto* pool = static_cast<KSMTLQueryPool*>(queryPool);
    if (pool == nullptr || pool->gpuQueryPool() == nullptr) return;
    const std::shared_ptr<mtl::CommandBuffer>& commandBuffer = getMTLCommandBuffer();
    if (!commandBuffer) return;
    KSMTLGPUQueryPool* gpuPool = pool->gpuQueryPool();
    // Raised before the handler is registered, so the count is already up when the signal arrives.
    // The handler keeps a plain pointer, and the GPU pool must therefore outlive this command
    // buffer.
    ++gpuPool->pendingCompletions;
    commandBuffer->addCompletedHandler([gpuPool](mtl::CommandBuffer* /*buffer*/) {
        if (gpuPool->semaphore != nullptr) gpuPool->semaphore->signal();
    });
}

// ---- transfers --------------------------------------------------------------------------------

void KSMTLCommandBuffer::updateBuffer(Buffer* buff, const void* data, uint32_t size) {
    auto* buffer = static_cast<KSMTLBuffer*>(buff);
    KS_FAIL_IF(buffer == nullptr, , "KSMTLCommandBuffer::updateBuffer: buffer is nullptr.");
    KS_FAIL_IF(data == nullptr || size > buffer->getSize(), ,
               "KSMTLCommandBuffer::updateBuffer: %u bytes refused, the buffer has %u", size,
               buffer->getSize());
    const auto& target = buffer->getMTLBuffer();
    KS_FAIL_IF(!target || _device == nullptr, ,
               "KSMTLCommandBuffer::updateBuffer: no Metal buffer");
    // An empty update ends here, after the argument checks, so no staging memory is taken and no
    // empty copy is encoded.
    if (size == 0) return;
    // Staging memory is chosen by frame index, so that writing this frame's data does not disturb
    // what an earlier frame in flight still has to copy.
    KSMTLGPUStagingBufferPool* pool = _device->gpuStagingBufferPool(_device->currentFrameIndex());
    KSMTLStagingAllocation staging;
    // The pool grows on demand; when even that fails the update is lost, so say so.
    KS_FAIL_IF(pool == nullptr || !pool->alloc(size, 1, staging), ,
               "KSMTLCommandBuffer::updateBuffer: no staging memory for %u bytes, the update is "
               "dropped",
               size);
    // The bytes are copied at once, so the caller may reuse its memory on return. The buffer
    // itself changes when the GPU reaches the blit, in order with the other commands. As a blit
    // needs its own encoder, this must not be called inside a render pass.
    std::memcpy(staging.mappedData, data, size);
    const auto& commandBuffer = getMTLCommandBuffer();
    if (!commandBuffer) return;
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyFromBuffer(staging.mtlBuffer, staging.offset, target, buffer->currentOffset(), size);
    blit->endEncoding();
}

bool KSMTLCommandBuffer::indicesInside(const Buffer* indexBuffer, uint32_t firstIndex,
                                       uint32_t indexCount) {
    // 64-bit: firstIndex x stride must not wrap into the buffer.
    const uint64_t stride = indexBuffer != nullptr ? indexBuffer->getStride() : 0;
    // Example: firstIndex 0x80000000 with 2-byte indices would wrap to byte 0 in 32 bits and pass
    // the test; in 64 bits it is 4294967296 and is refused. A missing index buffer has stride 0
    // and is refused as well.
    const uint64_t end = (uint64_t{firstIndex} + indexCount) * stride;
    KS_FAIL_IF(indexBuffer == nullptr || stride == 0 || end > indexBuffer->getSize(), false,
               "KSMTLCommandBuffer::draw: indices %u..%llu are outside the index buffer (%u "
               "bytes)",
               firstIndex, static_cast<unsigned long long>(uint64_t{firstIndex} + indexCount),
               indexBuffer != nullptr ? indexBuffer->getSize() : 0U);
    return true;
}

// Checks all regions before anything is encoded, so a single bad one refuses the whole copy and
// the texture is not left half written. Callers make sure the texture is not null, and that
// `regions` is not null when count is above 0.
bool KSMTLCommandBuffer::regionsInside(const Texture* texture, const BufferTextureCopy* regions,
                                       uint32_t count, const char* operation) const {
    const TextureInfo& info = static_cast<const KSMTLTexture*>(texture)->textureInfo();
    // A cube always has six layers here, whatever its layerCount says. Only a 3D texture has
    // depth; for the others each level is one slice deep.
    const uint32_t layers = info.type == TextureType::CUBE ? 6 : info.layerCount;
    const uint32_t depth = info.type == TextureType::TEX3D ? info.depth : 1;
    for (uint32_t r = 0; r < count; ++r) {
        const BufferTextureCopy& region = regions[r];
        const uint32_t level = region.texSubres.mipLevel;
        // Size of the mip level, never below 1: 256 at level 3 is 32, and 4 at level 5 is 1. The
        // shift is limited to 31 because shifting a 32-bit value by 32 or more is undefined, and
        // the level has not been checked yet.
        const uint32_t width = std::max(info.width >> std::min(level, 31U), 1U);
        const uint32_t height = std::max(info.height >> std::min(level, 31U), 1U);
        const uint32_t levelDepth = std::max(depth >> std::min(level, 31U), 1U);
        // The order matters. baseArrayLayer is compared with the layer count before it is
        // subtracted from it, which keeps the unsigned difference from wrapping, and offsets are
        // tested for negative values before they are cast. The 64-bit sums cannot overflow.
        const bool inside =
            level < info.levelCount && region.texSubres.baseArrayLayer <= layers &&
            region.texSubres.layerCount <= layers - region.texSubres.baseArrayLayer &&
            region.texOffset.x >= 0 && region.texOffset.y >= 0 && region.texOffset.z >= 0 &&
            uint64_t(region.texOffset.x) + region.texExtent.width <= width &&
            uint64_t(region.texOffset.y) + region.texExtent.height <= height &&
            uint64_t(region.texOffset.z) + region.texExtent.depth <= levelDepth;
        KS_FAIL_IF(!inside, false,
                   "KSMTLCommandBuffer::%s: region %u is outside level %u or the layers of the "
                   "texture",
                   operation, r, level);
    }
    return true;
}

void KSMTLCommandBuffer::copyBuffersToTexture(const uint8_t* const* buffers, Texture* texture,
                                              const BufferTextureCopy* regions, uint32_t count) {
    uploadToTexture(nullptr, buffers, texture, regions, count);
}

UploadStaging KSMTLCommandBuffer::allocateUploadStaging(size_t size) {
    // Asked for on the recording thread, which may run before this buffer's own initialisation
    // on the render thread: the device is the one that made it.
    KSMTLDevice* device = KSMTLDevice::getInstance();
    return device != nullptr ? device->allocateUploadStaging(size) : UploadStaging{};
}

void KSMTLCommandBuffer::copyStagedBuffersToTexture(const UploadStaging& staging,
                                                    const uint8_t* const* buffers, Texture* texture,
                                                    const BufferTextureCopy* regions,
                                                    uint32_t count) {
    uploadToTexture(&staging, buffers, texture, regions, count);
}

// With `staging`, images that lie in one of the device's upload buffers are blitted straight
// from it; everything else is copied into the frame's staging memory first, as before.
void KSMTLCommandBuffer::uploadToTexture(const UploadStaging* staging,
                                         const uint8_t* const* buffers, Texture* texture,
                                         const BufferTextureCopy* regions, uint32_t count) {
    KSMTLTexture* target = asMTL(texture);
    KS_FAIL_IF(target == nullptr, , "KSMTLCommandBuffer::copyBufferToTexture: texture is nullptr");
    const std::shared_ptr<mtl::Texture> mtlTexture = target->getMTLTexture();
    KS_FAIL_IF(!mtlTexture || _device == nullptr ||
                   (count > 0 && (regions == nullptr || buffers == nullptr)),
               , "KSMTLCommandBuffer::copyBufferToTexture: nothing to copy into");
    if (!regionsInside(texture, regions, count, "copyBuffersToTexture")) return;
    const std::shared_ptr<mtl::CommandBuffer>& commandBuffer = getMTLCommandBuffer();
    if (!commandBuffer) return;

    const Format format = target->convertedFormat();
    const Format sourceFormat =
        target->isTextureView() ? target->getViewInfo().format : target->getFormat();
    // Metal has no three-component 8-bit or 32-bit float texture format, so such pixels get a
    // fourth component on the way. Sizes on the source side must use sourceFormat and sizes on the
    // texture side `format`.
    const bool widen = sourceFormat == Format::RGB8 || sourceFormat == Format::RGB32F;
    const FormatAlignment block = formatAlignment(format);
    const uint32_t blockWidth = std::max(block.width, 1U);
    const uint32_t blockHeight = std::max(block.height, 1U);
    const TextureInfo& info = target->textureInfo();
    const bool oneDimensional =
        info.type == TextureType::TEX1D || info.type == TextureType::TEX1D_ARRAY;
    // Textures outside private storage are written by the CPU through replaceRegion, as are PVRTC
    // ones. That happens immediately, not in order with the commands in this buffer. Everything
    // else is blitted by the GPU.
    const bool direct = mtlTexture->storageMode() != mtl::StorageMode::Private || target->isPVRTC();
    KSMTLGPUStagingBufferPool* pool = _device->gpuStagingBufferPool(_device->currentFrameIndex());
    const KSMTLUploadBufferPool* uploads = _device->uploadBufferPool();
    const std::shared_ptr<mtl::Buffer>* stagingBuffer =
        staging != nullptr && uploads != nullptr ? uploads->bufferOf(*staging) : nullptr;
    bool readsStaging = false;
    auto blit = commandBuffer->blitCommandEncoder();

    // One call: `bytes` hold rows of `rowBytes` for a width x height (block-aligned) image.
    const auto upload = [&](const uint8_t* bytes, uint32_t width, uint32_t height, uint32_t pixels,
                            const mtl::Origin& origin, uint32_t level, uint32_t slice,
                            uint32_t bytesPerImage) {
        // expandToRGBA() returns newly allocated memory, which is freed at the end of this lambda.
        // Comparing `source` with `bytes` tells whether that happened.
        const uint8_t* source = widen ? MTLUtils::expandToRGBA(bytes, pixels, sourceFormat) : bytes;
        // replaceRegion expects 0 bytes per row for one-dimensional and PVRTC images. A blit needs
        // the real row size, so those branches compute it again when this is 0.
        const uint32_t bytesPerRow =
            oneDimensional || target->isPVRTC() ? 0 : formatSize(format, width, 1, 1);
        const uint32_t imageBytes = formatSize(format, width, height, 1);
        const mtl::Size size{width, height, 1};
        if (direct) {
            mtlTexture->replaceRegion(mtl::Region{origin, size}, level, slice, source, bytesPerRow,
                                      bytesPerImage);
        } else if (stagingBuffer != nullptr && source == bytes &&
                   staging->holds(bytes, imageBytes)) {
            // Taken only if the bytes were not widened and the whole image lies inside the upload
            // buffer. The source offset is the distance from the start of that buffer, so no CPU
            // copy is made.
            blit->copyFromBuffer(*stagingBuffer, static_cast<uint64_t>(bytes - staging->data),
                                 bytesPerRow != 0 ? bytesPerRow : formatSize(format, width, 1, 1),
                                 bytesPerImage, size, mtlTexture, slice, level, origin);
            readsStaging = true;
        } else {
            KSMTLStagingAllocation staging;
            // A blit's source offset must be a multiple of the pixel or block size, hence the
            // alignment, kept at 1 or more. The data is copied here, so neither the caller's
            // memory nor the widened copy is needed afterwards.
            if (pool != nullptr &&
                pool->alloc(imageBytes, std::max(formatSize(format, 1, 1, 1), 1U), staging)) {
                std::memcpy(staging.mappedData, source, imageBytes);
                blit->copyFromBuffer(
                    staging.mtlBuffer, staging.offset,
                    bytesPerRow != 0 ? bytesPerRow : formatSize(format, width, 1, 1), bytesPerImage,
                    size, mtlTexture, slice, level, origin);
            } else {
                // The pool grows on demand; when even that fails this image is lost: say so.
                KS_LOG_ERROR(
                    "KSMTLCommandBuffer::copyBuffersToTexture: no staging memory for %u "
                    "bytes, level %u slice %u is not uploaded",
                    imageBytes, level, slice);
            }
        }
        if (source != bytes) std::free(const_cast<uint8_t*>(source));
    };

    uint32_t layerBuffer = 0; // one source buffer per layer, counted across the regions
    for (uint32_t r = 0; r < count; ++r) {
        const BufferTextureCopy& region = regions[r];
        const Extent& extent = region.texExtent;
        // A buffStride or buffTexHeight of 0 means the source is tightly packed. Both are then
        // rounded to whole blocks: a 10-pixel row of a format with 4-pixel blocks is stored as 12.
        const uint32_t rowLength =
            roundUpTo(region.buffStride != 0 ? region.buffStride : extent.width, blockWidth);
        const uint32_t imageHeight = roundUpTo(
            region.buffTexHeight != 0 ? region.buffTexHeight : extent.height, blockHeight);
        const uint32_t x = roundUpTo(uint32_t(region.texOffset.x), blockWidth);
        const uint32_t y = roundUpTo(uint32_t(region.texOffset.y), blockHeight);
        // Steps through the caller's memory, so measured in the source format: a 64-pixel RGB8 row
        // is 192 bytes there, though it takes 256 once widened to four bytes per pixel.
        const uint32_t sourceFormatRow = formatSize(sourceFormat, rowLength, 1, 1);
        const uint32_t sourceSlice = formatSize(sourceFormat, rowLength, imageHeight, 1);
        const uint32_t bytesPerImage =
            info.type == TextureType::TEX2D || target->isPVRTC()
                ? 0
                : formatSize(format, rowLength, imageHeight, extent.depth);
        // A null layer is skipped but still uses up its entry in `buffers`, because the counter
        // advances in the loop header.
        for (uint32_t l = 0; l < region.texSubres.layerCount; ++l, ++layerBuffer) {
            const uint8_t* layer = buffers[layerBuffer];
            if (layer == nullptr) continue;
            const uint32_t slice = region.texSubres.baseArrayLayer + l;
            // Depth slices are uploaded one at a time, each with a depth of 1, so a region of
            // depth 4 becomes four copies.
            for (uint32_t z = 0; z < extent.depth; ++z) {
                const uint8_t* sliceBytes = layer + region.buffOffset + size_t{z} * sourceSlice;
                const mtl::Origin origin{x, y, uint64_t(region.texOffset.z) + z};
                // When the source rows are exactly as long as the copy, the slice is one solid
                // block and goes up in a single call.
                if (rowLength == roundUpTo(extent.width, blockWidth) || extent.width == rowLength) {
                    upload(sliceBytes, extent.width, extent.height, extent.width * extent.height,
                           origin, region.texSubres.mipLevel, slice, bytesPerImage);
                    continue;
                }
                // Rows of the source are longer than the copy: one block row at a time.
                const uint32_t blockRows =
                    (std::min(imageHeight, extent.height) + blockHeight - 1) / blockHeight;
                for (uint32_t k = 0; k < blockRows; ++k) {
                    // The last block row may be partly filled. A height of 10 with 4-row blocks
                    // gives three block rows, and the last holds 2 rows of pixels. Only the pixel
                    // count for widening uses this; the copy itself works on whole blocks.
                    const uint32_t rows = std::min(blockHeight, extent.height - k * blockHeight);
                    upload(sliceBytes + size_t{k} * sourceFormatRow, extent.width, blockHeight,
                           extent.width * rows, {x, y + k * blockHeight, origin.z},
                           region.texSubres.mipLevel, slice, bytesPerImage);
                }
            }
        }
    }
    // Recorded in the same encoder after the copies, so the smaller levels are built from the data
    // just uploaded. Formats Metal cannot filter this way are left with the levels that were
    // supplied.
    if (hasFlag(info.flags, TextureFlagBit::GEN_MIPMAP) && MTLUtils::canGenerateMipmaps(format)) {
        blit->generateMipmapsForTexture(mtlTexture);
    }
    blit->endEncoding();
    // The upload buffer goes back to its pool once the GPU has read it.
    if (readsStaging) {
        // The handler does its work through its capture: Metal keeps the handler until the command
        // buffer completes, and with it this reference to the upload buffer's owner.
        commandBuffer->addCompletedHandler([owner = staging->owner](mtl::CommandBuffer*) {});
    }
}

void KSMTLCommandBuffer::copyTextureToBuffers(Texture* src, uint8_t* const* buffers,
                                              const BufferTextureCopy* regions, uint32_t count) {
    KSMTLTexture* source = asMTL(src);
    KS_FAIL_IF(source == nullptr, , "KSMTLCommandBuffer::copyTextureToBuffers: texture is nullptr");
    const std::shared_ptr<mtl::Texture> mtlTexture = blitTextureOf(source);
    KS_FAIL_IF(!mtlTexture || (count > 0 && (regions == nullptr || buffers == nullptr)), ,
               "KSMTLCommandBuffer::copyTextureToBuffers: nothing to read");
    if (!regionsInside(src, regions, count, "copyTextureToBuffers")) return;
    // A texture with no converted format is read in the format it was declared with.
    const Format format = source->convertedFormat() != Format::UNKNOWN ? source->convertedFormat()
                                                                       : source->getFormat();
    const auto regionOf = [](const BufferTextureCopy& region) {
        return mtl::Region{
            {uint64_t(region.texOffset.x), uint64_t(region.texOffset.y),
             uint64_t(region.texOffset.z)},
            {region.texExtent.width, region.texExtent.height, region.texExtent.depth}};
    };

    // Shared storage is visible to the CPU, so the pixels are read in place, with no staging
    // memory, commit or wait.
    if (mtlTexture->storageMode() == mtl::StorageMode::Shared) {
        for (uint32_t i = 0; i < count; ++i) {
            const BufferTextureCopy& region = regions[i];
            mtlTexture->getBytes(buffers[i], MTLUtils::bytesPerRow(format, region.texExtent.width),
                                 formatSize(format, region.texExtent.width, region.texExtent.height,
                                            region.texExtent.depth),
                                 regionOf(region), region.texSubres.mipLevel,
                                 region.texSubres.baseArrayLayer);
        }
        return;
    }

    // A copy of the pointer, not a reference, because the member is cleared further down while
    // this command buffer is still in use. All encoders have to be closed by now, since the buffer
    // is committed here; a readback cannot be made inside a render pass.
    const std::shared_ptr<mtl::CommandBuffer> commandBuffer = getMTLCommandBuffer();
    if (!commandBuffer || _device == nullptr) return;
    KSMTLGPUStagingBufferPool* pool = _device->gpuStagingBufferPool(_device->currentFrameIndex());
    struct Readback {
        uint8_t* from{nullptr};
        uint8_t* to{nullptr};
        uint32_t size{0};
    };
    std::vector<Readback> copies;
    for (uint32_t i = 0; i < count; ++i) {
        const BufferTextureCopy& region = regions[i];
        const uint32_t bytesPerRow = MTLUtils::bytesPerRow(format, region.texExtent.width);
        const uint32_t bytesPerImage = formatSize(format, region.texExtent.width,
                                                  region.texExtent.height, region.texExtent.depth);
        KSMTLStagingAllocation staging;
        // A region without staging memory is logged and left out. Its destination stays untouched,
        // and the other regions are still read back.
        if (pool == nullptr || !pool->alloc(bytesPerImage, 1, staging)) {
            KS_LOG_ERROR(
                "KSMTLCommandBuffer::copyTextureToBuffers: no staging memory for %u "
                "bytes, region %u is not read back",
                bytesPerImage, i);
            continue;
        }
        auto blit = commandBuffer->blitCommandEncoder();
        const mtl::Region where = regionOf(region);
        // For a volume, Metal wants the size of one slice: a region of 4 slices and 4096 bytes
        // passes 1024.
        blit->copyFromTexture(
            mtlTexture, region.texSubres.baseArrayLayer, region.texSubres.mipLevel, where.origin,
            where.size, staging.mtlBuffer, staging.offset, bytesPerRow,
            region.texExtent.depth > 1 ? bytesPerImage / region.texExtent.depth : bytesPerImage);
        blit->endEncoding();
        copies.push_back({staging.mappedData, buffers[i], bytesPerImage});
    }
    // Starts at zero, so the wait at the end blocks until the handler signals. It is created on
    // the first readback and used again for later ones.
    if (_readbackSemaphore == nullptr) _readbackSemaphore = std::make_unique<KSMTLSemaphore>(0);
    KSMTLSemaphore* done = _readbackSemaphore.get();
    // The handler runs on a Metal thread after the GPU has filled the staging memory. It copies
    // first and signals second, so the caller's buffers are complete when this method returns.
    commandBuffer->addCompletedHandler([copies, done](mtl::CommandBuffer* /*buffer*/) {
        for (const Readback& copy : copies) {
            if (copy.to != nullptr) std::memcpy(copy.to, copy.from, copy.size);
        }
        if (done != nullptr) done->signal();
    });
    // The frame so far goes with it; later commands start a new Metal command buffer.
    commandBuffer->commit();
    _gpuCommandBufferObj->mtlCommandBuffer = nullptr;
    // Blocks the calling thread until the GPU has run everything recorded so far, not just the
    // readback.
    if (done != nullptr) done->wait();
}

void KSMTLCommandBuffer::blitTexture(Texture* srcTexture, Texture* dstTexture,
                                     const TextureBlit* regions, uint32_t count,
                                     Filter /*filter*/) {
    if (srcTexture == nullptr || dstTexture == nullptr || regions == nullptr) return;
    const std::shared_ptr<mtl::Texture> source = blitTextureOf(srcTexture);
    const std::shared_ptr<mtl::Texture> destination = blitTextureOf(dstTexture);
    if (!source || !destination || _device == nullptr) return;
    const std::shared_ptr<mtl::CommandBuffer>& commandBuffer = getMTLCommandBuffer();
    if (!commandBuffer) return;
    const auto& gpu = _device->getMTLDevice();

    // The source in the destination's pixel format.
    mtl::TextureDescriptor desc;
    desc.textureType = source->textureType();
    desc.pixelFormat = destination->pixelFormat();
    desc.width = source->width();
    desc.height = source->height();
    desc.depth = source->depth();
    desc.arrayLength = source->arrayLength();
    desc.usage = mtl::TextureUsageShaderRead | mtl::TextureUsageShaderWrite;
    desc.storageMode = mtl::StorageMode::Private;
    std::shared_ptr<mtl::Texture> converted = gpu->newTextureWithDescriptor(desc);
    if (!converted) return;
    // A texture blit needs the same pixel format on both sides, so the whole source is first
    // converted into a private texture of the destination's format. The kernel writes it as a
    // shader, hence the write usage, and uses an encoder of its own, so this comes before the blit
    // encoder is opened.
    mps::ImageConversion(gpu, mps::AlphaType::NonPremultiplied, mps::AlphaType::NonPremultiplied,
                         nullptr, nullptr)
        .encodeToCommandBuffer(commandBuffer, source, converted);

    std::vector<std::shared_ptr<mtl::Texture>> scaled;
    auto blit = commandBuffer->blitCommandEncoder();
    for (uint32_t i = 0; i < count; ++i) {
        const TextureBlit& region = regions[i];
        const Extent& from = region.srcExtent;
        const Extent& to = region.dstExtent;
        // Negative offsets are raised to 0, since the origin is unsigned and a negative value
        // would turn into a huge one.
        const mtl::Origin destinationOrigin{uint64_t(std::max(region.dstOffset.x, 0)),
                                            uint64_t(std::max(region.dstOffset.y, 0)),
                                            uint64_t(std::max(region.dstOffset.z, 0))};
        // Equal extents need no filtering and are copied directly from the converted texture. A
        // depth of 0 is treated as one slice.
        if (from.width == to.width && from.height == to.height && from.depth == to.depth) {
            blit->copyFromTexture(
                converted, region.srcSubres.baseArrayLayer, region.srcSubres.mipLevel,
                {uint64_t(std::max(region.srcOffset.x, 0)),
                 uint64_t(std::max(region.srcOffset.y, 0)),
                 uint64_t(std::max(region.srcOffset.z, 0))},
                {from.width, from.height, std::max(from.depth, 1U)}, destination,
                region.dstSubres.baseArrayLayer, region.dstSubres.mipLevel, destinationOrigin);
            continue;
        }
        // An empty side leaves nothing to scale and would divide by zero below.
        if (from.width == 0 || from.height == 0 || to.width == 0 || to.height == 0) continue;
        // Scale the region from its extent to the destination extent, down as well as up.
        mtl::TextureDescriptor target = mtl::TextureDescriptor::texture2DDescriptor(
            destination->pixelFormat(), to.width, to.height, false);
        target.usage = mtl::TextureUsageShaderWrite | mtl::TextureUsageShaderRead;
        target.storageMode = mtl::StorageMode::Private;
        std::shared_ptr<mtl::Texture> intermediate = gpu->newTextureWithDescriptor(target);
        if (!intermediate) continue;
        const double sx = double(to.width) / double(from.width);
        const double sy = double(to.height) / double(from.height);
        // Maps source position p to p * scale + translation. Scaling 200 pixels from x = 100 up to
        // 400 gives sx = 2 and a translation of -200, so 100 lands on 0 and 300 on 400, filling
        // the intermediate texture exactly.
        mps::ScaleTransform transform{sx, sy, -double(region.srcOffset.x) * sx,
                                      -double(region.srcOffset.y) * sy};
        // The scaling kernel opens its own encoder, and only one may be open at a time. So the
        // blit encoder is closed around it and a new one is started to copy the result into place.
        blit->endEncoding();
        mps::ImageLanczosScale lanczos(gpu);
        lanczos.setScaleTransform(&transform);
        lanczos.encodeToCommandBuffer(commandBuffer, converted, intermediate);
        blit = commandBuffer->blitCommandEncoder();
        blit->copyFromTexture(intermediate, 0, 0, {0, 0, 0}, {to.width, to.height, 1}, destination,
                              region.dstSubres.baseArrayLayer, region.dstSubres.mipLevel,
                              destinationOrigin);
        // Keeps the intermediate texture alive until all regions have been encoded.
        scaled.push_back(std::move(intermediate));
    }
    blit->endEncoding();
}

void KSMTLCommandBuffer::copyTexture(Texture* srcTexture, Texture* dstTexture,
                                     const TextureCopy* regions, uint32_t count) {
    if (regions == nullptr) return;
    // A copy is a blit whose source and destination extents are equal, so blitTexture() takes its
    // unscaled path. The copy also gets the pixel format conversion made there.
    std::vector<TextureBlit> blits(count);
    for (uint32_t i = 0; i < count; ++i) {
        blits[i].srcSubres = regions[i].srcSubres;
        blits[i].srcOffset = regions[i].srcOffset;
        blits[i].srcExtent = regions[i].extent;
        blits[i].dstSubres = regions[i].dstSubres;
        blits[i].dstOffset = regions[i].dstOffset;
        blits[i].dstExtent = regions[i].extent;
    }
    blitTexture(srcTexture, dstTexture, blits.data(), count, Filter::NONE);
}

} // namespace ks::gfx

#include "kestrel/gfx/metal/detail/UnitNameEnd.h"
