/*
 * Gives tests a render root with the deferred effects registered and lets them add models whose
 * material passes they choose by phase. SetUp defines the one program "p" that every model pass
 * names, then registers the deferred effects. Each addModel call builds an effect and a material
 * and keeps references to both, while the sub-mesh is shared. releaseAssets takes the effects out
 * of the registry again.
 */
#pragma once

// A deferred-pipeline fixture behind the device agent with the render thread on (the shared
// agent root), with the deferred effects and models of classic materials.

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/scene/Model.h"
#include "tests/renderer/pipeline/classic/deferred/DeferredFixture.h"
#include "tests/support/render/AgentRoot.h"
#include "tests/support/render/DeferredEffects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kstest {

inline ks::IShaderInfo opaqueProgram() {
    ks::IShaderInfo s;
    s.name = "p";
    s.hash = 500;
    s.glsl4 = {"vert", "frag", std::nullopt};
    return s;
}

class AgentDeferredTest : public AgentRootTest {
protected:
    void SetUp() override {
        AgentRootTest::SetUp();
        if (HasFatalFailure()) return;
        programLib->define(opaqueProgram());
        effects = registerDeferredEffects(*programLib);
    }
    void releaseAssets() override {
        materials.clear();
        // Registered effects are removed while modelEffects still holds them, so the pointers
        // passed here are valid.
        for (auto& fx : modelEffects) ks::EffectAsset::remove(fx.get());
        modelEffects.clear();
        removeDeferredEffects(effects);
    }

    void addOpaqueModel() { addModel({"default"}); }

    // A model at `at` whose one sub-model has a material of one pass per phase given.
    ks::scene::Model* addModel(const std::vector<std::string>& phases,
                               const ks::Vec3& at = ks::Vec3(0.0F, 0.0F, -10.0F)) {
        IntrusivePtr<ks::EffectAsset> fx = new ks::EffectAsset();
        // The count of earlier models makes the name unique: the first is agent-deferred-fx0, the
        // next agent-deferred-fx1.
        fx->setName("agent-deferred-fx" + std::to_string(modelEffects.size()));
        fx->shaders = {opaqueProgram()};
        fx->techniques.resize(1);
        for (const std::string& phase : phases) {
            auto& pass = fx->techniques[0].passes.emplace_back();
            pass.program = "p";
            pass.phase = phase;
        }
        programLib->registerEffect(fx);
        ks::EffectAsset::registerAsset(fx);
        modelEffects.push_back(fx);
        IntrusivePtr<ks::Material> material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = fx;
        material->initialize(info);
        materials.push_back(material);
        // Created on first use with empty buffer and attribute lists, then reused by every later
        // model.
        if (!subMesh) {
            subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
        }
        return placeModel(subMesh.get(), material.get(), at);
    }

    DeferredEffects effects;
    std::vector<IntrusivePtr<ks::EffectAsset>> modelEffects;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
    std::vector<IntrusivePtr<ks::Material>> materials;
};

} // namespace kstest
