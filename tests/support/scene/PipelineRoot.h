#pragma once

// A render root over a classic pipeline that counts the global state changes reported to it:
// what scene settings and lights write their macros into and read the HDR flag from.

#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/KSObject.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace kstest {

class StateCountingPipeline final : public TestPipeline {
public:
    void onGlobalPipelineStateChanged() override { ++stateChanges; }
    int stateChanges{0};
};

class PipelineRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo()));
        renderCore = std::make_unique<ks::RenderCore>(&device);
        root = std::make_unique<ks::Root>(&device);
        mainSystemWindow(); // the pipeline activates on the main window's swapchain
        root->_initialize();
        classic = new StateCountingPipeline();
        ASSERT_TRUE(root->setRenderPipeline(classic));
        classic->stateChanges = 0; // setting the pipeline reports one change itself
    }
    void TearDown() override {
        root.reset();
        // Objects destroyed during the test (and by the root's own tear-down) wait in the
        // destroy queue for a frame that never comes here: finish them while the device lives.
        ks::KSObject::deferredDestroy();
        renderCore.reset();
        device.destroy();
    }

    ks::render::PipelineRuntime& pipeline() { return *root->getPipeline(); }
    ks::pipeline::PipelineSceneData& sceneData() { return *pipeline().getPipelineSceneData(); }
    ks::MacroRecord& macros() { return pipeline().getMacros(); }
    // The macro's value, or none when the record does not hold the name.
    std::optional<ks::MacroValue> macro(const std::string& name) {
        const auto it = macros().find(name);
        if (it == macros().end()) return std::nullopt;
        return it->second;
    }
    int stateChanges() const { return classic->stateChanges; }

    ks::gfx::test::RecordingDevice device;
    std::unique_ptr<ks::RenderCore> renderCore;
    std::unique_ptr<ks::Root> root;
    StateCountingPipeline* classic{nullptr}; // held by the root
};

} // namespace kstest
