/*
 * Checks that the system Metal device is one shared object and that a Metal layer hands back what
 * was set on it.
 */
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLPixelFormat.h"
#include "platform-shims/quartzcore/Layer.h"

#include <gtest/gtest.h>

namespace {

TEST(MTLDevice, SystemDefaultDeviceIsOneObject) {
    const auto device = mtl::CreateSystemDefaultDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device, mtl::CreateSystemDefaultDevice());
    EXPECT_FALSE(device->name().empty());
}

TEST(CAMetalLayer, KeepsFormatDeviceAndDrawableSize) {
    // 80 is the value Metal itself gives this format, so code passing raw numbers agrees.
    EXPECT_EQ(static_cast<uint32_t>(mtl::PixelFormat::BGRA8Unorm), 80U);
    ca::MetalLayer layer;
    layer.setPixelFormat(mtl::PixelFormat::BGRA8Unorm);
    layer.setDevice(mtl::CreateSystemDefaultDevice());
    layer.setDrawableSize(CGSizeMake(1170, 2532));
    // Set after the drawable size on purpose: 1170 by 2532 must stay as given and not be
    // multiplied by 3.
    layer.setContentsScale(3);
    EXPECT_EQ(layer.pixelFormat(), mtl::PixelFormat::BGRA8Unorm);
    EXPECT_EQ(layer.device(), mtl::CreateSystemDefaultDevice());
    EXPECT_EQ(layer.drawableSize().width, 1170);
    EXPECT_EQ(layer.drawableSize().height, 2532);
    EXPECT_EQ(layer.contentsScale(), 3);
}

} // namespace
