#pragma once

#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLPixelFormat.h"
#include "platform-shims/metal/MTLTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mtl {

// Base of buffers and textures: storage mode and the serial that names it in the call log.
class Resource : public std::enable_shared_from_this<Resource> {
public:
    virtual ~Resource() = default;
    StorageMode storageMode() const { return _storageMode; }
    uint64_t objectID() const { return _objectID; }
    std::shared_ptr<Device> device() const { return _device.lock(); }

protected:
    Resource(std::weak_ptr<Device> device, StorageMode mode);

private:
    std::weak_ptr<Device> _device;
    StorageMode _storageMode;
    uint64_t _objectID;
};

// Bytes in memory. contents() is nil for private storage, as on the GPU; bytes() is the shim's
// view of the memory for blits and tests.
class Buffer final : public Resource {
public:
    Buffer(std::weak_ptr<Device> device, uint64_t length, ResourceOptions options);

    uint64_t length() const { return _bytes.size(); }
    ResourceOptions resourceOptions() const { return _options; }
    void* contents() { return storageMode() == StorageMode::Private ? nullptr : _bytes.data(); }
    uint8_t* bytes() { return _bytes.data(); }
    const uint8_t* bytes() const { return _bytes.data(); }

private:
    ResourceOptions _options;
    std::vector<uint8_t> _bytes;
};

struct TextureDescriptor {
    TextureType textureType{TextureType::Type2D};
    PixelFormat pixelFormat{PixelFormat::RGBA8Unorm};
    uint64_t width{1};
    uint64_t height{1};
    uint64_t depth{1};
    uint64_t mipmapLevelCount{1};
    uint64_t sampleCount{1};
    uint64_t arrayLength{1};
    TextureUsage usage{TextureUsageShaderRead};
    StorageMode storageMode{StorageMode::Shared};

    static TextureDescriptor texture2DDescriptor(PixelFormat format, uint64_t width,
                                                 uint64_t height, bool mipmapped);
    static TextureDescriptor textureCubeDescriptor(PixelFormat format, uint64_t size,
                                                   bool mipmapped);
};

// Images with bytes per level and slice (a cube has six slices per array element). A view shares
// its parent's bytes from its first level and slice on. Bytes are zero until written.
class Texture final : public Resource {
public:
    Texture(std::weak_ptr<Device> device, const TextureDescriptor& descriptor);

    TextureType textureType() const { return _desc.textureType; }
    PixelFormat pixelFormat() const { return _desc.pixelFormat; }
    uint64_t width() const { return _desc.width; }
    uint64_t height() const { return _desc.height; }
    uint64_t depth() const { return _desc.depth; }
    uint64_t mipmapLevelCount() const { return _desc.mipmapLevelCount; }
    uint64_t arrayLength() const { return _desc.arrayLength; }
    uint64_t sampleCount() const { return _desc.sampleCount; }
    TextureUsage usage() const { return _desc.usage; }
    const std::shared_ptr<Texture>& parentTexture() const { return _parent; }

    // Rows of `bytesPerRow` bytes (rows of blocks for compressed formats; 0 = tight) and images
    // of `bytesPerImage` bytes (0 = tight); a region outside the level is refused.
    void replaceRegion(const Region& region, uint64_t level, uint64_t slice, const void* bytes,
                       uint64_t bytesPerRow, uint64_t bytesPerImage);
    void replaceRegion(const Region& region, uint64_t level, const void* bytes,
                       uint64_t bytesPerRow) {
        replaceRegion(region, level, 0, bytes, bytesPerRow, 0);
    }
    void getBytes(void* bytes, uint64_t bytesPerRow, uint64_t bytesPerImage, const Region& region,
                  uint64_t level, uint64_t slice) const;
    void getBytes(void* bytes, uint64_t bytesPerRow, const Region& region, uint64_t level) const {
        getBytes(bytes, bytesPerRow, 0, region, level, 0);
    }

    // Nil for levels or slices outside this texture.
    std::shared_ptr<Texture> newTextureViewWithPixelFormat(PixelFormat format, TextureType type,
                                                           Range levels, Range slices);

    // Shim: size of a level, and the whole image of one level and slice (tight rows).
    uint64_t levelWidth(uint64_t level) const;
    uint64_t levelHeight(uint64_t level) const;
    uint64_t levelDepth(uint64_t level) const;
    std::vector<uint8_t> imageBytes(uint64_t level, uint64_t slice) const;
    // Shim: every level from level 1 box-filtered from the one above, in place, for 8-bit
    // four-channel pixels (the blit's mipmap generation).
    void generateMipmaps();
    // Shim: every pixel of a level and slice set to the same bytes (render-pass clears).
    void fill(uint64_t level, uint64_t slice, const void* pixel, uint32_t pixelBytes);
    uint64_t sliceCount() const;
    // Shim: whether a region of a level and slice lies in the texture, on every axis.
    bool inside(const Region& region, uint64_t level, uint64_t slice) const;
    // Shim: a layer's drawable image, which is looked at after it is presented.
    bool presentable() const { return _presentable; }
    void setPresentable() { _presentable = true; }

private:
    struct Storage {
        std::mutex mutex;
        std::vector<std::vector<uint8_t>> images; // slice * levels + level, allocated on use
        // A clear's pixel, written over its image when the image is next used: nothing reads
        // most cleared targets here, and a window-sized clear is tens of MiB a frame.
        std::vector<std::vector<uint8_t>> pendingFills;
    };
    size_t imageIndex(uint64_t level, uint64_t slice) const;
    Texture(const Texture& parent, PixelFormat format, TextureType type, Range levels,
            Range slices);
    std::vector<uint8_t>& image(uint64_t level, uint64_t slice) const; // storage lock held
    uint64_t imageSize(uint64_t level) const;

    TextureDescriptor _desc;
    std::shared_ptr<Storage> _storage;
    std::shared_ptr<Texture> _parent;
    uint64_t _baseLevel{0};
    uint64_t _baseSlice{0};
    uint64_t _storageLevels{1}; // level count of the texture that owns the storage
    uint64_t _storageWidth{1};
    uint64_t _storageHeight{1};
    uint64_t _storageDepth{1};
    bool _presentable{false};
};

struct SamplerDescriptor {
    SamplerMinMagFilter minFilter{SamplerMinMagFilter::Nearest};
    SamplerMinMagFilter magFilter{SamplerMinMagFilter::Nearest};
    SamplerMipFilter mipFilter{SamplerMipFilter::NotMipmapped};
    uint64_t maxAnisotropy{1};
    SamplerAddressMode sAddressMode{SamplerAddressMode::ClampToEdge};
    SamplerAddressMode tAddressMode{SamplerAddressMode::ClampToEdge};
    SamplerAddressMode rAddressMode{SamplerAddressMode::ClampToEdge};
    CompareFunction compareFunction{CompareFunction::Never};
};

class SamplerState final {
public:
    explicit SamplerState(const SamplerDescriptor& descriptor);
    const SamplerDescriptor& descriptor() const { return _descriptor; }
    uint64_t objectID() const { return _objectID; }

private:
    SamplerDescriptor _descriptor;
    uint64_t _objectID;
};

class Function final {
public:
    Function(std::string name, FunctionType type);
    const std::string& name() const { return _name; }
    FunctionType functionType() const { return _type; }
    uint64_t objectID() const { return _objectID; }

private:
    std::string _name;
    FunctionType _type;
    uint64_t _objectID;
};

// A library made from MSL text: the text and its entry functions by name.
class Library final {
public:
    Library(std::string source, std::vector<std::shared_ptr<Function>> functions);
    const std::string& source() const { return _source; }
    std::vector<std::string> functionNames() const;
    // Nil for a name the library does not have.
    std::shared_ptr<Function> newFunctionWithName(const std::string& name) const;

private:
    std::string _source;
    std::vector<std::shared_ptr<Function>> _functions;
};

struct RenderPipelineColorAttachmentDescriptor {
    PixelFormat pixelFormat{PixelFormat::Invalid};
    bool blendingEnabled{false};
    BlendFactor sourceRGBBlendFactor{BlendFactor::One};
    BlendFactor destinationRGBBlendFactor{BlendFactor::Zero};
    BlendOperation rgbBlendOperation{BlendOperation::Add};
    BlendFactor sourceAlphaBlendFactor{BlendFactor::One};
    BlendFactor destinationAlphaBlendFactor{BlendFactor::Zero};
    BlendOperation alphaBlendOperation{BlendOperation::Add};
    ColorWriteMask writeMask{ColorWriteMaskAll};
};

struct VertexAttributeDescriptor {
    VertexFormat format{VertexFormatInvalid};
    uint64_t offset{0};
    uint64_t bufferIndex{0};
};

struct VertexBufferLayoutDescriptor {
    uint64_t stride{0};
    VertexStepFunction stepFunction{VertexStepFunction::PerVertex};
    uint64_t stepRate{1};
};

inline constexpr uint32_t MAX_VERTEX_ATTRIBUTES = 31;
inline constexpr uint32_t MAX_BUFFER_ARGUMENTS = 31;
inline constexpr uint32_t MAX_COLOR_ATTACHMENTS = 8;

struct VertexDescriptor {
    std::array<VertexAttributeDescriptor, MAX_VERTEX_ATTRIBUTES> attributes{};
    std::array<VertexBufferLayoutDescriptor, MAX_BUFFER_ARGUMENTS> layouts{};
};

struct PipelineBufferDescriptor {
    Mutability mutability{Mutability::Default};
};

struct RenderPipelineDescriptor {
    std::shared_ptr<Function> vertexFunction;
    std::shared_ptr<Function> fragmentFunction;
    std::array<RenderPipelineColorAttachmentDescriptor, MAX_COLOR_ATTACHMENTS> colorAttachments{};
    PixelFormat depthAttachmentPixelFormat{PixelFormat::Invalid};
    PixelFormat stencilAttachmentPixelFormat{PixelFormat::Invalid};
    uint64_t sampleCount{1};
    bool alphaToCoverageEnabled{false};
    VertexDescriptor vertexDescriptor;
    std::array<PipelineBufferDescriptor, MAX_BUFFER_ARGUMENTS> vertexBuffers{};
};

class RenderPipelineState final {
public:
    explicit RenderPipelineState(const RenderPipelineDescriptor& descriptor);
    const RenderPipelineDescriptor& descriptor() const { return _descriptor; }
    uint64_t objectID() const { return _objectID; }

private:
    RenderPipelineDescriptor _descriptor;
    uint64_t _objectID;
};

class ComputePipelineState final {
public:
    explicit ComputePipelineState(std::shared_ptr<Function> function);
    const std::shared_ptr<Function>& function() const { return _function; }
    uint64_t objectID() const { return _objectID; }

private:
    std::shared_ptr<Function> _function;
    uint64_t _objectID;
};

struct StencilDescriptor {
    CompareFunction stencilCompareFunction{CompareFunction::Always};
    StencilOperation stencilFailureOperation{StencilOperation::Keep};
    StencilOperation depthFailureOperation{StencilOperation::Keep};
    StencilOperation depthStencilPassOperation{StencilOperation::Keep};
    uint32_t readMask{0xFFFFFFFFU};
    uint32_t writeMask{0xFFFFFFFFU};
};

struct DepthStencilDescriptor {
    CompareFunction depthCompareFunction{CompareFunction::Always};
    bool depthWriteEnabled{false};
    // Absent: the stencil test is off for that face.
    std::shared_ptr<StencilDescriptor> frontFaceStencil;
    std::shared_ptr<StencilDescriptor> backFaceStencil;
};

class DepthStencilState final {
public:
    explicit DepthStencilState(const DepthStencilDescriptor& descriptor);
    const DepthStencilDescriptor& descriptor() const { return _descriptor; }
    uint64_t objectID() const { return _objectID; }

private:
    DepthStencilDescriptor _descriptor;
    uint64_t _objectID;
};

} // namespace mtl
