/*
 * Checks the Metal side of buffers, textures, samplers, render passes, framebuffers, layouts,
 * descriptor sets and query pools by creating them through the device and reading back the Metal
 * objects behind them. Most objects are wrapped by hold(), which pairs a counted reference with
 * destroy() and release() at the end of the scope. The device's memory counters are the shared
 * state the tests watch, so the number of live objects in a test matters to its expected totals.
 * Two fixtures change the GPU's limits or features through configureGPU() to reach the refusal and
 * fallback paths. Log text is captured around a single call so that a message can be tied to it.
 */
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/metal/MTLBuffer.h"
#include "kestrel/gfx/metal/MTLDescriptorSet.h"
#include "kestrel/gfx/metal/MTLDescriptorSetLayout.h"
#include "kestrel/gfx/metal/MTLFramebuffer.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLPipelineLayout.h"
#include "kestrel/gfx/metal/MTLQueryPool.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLTexture.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/corevideo/CoreVideo.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLResource.h"

#include "MetalTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Deleter for Held. destroy() comes first, while the reference still keeps the object alive;
// release() may free it.
template <typename T>
struct Releaser {
    void operator()(T* object) const {
        object->destroy();
        object->release();
    }
};
template <typename T>
using Held = std::unique_ptr<T, Releaser<T>>;
// Takes the reference that Releaser later gives back. The pointer must not be null, so tests whose
// creation may be refused check the result before calling it.
template <typename T>
Held<T> hold(T* object) {
    object->addRef();
    return Held<T>(object);
}

// The make helpers go through the device, as the engine does, and cast to the Metal classes so
// tests can reach the native objects.
class MetalResourceTest : public MetalDeviceTest {
protected:
    // Size and stride are in bytes. The stride of 1 suits plain buffers; index and indirect tests
    // pass their own, since an index buffer's type comes from it. A size over the device limit
    // makes createBuffer return null, so this helper is for sizes under it.
    Held<KSMTLBuffer> makeBuffer(BufferUsageBit usage, MemoryUsageBit memory, uint32_t size,
                                 uint32_t stride = 1) {
        BufferInfo info;
        info.usage = usage;
        info.memUsage = memory;
        info.size = size;
        info.stride = stride;
        return hold(static_cast<KSMTLBuffer*>(device->createBuffer(info)));
    }
    Held<KSMTLTexture> makeTexture(TextureInfo info) {
        return hold(static_cast<KSMTLTexture*>(device->createTexture(info)));
    }
    // A sampled upload target with the remaining fields at their defaults. Tests that need layers,
    // samples or another usage change the returned copy.
    static TextureInfo textureInfo(Format format, uint32_t width, uint32_t height,
                                   TextureType type = TextureType::TEX2D) {
        TextureInfo info;
        info.type = type;
        info.usage = TextureUsageBit::SAMPLED | TextureUsageBit::TRANSFER_DST;
        info.format = format;
        info.width = width;
        info.height = height;
        return info;
    }
};

// ---- buffers ----------------------------------------------------------------------------------

TEST_F(MetalResourceTest, HostBuffersKeepThreeAlignedCopies) {
    auto buffer =
        makeBuffer(BufferUsageBit::UNIFORM, MemoryUsageBit::HOST | MemoryUsageBit::DEVICE, 100);
    ASSERT_NE(buffer->getMTLBuffer(), nullptr);
    // Each copy of 100 bytes is rounded up to 256, and three copies make 768.
    EXPECT_EQ(buffer->getMTLBuffer()->length(), 768U);
    EXPECT_EQ(buffer->getMTLBuffer()->storageMode(), mtl::StorageMode::Shared);
    // The counter takes the requested size, not the 768 bytes of aligned copies.
    EXPECT_EQ(device->getMemoryStatus().bufferSize, 100U);

    // The view covers bytes 64 to 99, so it ends exactly where its source does.
    BufferViewInfo viewInfo;
    viewInfo.buffer = buffer.get();
    viewInfo.offset = 64;
    viewInfo.range = 36;
    auto view = hold(static_cast<KSMTLBuffer*>(device->createBuffer(viewInfo)));
    EXPECT_EQ(device->getMemoryStatus().bufferSize, 100U); // views add nothing

    // Two finished frames move the device to frame index 2, which selects the third copy at 2 *
    // 256 = 512.
    frame();
    frame(); // recording frame index 2
    uint8_t data[100];
    std::memset(data, 0x5A, sizeof data);
    buffer->update(data, sizeof data);
    EXPECT_EQ(buffer->currentOffset(), 512U);
    EXPECT_EQ(buffer->getMTLBuffer()->bytes()[512], 0x5A);
    // The first copy stays zero: an update touches the current frame's copy, since others may
    // still be in use by the GPU.
    EXPECT_EQ(buffer->getMTLBuffer()->bytes()[0], 0);
    // A view adds its own offset to its source's current one, 64 + 512 = 576, so it follows the
    // source from frame to frame.
    EXPECT_EQ(view->currentOffset(), 64U + 512U);

    CaptureStdout();
    // Eight bytes would fit the view's range, so the refusal is due to it being a view.
    view->update(data, 8);
    EXPECT_TRUE(hasLogLine(GetCapturedStdout(), "WARN", "Cannot update a buffer view."));
    CaptureStdout();
    // One byte more than both the buffer and the array hold, so the refusal has to come before any
    // copying.
    buffer->update(data, 101);
    EXPECT_NE(GetCapturedStdout().find("update of 101 bytes refused"), std::string::npos);
}

// Initialised again, a buffer lets go of what the first initialize made: its record and its
// Metal buffer (through the pool) and the bytes it counted. A view reads its source's record,
// so the one the source lets go is never read through it.
TEST_F(MetalResourceTest, ABufferInitialisedAgainLetsGoOfWhatItHad) {
    auto buffer = makeBuffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 64);
    // A weak pointer watches the Metal buffer without keeping it alive; a shared one would make
    // the expiry check below fail.
    const std::weak_ptr<mtl::Buffer> first = buffer->getMTLBuffer();
    ASSERT_FALSE(first.expired());
    BufferViewInfo viewInfo;
    viewInfo.buffer = buffer.get();
    viewInfo.range = 16;
    auto view = hold(static_cast<KSMTLBuffer*>(device->createBuffer(viewInfo)));

    BufferInfo info;
    info.usage = BufferUsageBit::VERTEX;
    info.memUsage = MemoryUsageBit::DEVICE;
    info.size = 128;
    buffer->initialize(info);
    // 128 rather than 64 + 128: the first size was taken off the counter when the new one was
    // added.
    EXPECT_EQ(device->getMemoryStatus().bufferSize, 128U);
    ASSERT_NE(buffer->getMTLBuffer(), nullptr);
    EXPECT_EQ(buffer->getMTLBuffer()->length(), 128U);
    // The view was made before the second initialize and yet sees the new Metal buffer, since it
    // looks it up through its source.
    EXPECT_EQ(view->getMTLBuffer(), buffer->getMTLBuffer());
    // The pool runs each frame index's row as that frame completes.
    for (int i = 0; i < 3; ++i) frame();
    // Completion runs on another thread, so without this wait the pool might not yet have let go
    // when expired() is read.
    mtl::shim::waitForCompletionThread();
    EXPECT_TRUE(first.expired());

    // A buffer made into a view of another lets its own record go too.
    const std::weak_ptr<mtl::Buffer> second = buffer->getMTLBuffer();
    // The count is 128 + 32 at this point; turning the first buffer into a view takes its 128 off
    // and leaves 32.
    auto other = makeBuffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 32);
    // The same view info is used again with a new source; its range of 16 fits inside the 32
    // bytes.
    viewInfo.buffer = other.get();
    buffer->initialize(viewInfo);
    EXPECT_EQ(device->getMemoryStatus().bufferSize, 32U);
    EXPECT_EQ(buffer->getMTLBuffer(), other->getMTLBuffer());
    for (int i = 0; i < 3; ++i) frame();
    mtl::shim::waitForCompletionThread();
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(view->getMTLBuffer(), nullptr); // its source has no record now

    // Destroyed by hand so the counter can be read at zero inside the test. Releaser calls
    // destroy() again at the end of the scope, so these objects go through it twice.
    view->destroy();
    buffer->destroy();
    other->destroy();
    EXPECT_EQ(device->getMemoryStatus().bufferSize, 0U);
}

// An empty update (a zero-length script array has no bytes) writes nothing and says nothing,
// plain or indirect.
TEST_F(MetalResourceTest, ZeroLengthUpdatesWithoutBytesWriteNothing) {
    // Both usages are tried because indirect buffers turn draws into Metal argument records
    // instead of copying the bytes as they are.
    for (const BufferUsageBit usage : {BufferUsageBit::UNIFORM, BufferUsageBit::INDIRECT}) {
        SCOPED_TRACE(static_cast<uint32_t>(usage));
        auto buffer =
            makeBuffer(usage, MemoryUsageBit::HOST, 2 * sizeof(DrawInfo), sizeof(DrawInfo));
        // Copies the whole Metal buffer, every frame's copy included, so a stray write outside the
        // current copy would be noticed too.
        const auto before = std::vector<uint8_t>(
            buffer->getMTLBuffer()->bytes(),
            buffer->getMTLBuffer()->bytes() + buffer->getMTLBuffer()->length());
        CaptureStdout();
        // A null pointer is accepted here because the size is zero; the log must stay empty as
        // well.
        buffer->update(nullptr, 0);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(std::vector<uint8_t>(
                      buffer->getMTLBuffer()->bytes(),
                      buffer->getMTLBuffer()->bytes() + buffer->getMTLBuffer()->length()),
                  before);
    }
}

TEST_F(MetalResourceTest, IndexBuffersTakeTheirTypeFromTheStride) {
    // A stride of 4 bytes selects 32-bit indices.
    auto wide = makeBuffer(BufferUsageBit::INDEX, MemoryUsageBit::DEVICE, 64, 4);
    EXPECT_EQ(wide->getIndexType(), mtl::IndexType::UInt32);
    // Device memory without host access gives private storage, which the CPU cannot map.
    EXPECT_EQ(wide->getMTLBuffer()->storageMode(), mtl::StorageMode::Private);
    CaptureStdout();
    // One byte is no index size. The error is logged, but the buffer is still made and falls back
    // to 16-bit indices.
    auto odd = makeBuffer(BufferUsageBit::INDEX, MemoryUsageBit::DEVICE, 64, 1);
    EXPECT_TRUE(
        hasLogLine(GetCapturedStdout(), "ERROR", "KSMTLBuffer:: Illegal index buffer stride."));
    EXPECT_EQ(odd->getIndexType(), mtl::IndexType::UInt16);
    const auto before = wide->getMTLBuffer();
    // Resizing to zero leaves the Metal buffer as it was, seen here as the same object.
    wide->resize(0); // no new buffer for nothing
    EXPECT_EQ(wide->getMTLBuffer(), before);
}

TEST_F(MetalResourceTest, IndirectRecordsDrawAtLeastOneInstance) {
    auto buffer = makeBuffer(BufferUsageBit::INDIRECT, MemoryUsageBit::HOST, 2 * sizeof(DrawInfo),
                             sizeof(DrawInfo));
    // The first draw leaves instanceCount unset and the second asks for 4, so both the raised and
    // the untouched case are covered.
    DrawInfo draws[2];
    draws[0].indexCount = 6;
    draws[0].firstIndex = 3;
    draws[1].indexCount = 9;
    draws[1].instanceCount = 4;
    buffer->update(draws, sizeof draws);
    // The draws have index counts, which makes the buffer hold indexed records.
    ASSERT_TRUE(buffer->isIndirectIndexed());
    ASSERT_EQ(buffer->indexedIndirectRecords().size(), 2U);
    EXPECT_EQ(buffer->indexedIndirectRecords()[0].instanceCount, 1U);
    EXPECT_EQ(buffer->indexedIndirectRecords()[0].indexStart, 3U);
    EXPECT_EQ(buffer->indexedIndirectRecords()[1].instanceCount, 4U);
    // The GPU reads Metal's argument layout, not DrawInfo, so the bytes are checked through the
    // Metal struct, at the offset of the current frame's copy.
    KSMTLIndexedIndirectArguments uploaded[2];
    std::memcpy(uploaded, buffer->getMTLBuffer()->bytes() + buffer->currentOffset(),
                sizeof uploaded);
    EXPECT_EQ(uploaded[1].indexCount, 9U);

    // One draw without indices switches the same buffer to the non-indexed records, so the form
    // follows the last update, not the creation.
    DrawInfo plain;
    plain.vertexCount = 3;
    buffer->update(&plain, sizeof plain);
    EXPECT_FALSE(buffer->isIndirectIndexed());
    EXPECT_EQ(buffer->indirectRecords()[0].instanceCount, 1U);
}

// ---- textures and samplers --------------------------------------------------------------------

TEST_F(MetalResourceTest, TexturesWidenRGBAndRefuseTypesMetalLacks) {
    auto rgb = makeTexture(textureInfo(Format::RGB8, 256, 256));
    ASSERT_NE(rgb->getMTLTexture(), nullptr);
    // Metal has no 24-bit RGB format, so the texture is made with a fourth channel.
    EXPECT_EQ(rgb->getMTLTexture()->pixelFormat(), mtl::PixelFormat::RGBA8Unorm);
    EXPECT_EQ(rgb->convertedFormat(), Format::RGBA8);
    EXPECT_EQ(rgb->getMTLTexture()->storageMode(), mtl::StorageMode::Private);
    // Memory is counted in the requested format: 256 * 256 * 3 = 196608 bytes, not the 262144 of
    // the widened texture.
    EXPECT_EQ(device->getMemoryStatus().textureSize, 256U * 256 * 3);

    // Six faces are one cube to Metal, whose array length for a cube texture is 1.
    TextureInfo cube = textureInfo(Format::RGBA8, 8, 8, TextureType::CUBE);
    cube.layerCount = 6;
    EXPECT_EQ(makeTexture(cube)->getMTLTexture()->arrayLength(), 1U);
    TextureInfo msaa = textureInfo(Format::RGBA8, 8, 8);
    msaa.samples = SampleCount::X4;
    msaa.usage = TextureUsageBit::COLOR_ATTACHMENT;
    EXPECT_EQ(makeTexture(msaa)->getMTLTexture()->textureType(),
              mtl::TextureType::Type2DMultisample);

    // For these types the device still returns an object, but one with no Metal texture, so
    // callers have to look at getMTLTexture().
    for (TextureType type : {TextureType::TEX3D, TextureType::TEX1D, TextureType::TEX1D_ARRAY}) {
        CaptureStdout();
        auto texture = makeTexture(textureInfo(Format::RGBA8, 8, 8, type));
        EXPECT_TRUE(
            hasLogLine(GetCapturedStdout(), "ERROR", "KSMTLTexture: create MTLTexture failed."));
        EXPECT_EQ(texture->getMTLTexture(), nullptr);
    }
}

TEST_F(MetalResourceTest, LazyAttachmentsAreMemorylessAndUncounted) {
    TextureInfo info = textureInfo(Format::DEPTH_STENCIL, 64, 64);
    info.usage = TextureUsageBit::DEPTH_STENCIL_ATTACHMENT;
    info.flags = TextureFlagBit::LAZILY_ALLOCATED;
    auto lazy = makeTexture(info);
    // Memoryless storage lives in tile memory during a pass, so there is nothing to count.
    EXPECT_EQ(lazy->getMTLTexture()->storageMode(), mtl::StorageMode::Memoryless);
    EXPECT_FALSE(lazy->countsTowardMemory());
    // The lazy flag stays set, which shows that the added usage alone moves the texture to private
    // storage. A memoryless texture could not be sampled after the pass.
    info.usage |= TextureUsageBit::SAMPLED; // sampled: needs real memory
    auto sampled = makeTexture(info);
    EXPECT_EQ(sampled->getMTLTexture()->storageMode(), mtl::StorageMode::Private);
    // Both textures are alive, yet the total equals the sampled one alone.
    EXPECT_EQ(device->getMemoryStatus().textureSize, sampled->getSize());
    // reset() runs destroy() and release() at once, so the counter can be checked before the scope
    // ends.
    sampled.reset();
    lazy.reset();
    EXPECT_EQ(device->getMemoryStatus().textureSize, 0U);
}

TEST_F(MetalResourceTest, ViewsAndResize) {
    auto depth = makeTexture(textureInfo(Format::DEPTH_STENCIL, 16, 16));
    TextureViewInfo viewInfo;
    viewInfo.texture = depth.get();
    viewInfo.format = Format::DEPTH_STENCIL;
    // Plane 1 of a combined texture is its stencil part, and Metal needs the X32_Stencil8 format
    // to view it.
    viewInfo.basePlane = 1;
    auto stencil = hold(static_cast<KSMTLTexture*>(device->createTexture(viewInfo)));
    ASSERT_NE(stencil->getMTLTexture(), nullptr);
    EXPECT_EQ(stencil->getMTLTexture()->pixelFormat(), mtl::PixelFormat::X32_Stencil8);
    // Plane 0 keeps the combined format, through which the depth is read.
    viewInfo.basePlane = 0;
    auto depthView = hold(static_cast<KSMTLTexture*>(device->createTexture(viewInfo)));
    EXPECT_EQ(depthView->getMTLTexture()->pixelFormat(), mtl::PixelFormat::Depth32Float_Stencil8);
    // Compares addresses: the view refers to its source's info instead of holding a copy.
    EXPECT_EQ(&depthView->textureInfo(), &depth->getInfo());

    CaptureStdout();
    // The rest of the view info is still valid, so the level alone causes the refusal. An object
    // is returned, without a Metal texture.
    viewInfo.baseLevel = 3; // the texture has one level
    auto outside = hold(static_cast<KSMTLTexture*>(device->createTexture(viewInfo)));
    EXPECT_EQ(outside->getMTLTexture(), nullptr);
    EXPECT_NE(GetCapturedStdout().find("is outside the texture"), std::string::npos);

    auto texture = makeTexture(textureInfo(Format::RGBA8, 16, 16));
    const auto before = texture->getMTLTexture();
    CaptureStdout();
    // A failed resize must leave the old texture in place, so the Metal object and its width are
    // compared afterwards.
    texture->resize(0, 0);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(hasLogLine(out, "ERROR", "KSMTLTexture: width or height should not be zero."));
    EXPECT_TRUE(hasLogLine(
        out, "ERROR", "KSMTLTexture: create MTLTexture failed when try to resize the texture."));
    EXPECT_EQ(texture->getMTLTexture(), before);
    EXPECT_EQ(texture->getMTLTexture()->width(), 16U);
    // The depth texture is still alive and counted, while its views add nothing, so its size is
    // the base of both totals.
    const uint32_t depthBytes = formatSize(Format::DEPTH_STENCIL, 16, 16, 1);
    // The refused resize left 16 * 16 * 4 = 1024 bytes counted.
    EXPECT_EQ(device->getMemoryStatus().textureSize, depthBytes + 16 * 16 * 4);
    texture->resize(32, 4);
    EXPECT_EQ(texture->getMTLTexture()->width(), 32U);
    // A resize swaps the old size for the new one: 32 * 4 * 4 = 512 bytes.
    EXPECT_EQ(device->getMemoryStatus().textureSize, depthBytes + 32 * 4 * 4);
}

// 1048576 bytes.
constexpr uint32_t SMALL_LIMIT = 1 << 20;

// A GPU with a small buffer limit, so sizes just past it are cheap to try.
class SmallBufferLimit : public MetalResourceTest {
    void configureGPU(mtl::Device& gpu) override { gpu.setMaxBufferLength(SMALL_LIMIT); }
};

TEST_F(SmallBufferLimit, BuffersPastTheLimitAreRefusedAtOnce) {
    // Confirms that the limit set on the GPU reached the device's capabilities, without which the
    // cases below would prove nothing.
    EXPECT_EQ(device->getCapabilities().maxBufferSize, SMALL_LIMIT);
    struct Case {
        uint32_t size;
        bool made;
    };
    // The limit itself is allowed and one byte more is not. The largest 32-bit size is there
    // because rounding it up or multiplying it could wrap to a small number.
    const Case cases[] = {{SMALL_LIMIT, true}, {SMALL_LIMIT + 1, false}, {0xFFFFFFFFU, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        BufferInfo info;
        info.usage = BufferUsageBit::VERTEX;
        info.memUsage = MemoryUsageBit::DEVICE;
        info.size = c.size;
        info.flags = BufferFlagBit::ENABLE_STAGING_WRITE;
        CaptureStdout();
        Buffer* buffer = device->createBuffer(info);
        const std::string out = GetCapturedStdout();
        // A refusal here gives a null pointer, not an object without a Metal buffer.
        EXPECT_EQ(buffer != nullptr, c.made);
        const std::string line = "Buffer refused: " + std::to_string(c.size) +
                                 " bytes exceed the device's buffer limit of " +
                                 std::to_string(SMALL_LIMIT);
        // Both sides are booleans, so the message has to appear for the refused sizes and stay
        // away for the accepted one.
        EXPECT_EQ(out.find(line) != std::string::npos, !c.made) << out;
        // The temporary Held ends with this statement, which destroys the buffer before the next
        // case.
        if (buffer != nullptr) hold(buffer);

        // A script's own buffer, initialised after it was made: refused the same way.
        auto bare = hold(device->createBuffer());
        CaptureStdout();
        bare->initialize(info);
        EXPECT_EQ(GetCapturedStdout().find(line) != std::string::npos, !c.made);
        // A refused initialize leaves the object with size 0 instead of a size it has no memory
        // for.
        EXPECT_EQ(bare->getSize(), c.made ? c.size : 0U);
    }

    // Resizing has its own message, and a refusal keeps both the recorded size and the Metal
    // buffer at 256.
    auto buffer = makeBuffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 256);
    CaptureStdout();
    buffer->resize(0xFFFFFFFFU);
    EXPECT_NE(GetCapturedStdout().find("Buffer resize refused: 4294967295 bytes exceed"),
              std::string::npos);
    EXPECT_EQ(buffer->getSize(), 256U);
    EXPECT_EQ(buffer->getMTLBuffer()->length(), 256U);
    // Growing to exactly the limit is accepted, as at creation.
    buffer->resize(SMALL_LIMIT);
    EXPECT_EQ(buffer->getSize(), SMALL_LIMIT);

    // A host buffer's frame copies together pass the limit the size alone is under.
    CaptureStdout();
    // 524288 bytes pass the size check, but three copies need 1572864, over the limit of 1048576.
    // This is found later than the plain size check, so the object exists with no Metal buffer.
    auto host = makeBuffer(BufferUsageBit::UNIFORM, MemoryUsageBit::HOST, SMALL_LIMIT / 2);
    EXPECT_NE(GetCapturedStdout().find("exceed the device's buffer limit"), std::string::npos);
    EXPECT_EQ(host->getMTLBuffer(), nullptr);
}

TEST_F(MetalResourceTest, TexturesPastTheDeviceSizeAreRefused) {
    // Taken from the device so the cases sit on its edge whatever the value is.
    const uint32_t limit = device->getCapabilities().maxTextureSize;
    ASSERT_GT(limit, 0U);
    struct Case {
        TextureType type;
        uint32_t width;
        uint32_t height;
        bool made;
    };
    // Width and height are each pushed over separately, and the cube shows that the check is not
    // for 2D textures alone.
    const Case cases[] = {
        {TextureType::TEX2D, limit, 4, true},
        {TextureType::TEX2D, limit + 1, 4, false},
        {TextureType::TEX2D, 4, 0xFFFFFFFFU, false},
        {TextureType::CUBE, limit + 1, limit + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CaptureStdout();
        // R8 takes one byte per pixel, so the accepted case at limit by 4 costs little memory.
        Texture* texture =
            device->createTexture(textureInfo(Format::R8, c.width, c.height, c.type));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(texture != nullptr, c.made);
        EXPECT_EQ(out.find("exceeds the device's texture size of " + std::to_string(limit)) !=
                      std::string::npos,
                  !c.made);
        // Released straight away, like the buffers above, so no accepted texture outlives its
        // case.
        if (texture != nullptr) hold(texture);
    }

    // Inside the extent, past what a 32-bit byte count holds: refused before anything is made.
    TextureInfo layered = textureInfo(Format::RGBA32F, limit, limit, TextureType::TEX2D_ARRAY);
    // With a limit of 4096, for example, 4096 * 4096 pixels of 16 bytes in 16 layers come to
    // 4294967296 bytes, one more than 32 bits hold; wrapped, that would be 0.
    layered.layerCount = 16;
    TextureInfo deep = textureInfo(Format::RGBA8, limit, limit, TextureType::TEX3D);
    // Depth multiplies the size in the same way: at 1024 per side, 4 bytes a pixel already give
    // 4294967296.
    deep.depth = limit;
    for (const TextureInfo& info : {layered, deep}) {
        CaptureStdout();
        EXPECT_EQ(device->createTexture(info), nullptr);
        EXPECT_NE(GetCapturedStdout().find("bytes exceed the 4294967295 one texture may hold"),
                  std::string::npos);
    }

    auto texture = makeTexture(textureInfo(Format::RGBA8, 16, 16));
    CaptureStdout();
    // Resizing applies the same extent check, and a refusal leaves the info and the Metal texture
    // as they were.
    texture->resize(limit + 1, 16);
    EXPECT_NE(GetCapturedStdout().find("Texture refused: " + std::to_string(limit + 1) + "x16"),
              std::string::npos);
    EXPECT_EQ(texture->getInfo().width, 16U);
    EXPECT_EQ(texture->getMTLTexture()->width(), 16U);
}

TEST_F(MetalResourceTest, VideoFrameTexturesLeaveNoCoreVideoObjectsBehind) {
    CVPixelBufferRef frame = CVPixelBufferCreate(32, 16, 2);
    // Counted after the frame is made, so the frame itself is in the baseline and any surplus
    // later comes from creating the texture.
    const size_t live = shim::coreVideoLiveObjects();
    TextureInfo info = textureInfo(Format::RGBA8, 32, 16);
    info.externalRes = frame;
    auto texture = makeTexture(info);
    EXPECT_NE(texture->getMTLTexture(), nullptr);
    // Checked while the texture is still alive: the helper objects used to wrap the frame must
    // already be gone by then.
    EXPECT_EQ(shim::coreVideoLiveObjects(), live);
    // Gives back the test's own reference from CVPixelBufferCreate.
    CVPixelBufferRelease(frame);
}

TEST_F(MetalResourceTest, SamplersClampAnisotropyAndCompareOnlyWhereSupported) {
    SamplerInfo info;
    // Metal has no anisotropic filter mode; it is linear filtering plus a maximum anisotropy, here
    // clamped to 1.
    info.minFilter = Filter::ANISOTROPIC;
    info.mipFilter = Filter::POINT;
    info.addressU = Address::MIRROR;
    info.cmpFunc = ComparisonFunc::LESS;
    auto* sampler = static_cast<KSMTLSampler*>(device->getSampler(info));
    const mtl::SamplerDescriptor& desc = sampler->getMTLSamplerState()->descriptor();
    EXPECT_EQ(desc.maxAnisotropy, 1U);
    EXPECT_EQ(desc.minFilter, mtl::SamplerMinMagFilter::Linear);
    EXPECT_EQ(desc.mipFilter, mtl::SamplerMipFilter::Nearest);
    EXPECT_EQ(desc.sAddressMode, mtl::SamplerAddressMode::MirrorRepeat);
    // 1 is Metal's value for the Less comparison.
    EXPECT_EQ(static_cast<uint32_t>(desc.compareFunction), 1U);
    // The shared defaults stand in for descriptors that were left unset, so their settings are
    // pinned here too.
    EXPECT_EQ(KSMTLSampler::getDefaultSampler()->getMTLSamplerState()->descriptor().sAddressMode,
              mtl::SamplerAddressMode::Repeat);
    EXPECT_EQ(KSMTLTexture::getDefaultTexture()->getFormat(), Format::BGRA8);
}

// Reports a set of features without support for sampler comparison.
class NoCompareDevice : public MetalResourceTest {
    void configureGPU(mtl::Device& gpu) override { gpu.setSupportedFeatureSets({0, 1}); }
};

TEST_F(NoCompareDevice, SamplersLeaveTheCompareFunction) {
    SamplerInfo info;
    info.cmpFunc = ComparisonFunc::LESS;
    auto* sampler = static_cast<KSMTLSampler*>(device->getSampler(info));
    // LESS was asked for, but the descriptor keeps Never, Metal's own default, because the GPU
    // cannot compare in a sampler.
    EXPECT_EQ(sampler->getMTLSamplerState()->descriptor().compareFunction,
              mtl::CompareFunction::Never);
}

TEST(MTLUtilsUploads, RowPitchesWideningAndMipmaps) {
    struct Case {
        Format format;
        uint32_t width;
        uint32_t bytes;
    };
    // Compressed rows are counted in whole blocks: 17 pixels in 5-wide ASTC blocks need 4 blocks
    // of 16 bytes, 64, and in 4-wide ETC2 RGB blocks 5 of 8 bytes, 40. RGB32F stays at 12 bytes a
    // pixel, so 3 pixels give 36; the pitch is that of the data before widening.
    const Case cases[] = {
        {Format::ASTC_RGBA_5X5, 17, 64}, {Format::ETC2_RGB8, 17, 40}, {Format::ETC2_RGBA8, 16, 64},
        {Format::RGBA8, 17, 68},         {Format::RGB32F, 3, 36},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MTLUtils::bytesPerRow(c.format, c.width), c.bytes) << toNumber(c.format);
    }
    // For PVRTC the pitch is defined through formatSize, so the two are compared instead of a
    // literal.
    EXPECT_EQ(MTLUtils::bytesPerRow(Format::PVRTC_RGBA4, 16),
              formatSize(Format::PVRTC_RGBA4, 16, 1, 1));

    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    // Two pixels of 3 bytes become two of 4, each with an opaque alpha of 255. The result is a new
    // malloc block that the caller has to free.
    const uint8_t* rgba = MTLUtils::expandToRGBA(rgb, 2, Format::RGB8);
    ASSERT_NE(rgba, rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 8),
              (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    std::free(const_cast<uint8_t*>(rgba));
    const float rgbf[3] = {0.5F, 0.25F, 2.0F};
    const auto* wide = reinterpret_cast<const float*>(
        MTLUtils::expandToRGBA(reinterpret_cast<const uint8_t*>(rgbf), 1, Format::RGB32F));
    EXPECT_EQ(wide[2], 2.0F);
    // In a float format opaque alpha is 1.0, not 255.
    EXPECT_EQ(wide[3], 1.0F);
    std::free(const_cast<float*>(wide));
    // A format that needs no widening returns the input pointer itself, so a caller must compare
    // the pointers before freeing.
    EXPECT_EQ(MTLUtils::expandToRGBA(rgb, 2, Format::RGBA8), rgb);

    EXPECT_TRUE(MTLUtils::canGenerateMipmaps(Format::RGBA8));
    // Block-compressed formats cannot be filled by Metal's mipmap generation, so they are turned
    // down.
    EXPECT_FALSE(MTLUtils::canGenerateMipmaps(Format::ASTC_RGBA_4X4));
    EXPECT_FALSE(MTLUtils::canGenerateMipmaps(Format::ETC2_RGB8));
    EXPECT_FALSE(MTLUtils::canGenerateMipmaps(Format::PVRTC_RGB2));
}

// ---- render passes, framebuffers, layouts, sets -----------------------------------------------

TEST_F(MetalResourceTest, RenderPassRemapsAttachmentsInDrawOrder) {
    RenderPassInfo info;
    info.colorAttachments.resize(2);
    info.depthStencilAttachment.format = Format::DEPTH_STENCIL;
    SubpassInfo first;
    // The first subpass draws to attachment 1, so attachment 1 gets slot 0 and attachment 0, drawn
    // second, gets slot 1.
    first.colors = {1};
    SubpassInfo second;
    second.colors = {0};
    second.inputs = {1, 0};
    // 5 names no attachment. With two colours the depth attachment has index 2, and that is what
    // the pass stores instead.
    second.depthStencil = 5;
    info.subpasses = {first, second};
    auto pass = hold(static_cast<KSMTLRenderPass*>(device->createRenderPass(info)));
    // Values are remapped slots, one list per subpass, not attachment indices. Input 1 of the
    // second subpass therefore reads slot 0.
    EXPECT_EQ(pass->getDrawBuffers(), (std::vector<std::vector<uint32_t>>{{0}, {1}}));
    // Input 0 is read before any subpass wrote it.
    EXPECT_EQ(pass->getReadBuffers(), (std::vector<std::vector<uint32_t>>{{}, {0, 0xFFFFFFFFU}}));
    EXPECT_EQ(pass->getSubpasses()[1].depthStencil, 2U);

    RenderPassInfo plain;
    plain.colorAttachments.resize(2);
    plain.colorAttachments[1].loadOp = LoadOp::LOAD;
    plain.depthStencilAttachment.format = Format::DEPTH;
    // With no subpasses given, the pass makes one that draws to both colours and uses the depth
    // attachment that follows them.
    auto implicit = hold(static_cast<KSMTLRenderPass*>(device->createRenderPass(plain)));
    ASSERT_EQ(implicit->getSubpasses().size(), 1U);
    EXPECT_EQ(implicit->getSubpasses()[0].colors, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(implicit->getSubpasses()[0].depthStencil, 2U);
    EXPECT_EQ(implicit->getDrawBuffers()[0], (std::vector<uint32_t>{0, 1}));
    // The load operation of attachment 1 has to arrive at the same index in the Metal descriptor.
    EXPECT_EQ(implicit->getMTLRenderPassDescriptor()->colorAttachments[1].loadAction,
              mtl::LoadAction::Load);
}

TEST_F(MetalResourceTest, ColourSlotsGrowToTheCountAndStopAtTheLayersEight) {
    RenderPassInfo info; // no colour attachments: slot 0 is the swapchain colour
    info.depthStencilAttachment.format = Format::DEPTH_STENCIL;
    auto pass = hold(static_cast<KSMTLRenderPass*>(device->createRenderPass(info)));
    auto color = makeTexture(textureInfo(Format::RGBA8, 40, 20));
    // Slot 0 is accepted even with an empty attachment list, and the render target size is taken
    // from the texture.
    pass->setColorAttachment(0, color.get(), 0);
    ASSERT_EQ(pass->getRenderTargetSizes().size(), 1U);
    EXPECT_EQ(pass->getRenderTargetSizes()[0].width, 40.0F);
    CaptureStdout();
    // The same texture was fine in slot 0, so the slot number is what gets refused.
    pass->setColorAttachment(1, color.get(), 0);
    EXPECT_TRUE(hasLogLine(GetCapturedStdout(), "ERROR",
                           "KSMTLRenderPass: invalid color attachment slot 1."));

    RenderPassInfo many;
    many.colorAttachments.resize(8);
    auto wide = hold(static_cast<KSMTLRenderPass*>(device->createRenderPass(many)));
    CaptureStdout();
    // Slots run from 0 to 7, so 8 is the first outside. The size list must not grow from the
    // refused call.
    wide->setColorAttachment(8, color.get(), 0);
    EXPECT_TRUE(hasLogLine(GetCapturedStdout(), "ERROR",
                           "KSMTLRenderPass: invalid color attachment slot 8."));
    EXPECT_EQ(wide->getRenderTargetSizes().size(), 8U);

    auto depth = makeTexture(textureInfo(Format::DEPTH_STENCIL, 12, 6));
    auto depthOnly = hold(static_cast<KSMTLRenderPass*>(device->createRenderPass(info)));
    // With no colour set, the depth texture supplies the render target size. Its format has
    // stencil too, so the same texture goes to the stencil attachment.
    depthOnly->setDepthStencilAttachment(depth.get(), 0);
    EXPECT_EQ(depthOnly->getMTLRenderPassDescriptor()->stencilAttachment.texture,
              depth->getMTLTexture());
    ASSERT_EQ(depthOnly->getRenderTargetSizes().size(), 1U);
    EXPECT_EQ(depthOnly->getRenderTargetSizes()[0].height, 6.0F);
}

TEST_F(MetalResourceTest, FramebufferOnASwapchainDepthIsOnScreen) {
    MetalView view;
    SwapchainInfo swapchainInfo;
    swapchainInfo.windowHandle = &view;
    swapchainInfo.width = 64;
    swapchainInfo.height = 32;
    Swapchain* swapchain = device->createSwapchain(swapchainInfo);
    RenderPassInfo passInfo;
    passInfo.colorAttachments.resize(1);
    passInfo.depthStencilAttachment.format = Format::DEPTH_STENCIL;
    auto pass = hold(device->createRenderPass(passInfo));
    auto color = makeTexture(textureInfo(Format::RGBA8, 64, 32));
    FramebufferInfo info;
    info.renderPass = pass.get();
    info.colorTextures = {color.get()};
    // The colour is an ordinary texture, so the depth texture is the one link between this
    // framebuffer and the swapchain.
    info.depthStencilTexture = swapchain->getDepthStencilTexture();
    auto framebuffer = hold(static_cast<KSMTLFramebuffer*>(device->createFramebuffer(info)));
    EXPECT_FALSE(framebuffer->isOffscreen());
    EXPECT_EQ(framebuffer->swapchain(), swapchain);
    // The rest of the info is unchanged, so losing the swapchain's depth is what makes the second
    // framebuffer offscreen.
    info.depthStencilTexture = nullptr;
    auto offscreen = hold(static_cast<KSMTLFramebuffer*>(device->createFramebuffer(info)));
    EXPECT_TRUE(offscreen->isOffscreen());
    // Dropped before the swapchain, because the framebuffer refers to it.
    framebuffer.reset();
    // The swapchain was not wrapped by hold(), so it is destroyed and deleted by hand.
    swapchain->destroy();
    delete swapchain;
}

TEST_F(MetalResourceTest, DynamicBindingsAndTheirOffsetIndices) {
    DescriptorSetLayoutInfo layoutInfo;
    // The third value is the array count: binding 2 has three elements, each with a dynamic offset
    // of its own.
    layoutInfo.bindings = {
        {0, DescriptorType::UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}},
        {2, DescriptorType::DYNAMIC_UNIFORM_BUFFER, 3, ShaderStageFlagBit::VERTEX, {}},
        {5, DescriptorType::DYNAMIC_STORAGE_BUFFER, 1, ShaderStageFlagBit::FRAGMENT, {}},
    };
    auto layout =
        hold(static_cast<KSMTLDescriptorSetLayout*>(device->createDescriptorSetLayout(layoutInfo)));
    // One entry per dynamic offset, naming its binding: three for binding 2 and one for binding 5.
    // The plain uniform buffer at 0 has none.
    EXPECT_EQ(layout->gpuDescriptorSetLayout()->dynamicBindings,
              (std::vector<uint32_t>{2, 2, 2, 5}));

    DescriptorSetLayoutInfo reversed;
    // Declared out of binding order on purpose, to show which order the offsets follow.
    reversed.bindings = {
        {3, DescriptorType::DYNAMIC_UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}},
        {1, DescriptorType::DYNAMIC_UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}},
        {2, DescriptorType::UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}},
    };
    auto second = hold(device->createDescriptorSetLayout(reversed));
    PipelineLayoutInfo pipelineInfo;
    pipelineInfo.setLayouts = {layout.get(), second.get()};
    auto pipelineLayout =
        hold(static_cast<KSMTLPipelineLayout*>(device->createPipelineLayout(pipelineInfo)));
    const auto& indices = pipelineLayout->gpuPipelineLayout()->dynamicOffsetIndices;
    ASSERT_EQ(indices.size(), 2U);
    // Indexed by binding, with -1 where there is no dynamic offset. Binding 2 takes offsets 0 to 2
    // and stores the first, so binding 5 starts at 3.
    EXPECT_EQ(indices[0], (std::vector<int32_t>{-1, -1, 0, -1, -1, 3}));
    // Offsets follow the order of declaration and start again at 0 in each set: binding 3 came
    // first and has 0, binding 1 has 1.
    EXPECT_EQ(indices[1], (std::vector<int32_t>{-1, 1, -1, 0}));
}

TEST_F(MetalResourceTest, DescriptorSetsFillTheGapsWithDefaults) {
    DescriptorSetLayoutInfo layoutInfo;
    layoutInfo.bindings = {
        {0, DescriptorType::UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}},
        {1, DescriptorType::SAMPLER_TEXTURE, 1, ShaderStageFlagBit::FRAGMENT, {}},
        {2, DescriptorType::SAMPLER_TEXTURE, 1, ShaderStageFlagBit::FRAGMENT, {}},
    };
    auto layout = hold(device->createDescriptorSetLayout(layoutInfo));
    auto set = hold(static_cast<KSMTLDescriptorSet*>(device->createDescriptorSet({layout.get()})));
    auto buffer = makeBuffer(BufferUsageBit::UNIFORM, MemoryUsageBit::HOST, 64);
    auto texture = makeTexture(textureInfo(Format::RGBA8, 4, 4));
    Sampler* sampler = device->getSampler(SamplerInfo());
    set->bindBuffer(0, buffer.get(), 0);
    // Binding 1 gets a texture without a sampler and binding 2 a sampler without a texture, so
    // each leaves one half to be filled in.
    set->bindTexture(1, texture.get(), 0);
    set->bindSampler(2, sampler, 0);
    // The bind calls reach the GPU record through update(), so it is read after this.
    set->update();
    // A reference, so the later updates are visible through it without fetching the record again.
    const auto& descriptors = set->gpuDescriptorSet()->gpuDescriptors;
    ASSERT_EQ(descriptors.size(), 3U);
    EXPECT_EQ(descriptors[0].buffer, buffer.get());
    EXPECT_EQ(descriptors[1].texture, texture.get());
    // The unset half gets the shared default, which leaves the shader with something bound.
    EXPECT_EQ(descriptors[1].sampler, KSMTLSampler::getDefaultSampler());
    EXPECT_EQ(descriptors[2].texture, KSMTLTexture::getDefaultTexture());
    EXPECT_EQ(descriptors[2].sampler, sampler);

    set->bindBuffer(0, nullptr, 0); // an empty slot keeps what the record holds
    set->update();
    EXPECT_EQ(descriptors[0].buffer, buffer.get());
    auto other = makeBuffer(BufferUsageBit::UNIFORM, MemoryUsageBit::HOST, 64);
    set->bindBuffer(0, other.get(), 0);
    // Writes the newly bound buffer into the record, replacing the one that the null bind had left
    // there.
    set->forceUpdate();
    EXPECT_EQ(descriptors[0].buffer, other.get());
}

TEST_F(MetalResourceTest, QueryPoolsOwnEightBytesPerQuery) {
    QueryPoolInfo info;
    info.maxQueryObjects = 64;
    auto* pool = static_cast<KSMTLQueryPool*>(device->createQueryPool(info));
    // 64 queries at 8 bytes each make 512; Metal writes a visibility result as a 64-bit value.
    EXPECT_EQ(pool->gpuQueryPool()->visibilityResultBuffer->length(), 512U);
    // Not wrapped by hold(), so the pool's buffer is freed by destroy() and the object by delete,
    // in that order.
    pool->destroy();
    delete pool;
}

} // namespace
} // namespace ks::gfx::test
