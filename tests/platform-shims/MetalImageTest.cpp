/*
 * Exercises the image conversion, scaling and pixel buffer parts of the platform shims on tiny
 * images whose results can be worked out by hand. The GPU tests fill source textures from byte
 * vectors, encode onto one command buffer, commit it, wait, and then read the target's bytes;
 * reading before the wait would race the work. The pixel buffer test instead follows
 * reference-counted objects from creation to release and compares the live count at both ends.
 */
#include "platform-shims/corevideo/CoreVideo.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"
#include "platform-shims/metalperformanceshaders/MPSImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::shared_ptr<mtl::Texture> image(mtl::Device& gpu, mtl::PixelFormat format, uint64_t width,
                                    uint64_t height, const std::vector<uint8_t>& bytes = {}) {
    auto texture = gpu.newTextureWithDescriptor(
        mtl::TextureDescriptor::texture2DDescriptor(format, width, height, false));
    // With no bytes given the texture is left as created, which is how the tests make their
    // targets.
    if (!bytes.empty()) {
        const uint64_t pixel = mtl::pixelFormatLayout(format).bytesPerBlock;
        // The stride is a packed row: four RGBA8 pixels give 16 bytes.
        texture->replaceRegion(mtl::RegionMake2D(0, 0, width, height), 0, bytes.data(),
                               width * pixel);
    }
    return texture;
}

TEST(MPSImage, ConvertsBetweenPixelFormats) {
    auto gpu = mtl::CreateSystemDefaultDevice();
    auto queue = gpu->newCommandQueue();
    auto rgba = image(*gpu, mtl::PixelFormat::RGBA8Unorm, 1, 1, {255, 128, 0, 255});
    auto bgra = image(*gpu, mtl::PixelFormat::BGRA8Unorm, 1, 1);
    auto wide = image(*gpu, mtl::PixelFormat::RGBA32Float, 1, 1);
    auto commandBuffer = queue->commandBuffer();
    mps::ImageConversion conversion(gpu, mps::AlphaType::NonPremultiplied,
                                    mps::AlphaType::NonPremultiplied, nullptr, nullptr);
    // Both conversions read the same source, so a difference between the two targets comes from
    // the target format alone.
    conversion.encodeToCommandBuffer(commandBuffer, rgba, bgra);
    conversion.encodeToCommandBuffer(commandBuffer, rgba, wide);
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    EXPECT_EQ(bgra->imageBytes(0, 0), (std::vector<uint8_t>{0, 128, 255, 255}));
    const std::vector<uint8_t> floats = wide->imageBytes(0, 0);
    float green;
    // An RGBA32Float pixel is four 4-byte floats, so green starts at byte 4. It is copied out
    // because a byte vector is not to be read through a float pointer.
    std::memcpy(&green, floats.data() + 4, 4);
    EXPECT_NEAR(green, 128.0F / 255.0F, 1e-6F);
}

TEST(MPSImage, LanczosScalesUpAndDown) {
    auto gpu = mtl::CreateSystemDefaultDevice();
    auto queue = gpu->newCommandQueue();
    auto flat = image(*gpu, mtl::PixelFormat::RGBA8Unorm, 2, 2, std::vector<uint8_t>(16, 80));
    auto big = image(*gpu, mtl::PixelFormat::RGBA8Unorm, 8, 8);
    std::vector<uint8_t> halves(4 * 4 * 4, 0);
    for (int y = 0; y < 4; ++y) {
        // Sets only the red byte of columns 2 and 3, leaving the left half zero.
        for (int x = 2; x < 4; ++x) halves[(y * 4 + x) * 4] = 255;
    }
    auto split = image(*gpu, mtl::PixelFormat::RGBA8Unorm, 4, 4, halves);
    auto small = image(*gpu, mtl::PixelFormat::RGBA8Unorm, 2, 1);
    auto commandBuffer = queue->commandBuffer();
    mps::ImageLanczosScale scale(gpu);
    scale.encodeToCommandBuffer(commandBuffer, flat, big);
    scale.encodeToCommandBuffer(commandBuffer, split, small);
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    EXPECT_EQ(big->imageBytes(0, 0), std::vector<uint8_t>(8 * 8 * 4, 80)); // flat stays flat
    const std::vector<uint8_t> shrunk = small->imageBytes(0, 0);
    // Bytes 0 and 4 are the red of the left and right pixel. The bounds are loose because a
    // Lanczos kernel also weighs samples from across the edge between the halves.
    EXPECT_LT(shrunk[0], 30);
    EXPECT_GT(shrunk[4], 225);
}

TEST(CoreVideo, TexturesFromPixelBuffersAndTheirRelease) {
    const size_t live = shim::coreVideoLiveObjects();
    CVPixelBufferRef frame = CVPixelBufferCreate(64, 32, 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(CVPixelBufferGetWidth(frame), 64U);
    CVMetalTextureCacheRef cache = nullptr;
    ASSERT_EQ(CVMetalTextureCacheCreate(nullptr, nullptr, mtl::CreateSystemDefaultDevice(), nullptr,
                                        &cache),
              kCVReturnSuccess);
    CVMetalTextureRef texture = nullptr;
    ASSERT_EQ(CVMetalTextureCacheCreateTextureFromImage(
                  nullptr, cache, frame, nullptr, mtl::PixelFormat::R8Unorm, 64, 32, 0, &texture),
              kCVReturnSuccess);
    EXPECT_EQ(CVMetalTextureGetTexture(texture)->width(), 64U);
    CVMetalTextureRef none = nullptr;
    EXPECT_NE(CVMetalTextureCacheCreateTextureFromImage(
                  nullptr, cache, frame, nullptr, mtl::PixelFormat::R8Unorm, 64, 32, 2, &none),
              kCVReturnSuccess); // plane 2 of a two-plane frame
    CVMetalTextureRelease(texture);
    CVMetalTextureCacheRelease(cache);
    CVPixelBufferRelease(frame);
    // Three objects were made and three released; the refused texture must leave nothing behind,
    // or the count stays above its start.
    EXPECT_EQ(shim::coreVideoLiveObjects(), live);
}

} // namespace
