#pragma once

#include "kestrel/assets/ImageAsset.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kstest {

// An initialised recording device, the process-wide one while the test runs.
class RecordingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = new ks::gfx::test::RecordingDevice();
        ASSERT_TRUE(device->initialize(ks::gfx::DeviceInfo()));
    }
    void TearDown() override {
        device->destroy();
        delete device;
    }

    // The bytes a level and layer of the texture received, empty when none.
    static std::vector<uint8_t> levelBytes(ks::gfx::Texture* texture, uint32_t level,
                                           uint32_t layer = 0) {
        auto* recording = dynamic_cast<ks::gfx::test::RecordingTexture*>(texture);
        if (!recording) return {};
        const std::vector<uint8_t>* bytes = recording->levelBytes(level, layer);
        return bytes ? *bytes : std::vector<uint8_t>();
    }

    ks::gfx::test::RecordingDevice* device{nullptr};
};

// An RGBA8 image over caller-owned bytes (kept alive by the test).
inline ks::IntrusivePtr<ks::ImageAsset> rgbaImage(std::vector<uint8_t>& bytes, uint32_t width,
                                                  uint32_t height,
                                                  std::vector<uint32_t> levelSizes = {}) {
    ks::IntrusivePtr<ks::ImageAsset> image(new ks::ImageAsset());
    image->setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    image->setWidth(width);
    image->setHeight(height);
    image->setMipmapLevelDataSize(levelSizes);
    return image;
}

} // namespace kstest
