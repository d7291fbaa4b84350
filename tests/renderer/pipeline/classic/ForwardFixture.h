#pragma once

// The phase-queue scene behind a forward pipeline on the render root: the pipeline's command
// buffer is the recording device's, so a test reads what a frame recorded, in order.

#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "tests/renderer/pipeline/classic/PhaseQueueFixture.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kstest {

class ForwardTest : public PhaseQueueTest {
protected:
    void SetUp() override {
        PhaseQueueTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(useForwardPipeline());
        camera->setEnabled(true);
        camera->setClearFlag(7);
    }
    void TearDown() override {
        forward = nullptr;
        PhaseQueueTest::TearDown();
    }

    // A fresh, initialised forward pipeline made active on the root.
    bool useForwardPipeline() {
        forward = new ks::pipeline::ForwardPipeline();
        forward->initialize({});
        bool ok = false;
        capture([&] { ok = root->setRenderPipeline(forward.get()); });
        if (scene) scene->activate(); // the scene takes the new scene data's octree
        return ok;
    }

    ks::gfx::test::RecordingCommandBuffer& recording() const {
        return static_cast<ks::gfx::test::RecordingCommandBuffer&>(*device->getCommandBuffer());
    }
    std::vector<std::string>& commands() const { return recording().commands; }

    // The recorded commands that start with one of the prefixes, in order.
    std::vector<std::string> only(const std::vector<std::string>& prefixes) const {
        std::vector<std::string> result;
        for (const std::string& command : commands()) {
            for (const std::string& prefix : prefixes) {
                if (command.rfind(prefix, 0) == 0) {
                    result.push_back(command);
                    break;
                }
            }
        }
        return result;
    }

    IntrusivePtr<ks::pipeline::ForwardPipeline> forward;
};

} // namespace kstest
