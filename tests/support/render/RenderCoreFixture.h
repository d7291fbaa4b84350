#pragma once

// A running script engine (pass blocks are script buffers), a recording device whose uniform
// offsets align to 256 with the render core's owner for it, the built-in textures, the classic
// program library with a program "p", and a render root with a classic pipeline: what materials and
// passes need.

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/KSObject.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

class RenderCoreTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device = new ks::gfx::test::RecordingDevice();
        device->configure = [](ks::gfx::test::RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
            d.setFeature(ks::gfx::Feature::INSTANCED_ARRAYS, true);
        };
        ASSERT_TRUE(device->initialize(ks::gfx::DeviceInfo()));
        renderCore = std::make_unique<ks::RenderCore>(device);
        builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        programLib = std::make_unique<ks::ProgramLib>();
        root = std::make_unique<ks::Root>(device);
        mainSystemWindow(); // the pipeline activates on the main window's swapchain
        root->_initialize();
        ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
    }
    void TearDown() override {
        // Scripts let go of what they hold first, as the engine does at shutdown: a material a
        // script kept destroys its passes, which read the program library and the device.
        engine()->cleanup();
        // What conversions handed to the frame's release list goes as at a frame's end.
        ks::PendingReleaseList::releaseAll();
        root.reset();
        // The built-in materials' passes read their programs' descriptions as they go, so the
        // library that owns those goes after them, as in the engine's own tear-down.
        builtins.reset();
        programLib.reset();
        ks::KSObject::deferredDestroy();
        renderCore.reset(); // what it keeps for the device goes before the device
        device->destroy();
        delete device;
        ScriptTest::TearDown();
    }

    // Program "p": block A {tint: float4}, block B {colors: float4 x 2, scale: float}, a 2D
    // sampler "mainTexture"; defines USE_INSTANCING, USE_COLOR, USE_SECOND (booleans).
    static ks::IShaderInfo program(const std::string& name = "p", uint32_t hash = 100) {
        ks::IShaderInfo s;
        s.name = name;
        s.hash = hash;
        s.glsl4 = {"vert", "frag", std::nullopt};
        for (const char* define : {"USE_INSTANCING", "USE_COLOR", "USE_SECOND"}) {
            s.defines.push_back({define, "boolean", {}, {}, {}, {}, {}});
        }
        const auto fragment = ks::gfx::ShaderStageFlagBit::FRAGMENT;
        s.blocks = {{0,
                     "A",
                     {{"tint", ks::gfx::Type::FLOAT4, 1}, {"mainColor", ks::gfx::Type::FLOAT4, 1}},
                     fragment,
                     {}},
                    {1,
                     "B",
                     {{"colors", ks::gfx::Type::FLOAT4, 2}, {"scale", ks::gfx::Type::FLOAT, 1}},
                     fragment,
                     {}}};
        s.samplerTextures = {{2, "mainTexture", ks::gfx::Type::SAMPLER2D, 3, fragment, {}}};
        return s;
    }

    // Warnings and errors the action prints.
    static std::vector<std::string> capture(const std::function<void()>& action) {
        return withoutInfoLines(captureLogLines(action));
    }

    ks::gfx::test::RecordingDevice* device{nullptr};
    std::unique_ptr<ks::RenderCore> renderCore;
    std::unique_ptr<ks::BuiltinResMgr> builtins;
    std::unique_ptr<ks::ProgramLib> programLib;
    std::unique_ptr<ks::Root> root;
};

} // namespace kstest
