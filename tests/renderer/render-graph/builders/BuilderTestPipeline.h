/*
 * Gives each test a native pipeline already in setup, so a test can build through it at once and
 * then inspect the resulting render graph. SetUp starts the device, fills the library's layout
 * graph while keeping the vertex ids, then hands the library to the pipeline and begins setup. The
 * vertex helpers read the live render graph through graph(). TearDown releases the pipeline first,
 * then the render core, then the device.
 */
#pragma once

// A native pipeline on a recording device, its library's layout graph holding the stages
// "forward" (phases "default" and "shadow") and "post" (phase "default"), and the descriptor
// "mainTexture". Scripts' builders are made through it as the pipeline makes them.

#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"

#include "tests/support/CountingMemoryResource.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace ks::render::test {

class BuilderTestPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        // A failed ASSERT leaves SetUp here and gtest skips the test body but still runs TearDown,
        // where pipe is then null and its reset does nothing.
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        auto& g = library.layoutGraph;
        forward = g.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
        forwardDefault = g.addPhase(str("default"), 0, {}, LayoutPhase{}, forward);
        forwardShadow = g.addPhase(str("shadow"), 0, {}, LayoutPhase{}, forward);
        post = g.addStage(str("post"), 0, {}, LayoutStage{}, kNullVertex);
        // Second phase called "default", under another parent: the name alone does not identify a
        // phase, so tests compare with forwardDefault or postDefault.
        postDefault = g.addPhase(str("default"), 0, {}, LayoutPhase{}, post);
        g.descriptorIds.emplace(str("mainTexture"), 7);
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useProgramLibrary(&library);
        pipe->beginSetup();
    }
    void TearDown() override {
        pipe.reset();
        renderCore.destroy(); // what it keeps for the device goes first
        device.destroy();
    }

    static ksstd::pmr::string str(std::string_view s) {
        return ksstd::pmr::string(s.data(), s.size());
    }
    RenderGraph& graph() { return pipe->renderGraph(); }
    std::string nameOf(uint32_t v) {
        const auto& name = graph().names.at(v);
        return {name.data(), name.size()};
    }
    std::string layoutNameOf(uint32_t v) {
        const auto& name = graph().layoutNames.at(v);
        return {name.data(), name.size()};
    }
    // Gives the first parent only; kNullVertex stands for a vertex with no parents, such as a
    // root.
    uint32_t parentOf(uint32_t v) {
        const auto& parents = graph().objects.at(v).parents;
        return parents.empty() ? kNullVertex : parents.front();
    }
    template <class Kind>
    bool isKind(uint32_t v) {
        return graph().vertices.at(v).tag == RenderGraph::Kinds::tagOf<Kind>();
    }
    std::vector<std::string> logOf(const std::function<void()>& action) {
        return kstest::captureLogLines(action);
    }

    gfx::test::RecordingDevice device;
    ks::RenderCore renderCore{&device};
    NativeProgramLibrary library;
    kstest::CountingMemoryResource resource;
    // Holds raw pointers to resource and library, so both are declared before it and outlive it.
    std::unique_ptr<NativePipeline> pipe;
    uint32_t forward{kNullVertex};
    uint32_t forwardDefault{kNullVertex};
    uint32_t forwardShadow{kNullVertex};
    uint32_t post{kNullVertex};
    uint32_t postDefault{kNullVertex};
};

} // namespace ks::render::test
