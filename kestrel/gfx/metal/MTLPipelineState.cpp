/*
 * Builds the Metal state objects of graphics and compute pipelines and fills the record that the
 * command buffer applies at bind time. A graphics build passes one descriptor through three steps
 * (attachments and functions, vertex layout, blending) and then makes a separate depth-stencil
 * state. It runs in doInit, or in check when the pass declares subpasses or an earlier attempt
 * failed. Compute builds in doInit and reports through _initSucceeded. Members and record share
 * ownership of the Metal objects, and doDestroy hands the members' references to the garbage pool.
 */
#include "kestrel/gfx/metal/MTLPipelineState.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLPipelineLayout.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLShader.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"

#include <algorithm>
#include <array>
#include <new>

#define KS_METAL_UNIT "kestrel/renderer/gfx-metal/MTLPipelineState"
#include "kestrel/gfx/metal/detail/UnitName.h"

namespace ks::gfx {

namespace {

// Logged after any failed render pipeline build, whatever the cause. Where a step logs its own
// reason, that line comes just before this one.
constexpr const char* MISMATCH =
    "Failed to create pipeline state, please check if shader/pileinelayout match with each "
    "other!";

// Depth images can sit among a pass's colour attachments when it has subpasses, so the format, not
// the list, tells which slot an attachment belongs to.
bool isDepthFormat(Format format) {
    return format == Format::DEPTH || format == Format::DEPTH_STENCIL;
}

// Rounds a byte size up to a multiple of 4, which keeps the next attribute's offset aligned: 6
// gives 9 / 4 * 4 = 8, while 12 stays 12.
uint32_t roundUp4(uint32_t size) { return (size + 3) / 4 * 4; }

// Borrowed pointer, null when there is no device object or it has no Metal device. Callers test it
// and treat null as a failed build.
mtl::Device* gpu() {
    KSMTLDevice* device = KSMTLDevice::getInstance();
    return device != nullptr ? device->getMTLDevice().get() : nullptr;
}

// One face's stencil test; the front and back faces keep their settings in fields of their own.
std::shared_ptr<mtl::StencilDescriptor> stencilDescriptor(ComparisonFunc func, uint32_t readMask,
                                                          uint32_t writeMask, StencilOp failOp,
                                                          StencilOp zFailOp, StencilOp passOp) {
    auto face = std::make_shared<mtl::StencilDescriptor>();
    face->stencilCompareFunction = MTLUtils::mtlCompareFunction(func);
    face->readMask = readMask;
    face->writeMask = writeMask;
    face->stencilFailureOperation = MTLUtils::mtlStencilOperation(failOp);
    face->depthFailureOperation = MTLUtils::mtlStencilOperation(zFailOp);
    face->depthStencilPassOperation = MTLUtils::mtlStencilOperation(passOp);
    return face;
}

} // namespace

KSMTLPipelineState::KSMTLPipelineState() { _typedID = generateObjectID<KSMTLPipelineState>(); }

// destroy() has to run here: once the base destructor is reached, a virtual call no longer gets to
// this class's doDestroy.
KSMTLPipelineState::~KSMTLPipelineState() { destroy(); }

void KSMTLPipelineState::doInit(const PipelineStateInfo& /*info*/) {
    doDestroy(); // a second initialize replaces what the first made
    _initSucceeded = false;
    _gpuPipelineState = new (std::nothrow) KSMTLGPUPipelineState();
    KS_FAIL_IF(_gpuPipelineState == nullptr, ,
               "KSMTLPipelineState: new KSMTLGPUPipelineState failed.");
    switch (_bindPoint) {
    case PipelineBindPoint::GRAPHICS: {
        auto* pass = static_cast<KSMTLRenderPass*>(_renderPass);
        // A pass with declared subpasses waits for check at bind time. A null pass goes ahead,
        // fails in setMTLRenderPipelineDescriptor and leaves _ready false, so check can build
        // later with the pass it is given.
        if (pass == nullptr || !pass->hasDeclaredSubpasses()) createGPUPipelineState();
        // True even if the build above failed: for graphics, success of the build is told by
        // isReady, and check tries again.
        _initSucceeded = true;
        break;
    }
    case PipelineBindPoint::COMPUTE: _initSucceeded = createMTLComputePipelineState(); break;
    default: _initSucceeded = true; break;
    }
}

void KSMTLPipelineState::doDestroy() {
    // Deleting the record drops its shared references only. The members still hold the Metal
    // objects, so nothing the GPU may be using is released at this point.
    delete _gpuPipelineState;
    _gpuPipelineState = nullptr;
    _ready = false;
    // Nothing was built, or it has been handed over already, so no empty action is queued. This
    // also makes a repeated call harmless, as when doInit calls it on a new object.
    if (!_mtlRenderPipelineState && !_mtlDepthStencilState && !_mtlComputePipelineState) return;
    // The action takes over the references, and the Metal objects live until it runs, which is
    // after the GPU has completed the frame being recorded now.
    KSMTLGPUGarbageCollectionPool::getInstance()->collect(
        [render = std::move(_mtlRenderPipelineState), depth = std::move(_mtlDepthStencilState),
         compute = std::move(_mtlComputePipelineState)]() mutable {
            render.reset();
            depth.reset();
            compute.reset();
        });
    _mtlRenderPipelineState = nullptr;
    _mtlDepthStencilState = nullptr;
    _mtlComputePipelineState = nullptr;
}

void KSMTLPipelineState::check(RenderPass* renderPass) {
    // Stored before the build because every graphics step reads _renderPass. On a pipeline that is
    // already ready the new pass is kept but the Metal state stays as built.
    if (renderPass != nullptr) _renderPass = renderPass;
    // A failed build leaves _ready false, so each later check tries, and logs, again. Compute
    // pipelines never set _ready, hence the test of the bind point.
    if (!_ready && _bindPoint == PipelineBindPoint::GRAPHICS) createGPUPipelineState();
}

bool KSMTLPipelineState::createMTLComputePipelineState() {
    auto* shader = static_cast<KSMTLShader*>(_shader);
    // Compute has no render pass or subpass, so the shader is asked for with null and 0. This
    // comes before its Metal function is read below.
    std::shared_ptr<KSMTLGPUShader> gpuShader =
        shader != nullptr ? shader->getGPUShader(nullptr, 0) : nullptr;
    mtl::Error error;
    mtl::Device* device = gpu();
    if (gpuShader != nullptr && device != nullptr) {
        _mtlComputePipelineState =
            device->newComputePipelineStateWithFunction(shader->getComputeMTLFunction(), &error);
    } else {
        error.localizedDescription = "the shader did not translate";
    }
    KS_FAIL_IF(!_mtlComputePipelineState, false, "Create compute pipeline failed: %s",
               error.localizedDescription.c_str());
    // The record is filled only after the state exists, so a failed compute build leaves these
    // fields null.
    _gpuPipelineState->mtlComputePipelineState = _mtlComputePipelineState;
    _gpuPipelineState->gpuShader = gpuShader;
    if (auto* layout = static_cast<KSMTLPipelineLayout*>(_pipelineLayout)) {
        _gpuPipelineState->gpuPipelineLayout = layout->gpuPipelineLayout();
    }
    return true;
}

bool KSMTLPipelineState::createGPUPipelineState() {
    if (_gpuPipelineState == nullptr) return false;
    // The record's state fields are written only when both objects exist. If the second fails, the
    // render state stays in its member and the next attempt replaces it.
    if (!createMTLRenderPipelineState() || !createMTLDepthStencilState()) return false;
    KSMTLGPUPipelineState& record = *_gpuPipelineState;
    record.mtlRenderPipelineState = _mtlRenderPipelineState;
    record.mtlDepthStencilState = _mtlDepthStencilState;
    record.cullMode = MTLUtils::mtlCullMode(_rasterizerState.cullMode);
    record.fillMode = MTLUtils::mtlTriangleFillMode(_rasterizerState.polygonMode);
    record.depthClipMode = MTLUtils::mtlDepthClipMode(_rasterizerState.isDepthClip != 0);
    record.winding = MTLUtils::mtlWinding(_rasterizerState.isFrontFaceCCW != 0);
    record.stencilRefFront = _depthStencilState.stencilRefFront;
    record.stencilRefBack = _depthStencilState.stencilRefBack;
    record.primitiveType = MTLUtils::mtlPrimitiveType(_primitive);
    auto* layout = static_cast<KSMTLPipelineLayout*>(_pipelineLayout);
    // Raw pointer owned by the pipeline layout, which therefore has to outlive this record's use.
    record.gpuPipelineLayout = layout != nullptr ? layout->gpuPipelineLayout() : nullptr;
    auto* shader = static_cast<KSMTLShader*>(_shader);
    record.gpuShader = shader != nullptr ? shader->getGPUShader(_renderPass, _subpass) : nullptr;
    // Set last, so isReady implies a complete record. A null depth-stencil state is still possible
    // then: it means the pass has no depth or stencil.
    _ready = true;
    return true;
}

bool KSMTLPipelineState::createMTLRenderPipelineState() {
    mtl::RenderPipelineDescriptor descriptor;
    // The order matters: the first step rejects a null shader, which setVertexDescriptor then uses
    // without a test. A step that returns false stops the ones after it.
    bool built = setMTLRenderPipelineDescriptor(descriptor) && setVertexDescriptor(descriptor) &&
                 setBlendStates(descriptor);
    if (built) {
        mtl::Error error;
        mtl::Device* device = gpu();
        _mtlRenderPipelineState =
            device != nullptr ? device->newRenderPipelineStateWithDescriptor(descriptor, &error)
                              : nullptr;
        if (!_mtlRenderPipelineState) {
            KS_LOG_ERROR_POS("Failed to create MTLRenderPipelineState: %s",
                             error.localizedDescription.c_str());
            built = false;
        }
    }
    if (!built) KS_LOG_ERROR_POS("%s", MISMATCH);
    return built;
}

bool KSMTLPipelineState::setMTLRenderPipelineDescriptor(mtl::RenderPipelineDescriptor& descriptor) {
    auto* shader = static_cast<KSMTLShader*>(_shader);
    auto* pass = static_cast<KSMTLRenderPass*>(_renderPass);
    KS_FAIL_IF(shader == nullptr || pass == nullptr, false,
               "KSMTLPipelineState: a graphics pipeline needs a shader and a render pass");
    // The result is not needed here, but the call has to come before the functions and attributes
    // of this pass and subpass are read from the shader. createGPUPipelineState asks again to
    // store it in the record.
    shader->getGPUShader(_renderPass, _subpass);

    const std::vector<ColorAttachment>& colors = pass->getColorAttachments();
    // The descriptor's colour array has a fixed size and is indexed by attachment number below, so
    // larger passes are refused first.
    KS_FAIL_IF(colors.size() > mtl::MAX_COLOR_ATTACHMENTS, false,
               "KSMTLPipelineState: %zu colour attachments, Metal has %u", colors.size(),
               mtl::MAX_COLOR_ATTACHMENTS);
    if (!pass->hasDeclaredSubpasses()) {
        for (size_t i = 0; i < colors.size(); ++i) {
            descriptor.colorAttachments[i].pixelFormat = MTLUtils::mtlPixelFormat(colors[i].format);
        }
    } else {
        std::array<bool, mtl::MAX_COLOR_ATTACHMENTS> seen{};
        for (const SubpassInfo& subpass : pass->getSubpasses()) {
            for (uint32_t c : subpass.colors) {
                // Skips indices past the attachment list, attachments an earlier subpass has
                // already set, and depth formats, which do not go in a colour slot.
                if (c >= colors.size() || seen[c] || isDepthFormat(colors[c].format)) continue;
                seen[c] = true;
                descriptor.colorAttachments[c].pixelFormat =
                    MTLUtils::mtlPixelFormat(colors[c].format);
            }
            // Attachments that a subpass reads as input need their format in the descriptor too,
            // even if no subpass writes them.
            for (uint32_t c : subpass.inputs) {
                if (c >= colors.size()) continue;
                descriptor.colorAttachments[c].pixelFormat =
                    MTLUtils::mtlPixelFormat(colors[c].format);
            }
        }
    }

    // The depth-stencil attachment, or the colour attachment the last subpass names.
    Format depthFormat = pass->getDepthStencilAttachment().format;
    SampleCount samples = pass->getDepthStencilAttachment().sampleCount;
    if (pass->hasDeclaredSubpasses() && !pass->getSubpasses().empty()) {
        const uint32_t index = pass->getSubpasses().back().depthStencil;
        // With colours {colour, DEPTH_STENCIL} and a last subpass whose depthStencil is 1, format
        // and sample count both come from colors[1]. INVALID_BINDING or an index past the list
        // keeps the pass's own depth-stencil attachment.
        if (index != INVALID_BINDING && index < colors.size()) {
            depthFormat = colors[index].format;
            samples = colors[index].sampleCount;
        }
    }
    descriptor.sampleCount = MTLUtils::mtlSampleCount(samples);
    descriptor.vertexFunction = shader->getVertMTLFunction();
    descriptor.fragmentFunction = shader->getFragmentMTLFunction();
    const mtl::PixelFormat depthPixelFormat = MTLUtils::mtlPixelFormat(depthFormat);
    // An invalid format leaves the depth and stencil slots at their defaults. The stencil slot is
    // filled only for the combined format, with the same pixel format as depth.
    if (depthPixelFormat != mtl::PixelFormat::Invalid) {
        descriptor.depthAttachmentPixelFormat = depthPixelFormat;
        if (depthFormat == Format::DEPTH_STENCIL) {
            descriptor.stencilAttachmentPixelFormat = depthPixelFormat;
        }
    }
    return true;
}

bool KSMTLPipelineState::setVertexDescriptor(mtl::RenderPipelineDescriptor& descriptor) {
    auto* shader = static_cast<KSMTLShader*>(_shader);
    const uint32_t streams = mtl::MAX_VERTEX_ATTRIBUTES;
    // Running byte offset per stream. Attributes are taken as tightly packed in declaration order,
    // apart from the rounding to 4.
    std::array<uint32_t, mtl::MAX_VERTEX_ATTRIBUTES> offsets{};
    struct Layout {
        uint32_t stride{0};
        bool instanced{false};
    };
    std::array<Layout, mtl::MAX_BUFFER_ARGUMENTS> layouts{};
    const std::vector<Attribute>& shaderAttributes = shader->getAttributes();
    std::vector<bool> matched(shaderAttributes.size(), false);
    auto& bindings = _gpuPipelineState->vertexBufferBindingInfo;
    // The list lives in the record and is filled before the build is known to succeed, so a retry
    // starts it afresh.
    bindings.clear();

    for (const Attribute& input : _inputState.attributes) {
        // The stream number indexes offsets, so it is checked before first use.
        KS_FAIL_IF(input.stream >= streams, false,
                   "KSMTLPipelineState: attribute %s uses stream %u, at most %u streams",
                   input.name.c_str(), input.stream, streams);
        const uint32_t buffer =
            shader->getAvailableBufferBindingIndex(ShaderStageFlagBit::VERTEX, input.stream);
        if (buffer >= mtl::MAX_BUFFER_ARGUMENTS) return false; // logged by the shader
        const auto found =
            std::find_if(shaderAttributes.begin(), shaderAttributes.end(),
                         [&input](const Attribute& a) { return a.name == input.name; });
        if (found != shaderAttributes.end() && found->location < mtl::MAX_VERTEX_ATTRIBUTES) {
            auto& attribute = descriptor.vertexDescriptor.attributes[found->location];
            attribute.format = MTLUtils::mtlVertexFormat(input.format, input.isNormalized);
            attribute.offset = offsets[input.stream];
            attribute.bufferIndex = buffer;
            const std::pair<uint32_t, uint32_t> binding{buffer, input.stream};
            // Several attributes may share a stream; the pair is recorded once so that its vertex
            // buffer is bound once.
            if (std::find(bindings.begin(), bindings.end(), binding) == bindings.end()) {
                bindings.push_back(binding);
            }
            matched[size_t(found - shaderAttributes.begin())] = true;
        }
        // Advances even for an input the shader does not use, because its bytes are still in the
        // vertex data. In one stream, sizes 12, 6 and 4 give offsets 0, 12 and 20 and a stride of
        // 24.
        offsets[input.stream] += roundUp4(formatSize(input.format, 1, 1, 1));
        // Each attribute overwrites its buffer's entry, so the stride ends as the stream's full
        // size and the last attribute decides whether it is instanced.
        layouts[buffer] = {offsets[input.stream], input.isInstanced};
    }

    for (size_t i = 0; i < shaderAttributes.size(); ++i) {
        if (matched[i]) continue;
        const Attribute& missing = shaderAttributes[i];
        KS_LOG_WARNING("Attribute %s is missing, add a dummy data for it.", missing.name.c_str());
        if (missing.location >= mtl::MAX_VERTEX_ATTRIBUTES) continue;
        auto& attribute = descriptor.vertexDescriptor.attributes[missing.location];
        // Metal refuses a pipeline whose vertex function reads an attribute the descriptor lacks,
        // so a missing one gets an entry: one float at offset 0 of its stream's buffer.
        attribute.format = mtl::VertexFormatFloat;
        attribute.offset = 0;
        attribute.bufferIndex =
            shader->getAvailableBufferBindingIndex(ShaderStageFlagBit::VERTEX, missing.stream);
    }

    for (const auto& [buffer, stream] : bindings) {
        auto& layout = descriptor.vertexDescriptor.layouts[buffer];
        layout.stride = layouts[buffer].stride;
        layout.stepFunction = layouts[buffer].instanced ? mtl::VertexStepFunction::PerInstance
                                                        : mtl::VertexStepFunction::PerVertex;
        layout.stepRate = 1;
        // Immutable promises Metal that the buffer's contents do not change between being bound
        // and the command buffer's completion.
        descriptor.vertexBuffers[buffer].mutability = mtl::Mutability::Immutable;
    }
    // False when no input matched a shader attribute by name, which fails the whole build.
    return !bindings.empty();
}

bool KSMTLPipelineState::setBlendStates(mtl::RenderPipelineDescriptor& descriptor) {
    descriptor.alphaToCoverageEnabled = _blendState.isA2C != 0;
    KS_FAIL_IF(_blendState.targets.size() > mtl::MAX_COLOR_ATTACHMENTS, false,
               "KSMTLPipelineState: %zu blend targets, Metal has %u colour attachments",
               _blendState.targets.size(), mtl::MAX_COLOR_ATTACHMENTS);
    for (size_t i = 0; i < _blendState.targets.size(); ++i) {
        const BlendTarget& target = _blendState.targets[i];
        auto& attachment = descriptor.colorAttachments[i];
        // Set before the skip below, since the write mask applies with blending off as well.
        // Attachments without a blend target keep the descriptor's defaults.
        attachment.writeMask = MTLUtils::mtlColorWriteMask(target.blendColorMask);
        attachment.blendingEnabled = target.blend != 0;
        if (!attachment.blendingEnabled) continue;
        attachment.sourceRGBBlendFactor = MTLUtils::mtlBlendFactor(target.blendSrc);
        attachment.destinationRGBBlendFactor = MTLUtils::mtlBlendFactor(target.blendDst);
        attachment.rgbBlendOperation = MTLUtils::mtlBlendOperation(target.blendEq);
        attachment.sourceAlphaBlendFactor = MTLUtils::mtlBlendFactor(target.blendSrcAlpha);
        attachment.destinationAlphaBlendFactor = MTLUtils::mtlBlendFactor(target.blendDstAlpha);
        attachment.alphaBlendOperation = MTLUtils::mtlBlendOperation(target.blendAlphaEq);
    }
    return true;
}

bool KSMTLPipelineState::createMTLDepthStencilState() {
    auto* pass = static_cast<KSMTLRenderPass*>(_renderPass);
    if (pass == nullptr) return true;
    bool hasDepth = pass->getDepthStencilAttachment().format != Format::UNKNOWN;
    // Subpass passes may keep depth in the colour list, so one depth format there is enough to
    // need a state.
    for (const ColorAttachment& color : pass->getColorAttachments()) {
        hasDepth = hasDepth || isDepthFormat(color.format);
    }
    if (!hasDepth) return true;

    mtl::DepthStencilDescriptor descriptor;
    descriptor.depthWriteEnabled = _depthStencilState.depthWrite != 0;
    // With the depth test off, Always lets every fragment pass, and depthWrite still decides on
    // its own whether depth is written.
    descriptor.depthCompareFunction =
        _depthStencilState.depthTest != 0
            ? MTLUtils::mtlCompareFunction(_depthStencilState.depthFunc)
            : mtl::CompareFunction::Always;
    const DepthStencilState& ds = _depthStencilState;
    // A face whose stencil test is off gets no descriptor, which in Metal means no stencil test
    // for that face.
    if (ds.stencilTestFront != 0) {
        descriptor.frontFaceStencil = stencilDescriptor(
            ds.stencilFuncFront, ds.stencilReadMaskFront, ds.stencilWriteMaskFront,
            ds.stencilFailOpFront, ds.stencilZFailOpFront, ds.stencilPassOpFront);
    }
    if (ds.stencilTestBack != 0) {
        descriptor.backFaceStencil =
            stencilDescriptor(ds.stencilFuncBack, ds.stencilReadMaskBack, ds.stencilWriteMaskBack,
                              ds.stencilFailOpBack, ds.stencilZFailOpBack, ds.stencilPassOpBack);
    }
    mtl::Device* device = gpu();
    _mtlDepthStencilState =
        device != nullptr ? device->newDepthStencilStateWithDescriptor(descriptor) : nullptr;
    KS_FAIL_IF(!_mtlDepthStencilState, false, "Failed to create MTLDepthStencilState.");
    return true;
}

} // namespace ks::gfx

#include "kestrel/gfx/metal/detail/UnitNameEnd.h"
