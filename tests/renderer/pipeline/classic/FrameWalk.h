#pragma once

// A seeded random walk of scene changes over a pipeline fixture made on the phase-queue scene:
// after each step the frame is built as usual, then again with every kept frame result dropped
// (Pass::setFrameCachesEnabled), and what the two frames record must be the same. A frame that
// differs is a keeper that missed a change.

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SubModel.h"
#include "tests/renderer/pipeline/classic/PhaseQueueFixture.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kstest {

// What a frame recorded: the commands, the pipeline states and input assemblers bound, the
// material and local sets bound (the global set is the pipeline's own), and the queues' entries.
struct WalkFrame {
    std::vector<std::string> commands;
    std::vector<const void*> bindings;
    std::vector<std::pair<uint32_t, const void*>> sets;
    std::vector<std::vector<ks::pipeline::RenderPass>> queues;

    static std::string describe(const ks::pipeline::RenderPass& e) {
        return "priority=" + std::to_string(e.priority) + " hash=" + std::to_string(e.hash) +
               " depth=" + std::to_string(e.depth) + " shader=" + std::to_string(e.shaderID) +
               " pass=" + std::to_string(e.passIndex) +
               " subModel=" + std::to_string(reinterpret_cast<uintptr_t>(e.subModel));
    }
    static bool same(const ks::pipeline::RenderPass& a, const ks::pipeline::RenderPass& b) {
        return a.priority == b.priority && a.hash == b.hash &&
               std::memcmp(&a.depth, &b.depth, sizeof(float)) == 0 && a.shaderID == b.shaderID &&
               a.passIndex == b.passIndex && a.subModel == b.subModel;
    }
    // The first difference from the other frame, or empty when there is none.
    std::string firstDifference(const WalkFrame& o) const {
        const auto at = [](const char* what, size_t i) {
            return std::string(what) + " #" + std::to_string(i) + ": ";
        };
        for (size_t i = 0; i != std::max(commands.size(), o.commands.size()); ++i) {
            const std::string a = i < commands.size() ? commands[i] : "(none)";
            const std::string b = i < o.commands.size() ? o.commands[i] : "(none)";
            if (a != b) return at("command", i) + a + " | dropped caches: " + b;
        }
        for (size_t i = 0; i != std::max(bindings.size(), o.bindings.size()); ++i) {
            const void* a = i < bindings.size() ? bindings[i] : nullptr;
            const void* b = i < o.bindings.size() ? o.bindings[i] : nullptr;
            if (a != b) return at("state or input assembler bound", i) + "differs";
        }
        for (size_t i = 0; i != std::max(sets.size(), o.sets.size()); ++i) {
            const auto none = std::pair<uint32_t, const void*>{~0U, nullptr};
            const auto a = i < sets.size() ? sets[i] : none;
            const auto b = i < o.sets.size() ? o.sets[i] : none;
            if (a != b) {
                return at("set bound", i) + "set=" + std::to_string(a.first) +
                       " | dropped caches: set=" + std::to_string(b.first);
            }
        }
        if (queues.size() != o.queues.size()) return "queue count differs";
        for (size_t q = 0; q != queues.size(); ++q) {
            const auto& a = queues[q];
            const auto& b = o.queues[q];
            for (size_t i = 0; i != std::max(a.size(), b.size()); ++i) {
                if (i < a.size() && i < b.size() && same(a[i], b[i])) continue;
                return "queue " + std::to_string(q) + " entry #" + std::to_string(i) + ": " +
                       (i < a.size() ? describe(a[i]) : "(none)") +
                       " | dropped caches: " + (i < b.size() ? describe(b[i]) : "(none)");
            }
        }
        return {};
    }
};

template <class Fixture>
class FrameWalkTest : public Fixture {
protected:
    // The kinds of change a step makes; each must change the recorded frame at least once in a
    // walk, so that each is tested.
    enum Kind : uint32_t {
        MOVE_NODE,
        MOVE_CAMERA,
        ENABLE_MODEL,
        NODE_LAYER,
        CAMERA_VISIBILITY,
        PASS_PRIORITY,
        PASS_BLEND,
        PASS_PHASE,
        MODEL_PRIORITY,
        SUB_MODEL_PRIORITY,
        SUB_MODEL_MATERIAL,
        TECHNIQUE,
        SUB_MODEL_LISTS,
        BOUNDS,
        REMOVE_MODEL,
        ADD_MODEL,
        KINDS
    };
    static constexpr std::array<const char*, KINDS> KIND_NAMES = {
        "a node moves",
        "the camera moves",
        "a model is enabled or disabled",
        "a node's layer",
        "the camera's visibility",
        "a pass's priority",
        "a pass's blending",
        "a pass's phase",
        "a model's priority",
        "a sub-model's priority",
        "a sub-model's material",
        "a material's technique",
        "a sub-model's pass and shader lists",
        "a model's bounds",
        "a model is removed",
        "a model is added"};

    // The kinds that leave the culled objects as they are.
    static constexpr std::array<Kind, 8> QUEUE_KINDS = {
        PASS_PRIORITY,      PASS_BLEND,         PASS_PHASE, MODEL_PRIORITY,
        SUB_MODEL_PRIORITY, SUB_MODEL_MATERIAL, TECHNIQUE,  SUB_MODEL_LISTS};

    struct Walk {
        uint32_t seed{1};
        uint32_t steps{500};
        uint32_t models{16};
        // Phases a pass may take besides "default" (one the pipeline draws in another stage,
        // one it never draws).
        std::vector<std::string> phases{"shadow-caster", "no-such-phase"};
        bool instancing{false}; // also switch passes to and from instancing
    };

    // One frame as the pipeline builds it, read by the test.
    virtual WalkFrame renderFrame() = 0;

    void TearDown() override {
        ks::scene::Pass::setFrameCachesEnabled(true);
        walked.clear();
        Fixture::TearDown();
    }

    // A material on the program (one of "p" and "q"): one technique per entry, each of the
    // given passes.
    ks::Material* walkMaterial(const std::vector<std::vector<PassSetup>>& techniques,
                               const std::string& program = "p") {
        IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
        effect->setName("walk-fx" + std::to_string(this->effects.size()));
        effect->shaders = {this->program(program, program == "p" ? 100 : 200)};
        for (const auto& passes : techniques) {
            auto& technique = effect->techniques.emplace_back();
            for (const PassSetup& setup : passes) {
                auto& pass = technique.passes.emplace_back();
                pass.program = program;
                pass.phase = setup.phase;
                if (setup.blend) {
                    pass.blendState.emplace();
                    pass.blendState->targets.emplace(1);
                    pass.blendState->targets->at(0).blend = true;
                }
            }
        }
        this->programLib->registerEffect(effect);
        ks::EffectAsset::registerAsset(effect);
        this->effects.push_back(effect);
        IntrusivePtr<ks::Material> result = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        this->capture([&] { result->initialize(info); });
        this->materials.push_back(result);
        return result.get();
    }

    // Runs the walk; every mismatch fails with the seed, the step, the changes of the step and
    // the first differing entry. Returns, per kind, how many of its steps changed the frame.
    std::array<uint32_t, KINDS> walk(const Walk& w) {
        std::mt19937 random(w.seed);
        const auto pick = [&](uint32_t n) {
            return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
        };
        const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
        const auto coordinate = [&](float low, float high) {
            // Quarter steps: depths repeat, so ties and close depths are met too.
            return low +
                   static_cast<float>(pick(static_cast<uint32_t>((high - low) * 4) + 1)) / 4.0F;
        };
        // Mostly inside the 20 x 20 x 100 box before the camera, some across its edges.
        const auto position = [&] {
            return ks::Vec3(coordinate(-13.0F, 13.0F), coordinate(-3.0F, 3.0F),
                            coordinate(-60.0F, 4.0F));
        };
        const uint32_t otherLayer = 1U << 25U;
        const uint32_t nodeLayer = 1U << 30U; // a new node's
        std::vector<ks::Material*> pool = {
            walkMaterial({{{"default"}}}),
            walkMaterial({{{"default"}}}, "q"),
            walkMaterial({{{"default", true}}}),
            walkMaterial({{{"default", true}}}, "q"),
            walkMaterial({{{"default"}, {"default", true}}}),
            // More passes than a sub-model's copy holds.
            walkMaterial({{{"default"}, {"default", true}, {"default"}}}),
            walkMaterial({{{"default"}}, {{"default", true}, {"default"}}}),
            walkMaterial({{{w.phases[0]}}, {{"default", true}}}),
        };
        const std::vector<size_t> switchable = {6, 7};
        const auto addModel = [&] {
            std::vector<ks::Material*> parts;
            const uint32_t count = 1 + pick(2);
            for (uint32_t i = 0; i != count; ++i) parts.push_back(pool[pick(pool.size())]);
            ks::scene::Model* made = this->model(parts, position());
            made->setPriority(pick(3));
            if (chance(0.25)) made->getNode()->setLayer(otherLayer);
            walked.push_back(made);
        };
        for (uint32_t i = 0; i != w.models; ++i) addModel();
        const auto anyModel = [&]() -> ks::scene::Model* {
            return walked.empty() ? nullptr : walked[pick(walked.size())];
        };
        const auto anyPass = [&]() -> ks::scene::Pass* {
            ks::Material* material = pool[pick(pool.size())];
            const auto& passes = *material->getPasses();
            return passes.empty() ? nullptr : passes[pick(passes.size())].get();
        };
        const uint32_t defaultVisibility = this->camera->getVisibility();

        std::array<uint32_t, KINDS> changed{};
        WalkFrame last = step(0, "the first frame", w.seed);
        for (uint32_t s = 1; s <= w.steps && !this->HasFailure(); ++s) {
            // Busy stretches change anything; calm ones change nothing in a third of the steps
            // and no culled object in the others: the keepers show their results only on
            // frames whose objects repeat, and wait some frames after objects changed.
            const bool calm = s % 60 >= 20;
            std::string what = "nothing";
            int32_t kind = -1;
            if (!chance(1.0 / 3.0)) {
                kind = static_cast<int32_t>(calm ? QUEUE_KINDS[pick(QUEUE_KINDS.size())]
                                                 : pick(KINDS));
                what = KIND_NAMES[static_cast<size_t>(kind)];
                ks::scene::Model* m = anyModel();
                switch (static_cast<Kind>(kind)) {
                case MOVE_NODE:
                    if (m) {
                        const ks::Vec3 at = position();
                        m->getNode()->setPosition(at.x, at.y, at.z);
                    }
                    break;
                case MOVE_CAMERA: {
                    // The frustum stays as set: the depths change, and with a turn their order.
                    const ks::Vec3 forwards[] = {ks::Vec3(0.0F, 0.0F, -1.0F),
                                                 ks::Vec3(0.28F, 0.0F, -0.96F),
                                                 ks::Vec3(-0.6F, 0.0F, -0.8F)};
                    this->camera->setPosition(
                        ks::Vec3(coordinate(-2.0F, 2.0F), 0.0F, coordinate(-2.0F, 2.0F)));
                    this->camera->setForward(forwards[pick(3)]);
                    break;
                }
                case ENABLE_MODEL:
                    if (m) m->setEnabled(!m->isEnabled());
                    break;
                case NODE_LAYER:
                    if (m) {
                        ks::Node* node = m->getNode();
                        node->setLayer(node->getLayer() == otherLayer ? nodeLayer : otherLayer);
                    }
                    break;
                case CAMERA_VISIBILITY: {
                    const uint32_t choices[] = {defaultVisibility, ~0U,
                                                defaultVisibility | otherLayer};
                    this->camera->setVisibility(choices[pick(3)]);
                    break;
                }
                case PASS_PRIORITY:
                    if (ks::scene::Pass* pass = anyPass()) pass->setPriority(126 + pick(5));
                    break;
                case PASS_BLEND:
                    // In place, as scripts write a pass's blend state through its view.
                    if (ks::scene::Pass* pass = anyPass()) {
                        auto& state = const_cast<ks::gfx::BlendState&>(pass->getBlendState());
                        state.targets.resize(1);
                        state.targets[0].blend = state.targets[0].blend != 0 ? 0 : 1;
                    }
                    break;
                case PASS_PHASE:
                    if (ks::scene::Pass* pass = anyPass()) {
                        ks::IPassInfoFull states;
                        const uint32_t p = pick(static_cast<uint32_t>(w.phases.size()) + 1);
                        states.phase = p == 0 ? std::string("default") : w.phases[p - 1];
                        ks::scene::Pass::fillPipelineInfo(pass, states);
                    }
                    break;
                case MODEL_PRIORITY:
                    if (m) m->setPriority(pick(3));
                    break;
                case SUB_MODEL_PRIORITY:
                    if (m) {
                        const auto& parts = m->getSubModels();
                        parts[pick(parts.size())]->setPriority(127 + pick(3));
                    }
                    break;
                case SUB_MODEL_MATERIAL:
                    if (m) {
                        const auto count = static_cast<uint32_t>(m->getSubModels().size());
                        m->setSubModelMaterial(static_cast<int32_t>(pick(count)),
                                               pool[pick(pool.size())]);
                    }
                    break;
                case TECHNIQUE: {
                    // The material rewrites its pass list in place, under the sub-models
                    // that share it, which take the new passes' shaders as a renderer would.
                    ks::Material* material = pool[switchable[pick(switchable.size())]];
                    ks::IMaterialInfo info;
                    info.effectAsset = material->getEffectAsset();
                    info.technique = pick(2);
                    this->capture([&] { material->initialize(info); });
                    for (ks::scene::Model* each : walked) {
                        const auto& parts = each->getSubModels();
                        for (size_t i = 0; i != parts.size(); ++i) {
                            if (parts[i]->getPasses() == material->getPasses()) {
                                each->setSubModelMaterial(static_cast<int32_t>(i), material);
                            }
                        }
                    }
                    break;
                }
                case SUB_MODEL_LISTS:
                    // As scripts write a sub-model's two lists: a new pass list of the pool's
                    // passes with its shaders, or a shader list alone, of other passes' shaders.
                    if (m) {
                        const auto& parts = m->getSubModels();
                        ks::scene::SubModel* part = parts[pick(parts.size())].get();
                        const bool shadersOnly = chance(0.5);
                        auto list = std::make_shared<ks::scene::SubModel::PassList>();
                        std::vector<IntrusivePtr<ks::gfx::Shader>> shaders;
                        const size_t count = shadersOnly ? part->getPasses()->size() : 1 + pick(3);
                        while (shaders.size() != count) {
                            ks::scene::Pass* pass = anyPass();
                            if (!pass) break;
                            list->emplace_back(pass);
                            shaders.emplace_back(pass->getShaderVariant(part->getPatches()));
                        }
                        if (shaders.size() != count) break;
                        if (!shadersOnly) part->setPasses(list);
                        part->setShaders(shaders);
                    }
                    break;
                case BOUNDS:
                    if (m) {
                        if (!m->getWorldBounds()) {
                            m->createBoundingShape(ks::Vec3(-1.0F, -1.0F, -1.0F),
                                                   ks::Vec3(1.0F, 1.0F, 1.0F));
                            m->updateWorldBound();
                        } else if (chance(0.5)) {
                            m->setWorldBounds(nullptr);
                        } else {
                            // In place, as scripts write bounds.
                            m->getWorldBounds()->center.z = coordinate(-60.0F, 4.0F);
                        }
                        this->scene->updateOctree(m);
                    }
                    break;
                case REMOVE_MODEL:
                    if (m && walked.size() > 2) {
                        this->scene->removeModel(m);
                        m->destroy();
                        walked.erase(std::find(walked.begin(), walked.end(), m));
                    }
                    break;
                case ADD_MODEL: addModel(); break;
                case KINDS: break;
                }
                if (w.instancing && !calm && chance(0.1)) {
                    if (ks::scene::Pass* pass = anyPass()) {
                        instance(pass, !instanced(pass));
                        what += ", a pass's instancing";
                    }
                }
            }
            // A frame of instanced draws is never kept: calm stretches draw none.
            if (w.instancing && s % 60 == 20) {
                for (ks::Material* material : pool) {
                    for (const auto& pass : *material->getPasses()) {
                        if (instanced(pass.get())) {
                            instance(pass.get(), false);
                            what += ", a pass's instancing";
                        }
                    }
                }
            }
            WalkFrame frame = step(s, what, w.seed);
            if (kind >= 0 && !frame.firstDifference(last).empty()) ++changed[kind];
            last = std::move(frame);
        }
        return changed;
    }

    static bool instanced(ks::scene::Pass* pass) {
        const auto& defines = pass->getDefines();
        const auto it = defines.find("USE_INSTANCING");
        return it != defines.end() && std::holds_alternative<bool>(it->second) &&
               std::get<bool>(it->second);
    }
    static void instance(ks::scene::Pass* pass, bool on) {
        pass->getDefines()["USE_INSTANCING"] = on;
        pass->syncBatchingScheme();
    }

    // The frame as usual and with every cache dropped: the two must agree. The usual one is
    // returned.
    WalkFrame step(uint32_t s, const std::string& what, uint32_t seed) {
        this->scene->update(++stamp); // the models follow their nodes
        ks::Node::resetChangedFlags();
        WalkFrame usual = renderFrame();
        ks::scene::Pass::setFrameCachesEnabled(false);
        const WalkFrame fresh = renderFrame();
        ks::scene::Pass::setFrameCachesEnabled(true);
        const std::string difference = usual.firstDifference(fresh);
        EXPECT_TRUE(difference.empty())
            << "seed " << seed << ", step " << s << " (" << what << "): " << difference;
        return usual;
    }

    uint32_t stamp{0};
    std::vector<ks::scene::Model*> walked; // held by the fixture's model list
};

} // namespace kstest
