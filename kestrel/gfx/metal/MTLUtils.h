#pragma once

#include "kestrel/gfx/base/GFXDef.h"
#include "platform-shims/metal/MTLPixelFormat.h"
#include "platform-shims/metal/MTLTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mtl {
class Device;
class RenderCommandEncoder;
} // namespace mtl

namespace ks::gfx {

class Device;
class KSMTLPipelineState;
class RenderPass;
struct KSMTLGPUShader;

// Conversions from the engine's graphics values to Metal's, GPU feature-set detection and the
// limits derived from it. Pure apart from logging; any thread.
namespace MTLUtils {

mtl::PixelFormat mtlPixelFormat(Format format);
mtl::VertexFormat mtlVertexFormat(Format format, bool normalized);
mtl::BlendFactor mtlBlendFactor(BlendFactor factor);
mtl::BlendOperation mtlBlendOperation(BlendOp op);
mtl::ColorWriteMask mtlColorWriteMask(ColorMask mask);
mtl::CullMode mtlCullMode(CullMode mode);
mtl::Winding mtlWinding(bool isFrontFaceCCW);
mtl::TriangleFillMode mtlTriangleFillMode(PolygonMode mode);
mtl::DepthClipMode mtlDepthClipMode(bool isDepthClip);
mtl::CompareFunction mtlCompareFunction(ComparisonFunc func);
mtl::StencilOperation mtlStencilOperation(StencilOp op);
mtl::PrimitiveType mtlPrimitiveType(PrimitiveMode mode);
mtl::TextureUsage mtlTextureUsage(TextureUsageBit usage);
mtl::TextureType mtlTextureType(TextureType type);
uint64_t mtlSampleCount(SampleCount count);
mtl::SamplerAddressMode mtlSamplerAddressMode(Address mode);
mtl::SamplerMinMagFilter mtlSamplerMinMagFilter(Filter filter);
mtl::SamplerMipFilter mtlSamplerMipFilter(Filter filter);
mtl::LoadAction mtlLoadAction(LoadOp op);
mtl::StoreAction mtlStoreAction(StoreOp op);
mtl::MultisampleDepthResolveFilter mtlDepthResolveFilter(ResolveMode mode);
mtl::MultisampleStencilResolveFilter mtlStencilResolveFilter(ResolveMode mode);
mtl::ResourceOptions mtlResourceStorageMode(MemoryUsageBit usage);
mtl::ClearColor mtlClearColor(const Color& color);
mtl::Viewport mtlViewport(const Viewport& viewport);
mtl::ScissorRect mtlScissorRect(const Rect& rect);
bool isFramebufferFetchSupported();

// Texture uploads: RGB8 and RGB32F are stored as RGBA8 and RGBA32F; expandToRGBA returns a new
// buffer (malloc, the caller frees it) with alpha 255 / 1.0 for those, else `pixels` itself.
Format rgbaFormatFor(Format format);
const uint8_t* expandToRGBA(const uint8_t* pixels, uint32_t pixelCount, Format format);
// Bytes of one row of `width` pixels: one row of blocks for compressed formats.
uint32_t bytesPerRow(Format format, uint32_t width);
bool canGenerateMipmaps(Format format);

// SPIR-V words of one stage to MSL, filling the shader's binding plan; empty on failure (with a
// log line). Callers hold the translation lock.
std::string spirvToMSL(const uint32_t* words, size_t wordCount, ShaderStageFlagBit stage,
                       KSMTLGPUShader* record, RenderPass* renderPass, uint32_t subpass);

// Clears `renderArea` of the pass just begun to the first clear colour with two triangles: one
// cached pipeline per render-pass hash. Attachments the pass does not clear keep their content.
void clearRenderArea(Device* device, const std::shared_ptr<mtl::RenderCommandEncoder>& encoder,
                     RenderPass* renderPass, const Rect& renderArea, const Color* clearColors);
// The two shader texts of clearRenderArea (the fragment one for `outputs` colour outputs).
const std::string& clearVertexShader();
std::string clearFragmentShader(uint32_t outputs);
// Frees the pipelines of clearRenderArea (device teardown).
void clearUtilCaches();
size_t clearPipelineCount();
KSMTLPipelineState* clearPipelineFor(uint32_t renderPassHash); // null when none was built

// The highest iOS feature set (0-15) the device supports; 0 when none is.
uint64_t highestFeatureSet(const mtl::Device& device);
// The zero-based iOS GPU family of a feature set (0 = family 1 ... 3 = family 4).
uint32_t gpuFamilyIndex(uint64_t featureSet);
// "MTLFeatureSet_iOS_GPUFamily1_v1" ... "MTLFeatureSet_iOS_GPUFamily4_v2", else
// "Invalid metal feature set".
const char* featureSetName(uint64_t featureSet);

// Limits by family index (0-7).
uint32_t maxVertexAttributes(uint32_t family);
uint32_t maxTextureUnits(uint32_t family);
uint32_t maxSamplerUnits(uint32_t family);
uint32_t maxBufferBindingIndex(uint32_t family);
uint32_t maxTextureSize(uint32_t family);
uint32_t maxCubeMapTextureSize(uint32_t family);
uint32_t maxColorRenderTargets(uint32_t family);
uint32_t minBufferOffsetAlignment(uint32_t family);
uint32_t maxThreadsPerGroup(uint32_t family);
uint32_t maxUniformBufferBindings(uint32_t family);
// GPU indirect draws and sampler compare functions.
bool isIndirectDrawSupported(uint32_t family);
bool isSamplerCompareSupported(uint32_t family);

} // namespace MTLUtils

} // namespace ks::gfx
