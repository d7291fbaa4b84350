/*
 * Checks how texel uploads are repacked on their way to the backend: rows, slices and layers that
 * may lie apart in the caller's memory must arrive tightly packed, one byte array per layer.
 * Sources are mostly ramps of known bytes, and rows() cuts the expected bytes out of the same
 * source. After sync() a test reads lastUpload, kept by the backend for device uploads and by the
 * command buffer's actor for recorded ones. Other tests cover the memory a packed upload travels
 * in, and the refusal of regions that are too large or read past a source.
 */
#include "AgentTestSupport.h"
#include "kestrel/gfx/proxy/CommandBufferAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Values wrap at 256, so ramp(4, 254) is 254, 255, 0, 1 and a long ramp repeats every 256 bytes.
std::vector<uint8_t> ramp(size_t size, uint8_t start) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// The bytes [offset, offset + length) of `source`, for each of the given row offsets.
std::vector<uint8_t> rows(const std::vector<uint8_t>& source, std::initializer_list<size_t> starts,
                          size_t length) {
    // Starts and length count bytes and are not checked against the source: each start + length
    // must stay within it. With starts {0, 3} and length 2 the result is bytes 0, 1, 3 and 4.
    std::vector<uint8_t> out;
    for (size_t start : starts) {
        out.insert(out.end(), source.begin() + start, source.begin() + start + length);
    }
    return out;
}

class BufferTextureCopyTest : public AgentTest {
protected:
    Texture* makeTexture(Format format, uint32_t width, uint32_t height, uint32_t layers = 1,
                         uint32_t depth = 1) {
        TextureInfo info;
        // More than one layer wins over depth, so a volume needs layers left at 1.
        info.type = layers > 1 ? TextureType::TEX2D_ARRAY
                               : (depth > 1 ? TextureType::TEX3D : TextureType::TEX2D);
        info.format = format;
        info.width = width;
        info.height = height;
        info.layerCount = layers;
        info.depth = depth;
        Texture* texture = device->createTexture(info);
        texture->addRef();
        return texture;
    }
};

TEST_F(BufferTextureCopyTest, PacksRowsOfA2DRegionTightly) {
    Texture* texture = makeTexture(Format::RGBA8, 8, 8);
    const std::vector<uint8_t> source = ramp(256, 0);
    const uint8_t* buffers[] = {source.data()};
    BufferTextureCopy region;
    // The offset counts bytes while the stride counts texels: a source row is 6 * 4 = 24 bytes, of
    // which 3 * 4 = 12 are wanted, so the two rows start at bytes 4 and 28.
    region.buffOffset = 4;
    region.buffStride = 6;    // texels per source row
    region.buffTexHeight = 5; // larger than the extent: only the extent's rows are packed
    region.texExtent = {3, 2, 1};
    device->copyBuffersToTexture(buffers, texture, &region, 1);
    sync();
    const UploadRecord& upload = backend->lastUpload;
    ASSERT_EQ(upload.layers.size(), 1U);
    EXPECT_EQ(upload.layers[0], rows(source, {4, 4 + 24}, 12));
    ASSERT_EQ(upload.regions.size(), 1U);
    // The region is rewritten to describe the packed copy: no offset, and 0 for stride and height,
    // meaning rows and slices follow each other directly.
    EXPECT_EQ(upload.regions[0].buffOffset, 0U);
    EXPECT_EQ(upload.regions[0].buffStride, 0U);
    EXPECT_EQ(upload.regions[0].buffTexHeight, 0U);
    EXPECT_EQ(upload.regions[0].texExtent.width, 3U);
    texture->release();
}

TEST_F(BufferTextureCopyTest, PacksEachLayerFromItsOwnSourceAndEachSlice) {
    Texture* array = makeTexture(Format::R8, 2, 2, 2);
    const std::vector<uint8_t> first = ramp(16, 0);
    // Starts at 100, so a layer packed from the wrong source is noticed: layer 0 gets 0, 1, 3, 4
    // and layer 1 gets 100, 101, 103, 104.
    const std::vector<uint8_t> second = ramp(16, 100);
    const uint8_t* buffers[] = {first.data(), second.data()};
    BufferTextureCopy region;
    region.buffStride = 3;
    region.texExtent = {2, 2, 1};
    region.texSubres.layerCount = 2;
    device->copyBuffersToTexture(buffers, array, &region, 1);
    sync();
    ASSERT_EQ(backend->lastUpload.layers.size(), 2U);
    EXPECT_EQ(backend->lastUpload.layers[0], rows(first, {0, 3}, 2));
    EXPECT_EQ(backend->lastUpload.layers[1], rows(second, {0, 3}, 2));
    array->release();

    Texture* volume = makeTexture(Format::R8, 2, 2, 1, 2);
    // Clears the stride of 3 and the two layers left from the array upload.
    region = BufferTextureCopy();
    region.buffTexHeight = 3; // slices are three rows apart in the source
    region.texExtent = {2, 2, 2};
    device->copyBuffersToTexture(buffers, volume, &region, 1);
    sync();
    ASSERT_EQ(backend->lastUpload.layers.size(), 1U);
    // One layer holds both slices. Rows are tight at 2 bytes, so the second slice starts at 3 * 2
    // = 6 and its rows lie at 6 and 8.
    EXPECT_EQ(backend->lastUpload.layers[0], rows(first, {0, 2, 6, 8}, 2));
    volume->release();
}

TEST_F(BufferTextureCopyTest, CompressedRowsStepByTheBlockHeight) {
    Texture* texture = makeTexture(Format::BC1, 8, 8);
    const std::vector<uint8_t> source = ramp(128, 0);
    const uint8_t* buffers[] = {source.data()};
    BufferTextureCopy region;
    region.buffStride = 12; // three 4x4 blocks of 8 bytes: a 24-byte row of blocks
    region.texExtent = {8, 8, 1};
    device->copyBuffersToTexture(buffers, texture, &region, 1);
    sync();
    ASSERT_EQ(backend->lastUpload.layers.size(), 1U);
    // An 8x8 extent is 2 by 2 blocks: two rows of 16 bytes, at 0 and 24. Stepping by texel rows
    // would read eight.
    EXPECT_EQ(backend->lastUpload.layers[0], rows(source, {0, 24}, 16));
    texture->release();
}

TEST_F(BufferTextureCopyTest, EmptyRegionsPassNullLayers) {
    Texture* texture = makeTexture(Format::RGBA8, 4, 4, 2);
    BufferTextureCopy regions[2];
    regions[0].texExtent = {4, 0, 1};
    regions[0].texSubres.layerCount = 2;
    regions[1].texExtent = {4, 4, 0};
    const uint8_t* buffers[] = {nullptr, nullptr, nullptr}; // never read
    device->copyBuffersToTexture(buffers, texture, regions, 2);
    sync();
    // Two layers of the region without height and one of the region without depth make the three
    // entries.
    EXPECT_EQ(backend->lastUpload.nullLayers, (std::vector<bool>{true, true, true}));
    texture->release();
}

// Upload blocks are reused once the render thread is done with them: uploads in flight together
// never share one, and a reused block carries only its new upload's bytes. The large texture
// takes the one-run copy of tight rows (at an offset), the small one the row-by-row repack.
TEST_F(BufferTextureCopyTest, ReusedUploadBlocksCarryOnlyTheirOwnUpload) {
    Texture* large = makeTexture(Format::RGBA8, 256, 256);
    Texture* small = makeTexture(Format::RGBA8, 4, 4);
    const size_t largeBytes = size_t{256} * 256 * 4;
    std::vector<uint8_t> readLarge(largeBytes);
    std::vector<uint8_t> readSmall(64);
    for (uint8_t round = 0; round < 3; ++round) {
        // Eight bytes more than the image, for the region's offset. The start value moves by 7 a
        // round, so bytes left in a block from an earlier round differ at every position.
        const std::vector<uint8_t> largeSource = ramp(largeBytes + 8, uint8_t(round * 7));
        const std::vector<uint8_t> smallSource = ramp(128, uint8_t(200 + round));
        const uint8_t* largeBuffers[] = {largeSource.data()};
        const uint8_t* smallBuffers[] = {smallSource.data()};
        BufferTextureCopy largeRegion;
        largeRegion.buffOffset = 8;
        largeRegion.texExtent = {256, 256, 1};
        BufferTextureCopy smallRegion;
        smallRegion.buffStride = 8; // rows of 16 bytes, 32 apart
        smallRegion.texExtent = {4, 4, 1};
        // Both in flight at once; the later rounds find the blocks of the earlier ones pooled.
        device->copyBuffersToTexture(largeBuffers, large, &largeRegion, 1);
        device->copyBuffersToTexture(smallBuffers, small, &smallRegion, 1);
        sync();

        uint8_t* largeOut[] = {readLarge.data()};
        uint8_t* smallOut[] = {readSmall.data()};
        BufferTextureCopy whole;
        whole.texExtent = {256, 256, 1};
        // The result is compared without a sync(), so this call must have filled the buffer before
        // it returns.
        device->copyTextureToBuffers(large, largeOut, &whole, 1);
        whole.texExtent = {4, 4, 1};
        device->copyTextureToBuffers(small, smallOut, &whole, 1);
        EXPECT_TRUE(std::equal(readLarge.begin(), readLarge.end(), largeSource.begin() + 8))
            << "round " << int(round);
        EXPECT_EQ(readSmall, rows(smallSource, {0, 32, 64, 96}, 16)) << "round " << int(round);
    }
    large->release();
    small->release();
}

// A backend with staging memory gets the texels packed straight into it, the caller's bytes
// free to go at once; staging too small for the upload, or none, falls back to a pooled block.
// Either way the staging is let go of once the copy has run.
TEST_F(BufferTextureCopyTest, PacksIntoTheBackendsStagingWhereItHasSome) {
    // Packed, each layer is two rows of 16 bytes, 64 bytes for both. A staging limit of 64 would
    // hold the texels but nothing beside them, so it must fall back.
    Texture* texture = makeTexture(Format::RGBA8, 4, 2, 2);
    const std::vector<uint8_t> first = ramp(64, 0);
    const std::vector<uint8_t> second = ramp(64, 100);
    const struct {
        size_t stagingLimit;
        const char* call;
    } cases[] = {
        {size_t{1} << 20, "Device.copyStagedBuffersToTexture"},
        {64, "Device.copyBuffersToTexture"}, // less than regions, pointers and texels
        {0, "Device.copyBuffersToTexture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call + std::string(" with staging up to ") + std::to_string(c.stagingLimit));
        backend->stagingLimit = c.stagingLimit;
        sync();
        CallLog::clear();
        {
            // Copies whose life ends with this block, so bytes not taken during the call would be
            // gone when the copy runs.
            std::vector<uint8_t> a = first;
            std::vector<uint8_t> b = second;
            const uint8_t* buffers[] = {a.data(), b.data()};
            BufferTextureCopy region;
            region.buffStride = 8; // rows of 16 bytes, 32 apart
            region.texExtent = {4, 2, 1};
            region.texSubres.layerCount = 2;
            device->copyBuffersToTexture(buffers, texture, &region, 1);
        } // the sources are gone before the render thread runs the copy
        sync();
        EXPECT_EQ(CallLog::names(), (std::vector<std::string>{c.call}));
        const UploadRecord& upload = backend->lastUpload;
        ASSERT_EQ(upload.layers.size(), 2U);
        EXPECT_EQ(upload.layers[0], rows(first, {0, 32}, 16));
        EXPECT_EQ(upload.layers[1], rows(second, {0, 32}, 16));
        EXPECT_EQ(upload.regions[0].buffStride, 0U);
        if (c.stagingLimit > 64) {
            EXPECT_TRUE(backend->stagedInside);
        }
        // Counts staging still held; a value above 0 would mean that some was not handed back
        // after its copy.
        EXPECT_EQ(backend->stagingLive.load(), 0);
    }
    texture->release();
}

// A large upload goes into the backend's staging with streaming stores and into a pooled block
// with plain ones: either way every byte arrives, from a source at any offset, with rows that end
// off a 16-byte unit as well as tight ones.
TEST_F(BufferTextureCopyTest, LargeUploadsArriveWholeIntoStagingAndPooledBlocks) {
    Texture* texture = makeTexture(Format::RGBA8, 512, 256);
    const size_t imageBytes = size_t{512} * 256 * 4;
    const struct {
        size_t stagingLimit;
        uint32_t offset;
        uint32_t width; // texels of the region's rows; 511 leaves a 12-byte tail per row
    } cases[] = {
        {size_t{4} << 20, 0, 512},
        {size_t{4} << 20, 3, 512},
        {size_t{4} << 20, 5, 511},
        {0, 0, 512},
        {0, 3, 512},
        {0, 5, 511},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("staging up to " + std::to_string(c.stagingLimit) + ", offset " +
                     std::to_string(c.offset) + ", width " + std::to_string(c.width));
        backend->stagingLimit = c.stagingLimit;
        sync();
        CallLog::clear();
        const std::vector<uint8_t> source = ramp(imageBytes + c.offset, uint8_t(c.offset * 11));
        const uint8_t* buffers[] = {source.data()};
        BufferTextureCopy region;
        region.buffOffset = c.offset;
        // Source rows stay 2048 bytes apart at either width. At 511 texels, 2044 bytes are packed
        // (127 units of 16 and 12 more) and the last 4 are skipped.
        region.buffStride = 512;
        region.texExtent = {c.width, 256, 1};
        device->copyBuffersToTexture(buffers, texture, &region, 1);
        sync();
        const UploadRecord& upload = backend->lastUpload;
        ASSERT_EQ(upload.layers.size(), 1U);
        const size_t rowBytes = size_t{c.width} * 4;
        ASSERT_EQ(upload.layers[0].size(), rowBytes * 256);
        // One flag for the image keeps a broken upload from reporting up to 256 failed rows; the
        // loop stops at the first mismatch.
        bool same = true;
        for (size_t y = 0; y < 256 && same; ++y) {
            same = std::equal(upload.layers[0].begin() + y * rowBytes,
                              upload.layers[0].begin() + (y + 1) * rowBytes,
                              source.begin() + c.offset + y * 2048);
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(CallLog::names(),
                  (std::vector<std::string>{c.stagingLimit > 0 ? "Device.copyStagedBuffersToTexture"
                                                               : "Device.copyBuffersToTexture"}));
        if (c.stagingLimit > 0) {
            EXPECT_TRUE(backend->stagedInside);
        }
        EXPECT_EQ(backend->stagingLive.load(), 0);
    }
    texture->release();
}

TEST_F(BufferTextureCopyTest, CommandBufferUsesTheSamePacking) {
    Texture* texture = makeTexture(Format::R8, 2, 2);
    const std::vector<uint8_t> source = ramp(8, 1);
    const uint8_t* buffers[] = {source.data()};
    BufferTextureCopy region;
    region.buffStride = 4;
    region.texExtent = {2, 2, 1};
    CommandBuffer* cmdBuff = device->getCommandBuffer();
    MessageNames names;
    cmdBuff->copyBuffersToTexture(buffers, texture, &region, 1);
    device->flushCommands(&cmdBuff, 1);
    sync();
    // Just the last name matters here, as the flush posts a message ahead of it.
    EXPECT_EQ(names.take().back(), "DeviceCopyBuffersToTexture");
    // A recorded upload ends up at the command buffer's actor, not in backend->lastUpload.
    auto* actor =
        static_cast<RecordingCommandBuffer*>(static_cast<CommandBufferAgent*>(cmdBuff)->getActor());
    ASSERT_EQ(actor->lastUpload.layers.size(), 1U);
    EXPECT_EQ(actor->lastUpload.layers[0], rows(source, {0, 4}, 2));
    texture->release();
}

// With source sizes known (scripts), every read is bounded by its buffer.
TEST_F(BufferTextureCopyTest, CheckedFormRefusesReadsPastASource) {
    Texture* texture = makeTexture(Format::RGBA8, 4, 4, 2);
    // A 4x4 RGBA8 layer reads 64 bytes, exactly this size, so any offset at all goes past the end.
    const std::vector<uint8_t> source(64);
    const uint8_t* buffers[] = {source.data(), source.data()};
    BufferTextureCopy region;
    region.texExtent = {4, 4, 1};
    struct Case {
        uint32_t offset;
        uint32_t layers;
        uint32_t sizes[2];
        uint32_t bufferCount;
        bool accepted;
        std::string line;
    };
    // Offset 4 gives 4 + 64 = 68 bytes, more than 64. In the third row layer 1 reads from the
    // second source, hence buffer 1 in the message. In the last the layers outnumber the sources.
    const Case cases[] = {
        {0, 1, {64, 64}, 1, true, ""},
        {4,
         1,
         {64, 64},
         1,
         false,
         "copyBuffersToTexture refused: region 0 reads 68 bytes from source buffer 0 of 64 "
         "bytes"},
        {0,
         2,
         {64, 63},
         2,
         false,
         "copyBuffersToTexture refused: region 0 reads 64 bytes from source buffer 1 of 63 "
         "bytes"},
        {0, 2, {64, 64}, 1, false, "copyBuffersToTexture refused: 2 layers but 1 source buffers"},
    };
    sync(); // the texture's own initialisation
    MessageNames names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        region.buffOffset = c.offset;
        region.texSubres.layerCount = c.layers;
        CaptureStdout();
        const bool accepted =
            device->copyBuffersToTexture(buffers, c.sizes, c.bufferCount, texture, &region, 1);
        const std::string output = GetCapturedStdout();
        EXPECT_EQ(accepted, c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(hasAgentLogLine(output, "ERROR", c.line)) << output;
        }
        sync();
        // An accepted upload queues one message, a refused one none.
        EXPECT_EQ(names.take().size(), c.accepted ? 1U : 0U);
    }
    texture->release();
}

TEST_F(BufferTextureCopyTest, HugeRegionsAreRefused) {
    Texture* texture = makeTexture(Format::RGBA32F, 4, 4);
    BufferTextureCopy region;
    // 65536 is still a permitted edge, so this one fails on bytes: 65536 * 65536 * 16 =
    // 68719476736, above the limit of 1073741824.
    region.texExtent = {65536, 65536, 1}; // 64 GiB: far past any upload
    // With a null source, the refusal must come before any texel is read.
    const uint8_t* buffers[] = {nullptr};
    CaptureStdout();
    device->copyBuffersToTexture(buffers, texture, &region, 1);
    // 70000 * 16 bytes is just over 1 MB, far below the byte limit, so here the edge length is
    // what fails.
    region.texExtent = {70000, 1, 1};
    device->copyBuffersToTexture(buffers, texture, &region, 1);
    const std::string output = GetCapturedStdout();
    EXPECT_TRUE(hasAgentLogLine(output, "ERROR",
                                "copyBuffersToTexture refused: more than 1073741824 bytes in one "
                                "upload"))
        << output;
    EXPECT_TRUE(hasAgentLogLine(output, "ERROR",
                                "copyBuffersToTexture refused: region 0 is larger than 65536 "
                                "texels"))
        << output;
    texture->release();
}

} // namespace
} // namespace ks::gfx::test
