#pragma once

#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/quartzcore/Layer.h"
#include "platform-shims/uikit/UIView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ks::gfx::test {

// True when the captured output holds a whole log line of that level and text.
inline bool hasLogLine(const std::string& output, const char* level, const std::string& text) {
    return output.find(std::string("[") + level + "]: " + text + "\n") != std::string::npos;
}

// A view whose layer is a Metal layer, as the game's view is.
class MetalView final : public ui::View {
public:
    explicit MetalView(CGFloat width = 64, CGFloat height = 32)
        : ui::View(CGRectMake(0, 0, width, height)) {
        setContentScaleFactor(1);
        metalLayer()->setContentsScale(1);
        metalLayer()->setFrame(CGRectMake(0, 0, width, height));
    }
    ca::MetalLayer* metalLayer() { return static_cast<ca::MetalLayer*>(layer()); }

protected:
    std::shared_ptr<ca::Layer> makeLayer() const override {
        return std::make_shared<ca::MetalLayer>();
    }
};

// An initialised Metal device over the layer's default GPU for one test; the GPU's answers are
// put back afterwards, and the call log is on and empty.
class MetalDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mtl::shim::resetSystemDevice();
        configureGPU(*mtl::CreateSystemDefaultDevice());
        device = new KSMTLDevice();
        DeviceInfo info;
        info.bindingMappingInfo.setIndices = {0, 1, 2, 3};
        ASSERT_TRUE(device->initialize(info));
        mtl::shim::CallLog::setEnabled(true);
        mtl::shim::CallLog::clear();
    }
    void TearDown() override {
        if (device != nullptr) {
            device->destroy();
            delete device;
        }
        mtl::shim::CallLog::setEnabled(false);
        mtl::shim::CallLog::clear();
        mtl::shim::resetSystemDevice();
    }
    // Tests change the GPU's answers here, before the device starts.
    virtual void configureGPU(mtl::Device& /*gpu*/) {}

    // Submits the default command buffer and presents: one whole frame.
    void frame() {
        device->frameSync();
        device->acquire(nullptr, 0);
        CommandBuffer* cmdBuff = device->getCommandBuffer();
        cmdBuff->begin(nullptr, 0, nullptr);
        cmdBuff->end();
        device->getQueue()->submit(&cmdBuff, 1);
        device->present();
    }

    KSMTLDevice* device{nullptr};
};

} // namespace ks::gfx::test
