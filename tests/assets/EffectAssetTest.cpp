/*
 * Follows effects from registration by name to compiled shader variants. The registry is static
 * and shared by the tests, so the base fixture empties it after each one. The loading tests add a
 * fake application and engine, a classic program library and a render root on a recording device,
 * then call onLoaded(). That call registers the effect, hands it to the active library and
 * precompiles it, at once if the engine is running or later when it announces its start. Counts of
 * cached shaders, device objects, listeners and log lines show which path was taken.
 */
#include "kestrel/assets/EffectAsset.h"

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/core/ProgramUtils.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"
#include "tests/support/render/TestRenderingModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kstest::TestRenderingModule;

using ks::EffectAsset;
using ks::IntrusivePtr;

// An engine whose start the test announces.
class FakeEngine final : public ks::BaseEngine {
public:
    int32_t init() override { return 0; }
    int32_t run() override { return 0; }
    void pause() override {}
    void resume() override {}
    int32_t restart() override { return 0; }
    void close() override {}
    uint32_t getTotalFrames() const override { return 0; }
    void setPreferredFramesPerSecond(int32_t /*fps*/) override {}
    std::shared_ptr<ks::Scheduler> getScheduler() const override { return nullptr; }
    bool isInited() const override { return inited; }

    // Publishes the status notification from the base class, so that a test decides when listeners
    // hear of a start or a pause.
    void announce(EngineStatus status) { emitStatus(status); }

    // Decides whether onLoaded() precompiles at once or registers a listener. It starts false, so
    // tests of the immediate path must set it before loading.
    bool inited{false};
};

class FakeApplication final : public ks::BaseApplication {
public:
    // The engine exists from construction on, so the fixture can take its share of it as soon as
    // the application is created.
    FakeApplication() : engine(std::make_shared<FakeEngine>()) {}
    int32_t init() override { return 0; }
    int32_t run(int /*argc*/, const char** /*argv*/) override { return 0; }
    void pause() override {}
    void resume() override {}
    void restart() override {}
    void close() override {}
    std::shared_ptr<ks::BaseEngine> getEngine() const override { return engine; }
    const std::vector<std::string>& getArguments() const override { return arguments; }
    void setArguments(int /*argc*/, const char** /*argv*/) override {}

    std::shared_ptr<FakeEngine> engine;
    std::vector<std::string> arguments;
};

// The complete log line for a missing legacy effect. The looked-up name comes last, so for
// "standard" the line ends in "#16101 to see details. standard".
std::string warn16101(const std::string& name) {
    return "[WARN]: warn warn 16101, please go to " + ks::debug::ERROR_MAP_URL +
           "#16101 to see details. " + name;
}

// The effect is not registered here. The returned pointer is the sole reference, which is what the
// reference counts checked in the tests build on.
IntrusivePtr<EffectAsset> makeEffect(const std::string& name, const std::string& uuid = "") {
    IntrusivePtr<EffectAsset> effect(new EffectAsset());
    effect->setName(name);
    effect->_uuid = uuid;
    return effect;
}

// Every test leaves the registry as it found it: empty.
class EffectRegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::vector<std::string> keys;
        // The keys are collected first because removal erases from the registry, which must not
        // happen while a loop is walking over it.
        for (const auto& entry : EffectAsset::getAll()) keys.push_back(entry.first);
        // Removal by pointer looks under the effect's current name. A test that renames an effect
        // and leaves it registered would therefore fail the assertion below.
        for (const std::string& key : keys) EffectAsset::remove(EffectAsset::get(key));
        ASSERT_TRUE(EffectAsset::getAll().empty());
        // Finishes objects still waiting for destruction, so that a later test that expects
        // exactly one queued object starts from an empty queue.
        ks::KSObject::deferredDestroy();
    }
};

TEST_F(EffectRegistryTest, LookupByKeyThenUuid) {
    IntrusivePtr<EffectAsset> effect = makeEffect("a", "uuid-a");
    EffectAsset::registerAsset(effect);
    // One reference is the test's, the other the registry's.
    EXPECT_EQ(effect->getRefCount(), 2);
    EXPECT_EQ(EffectAsset::get("a"), effect.get());
    EXPECT_EQ(EffectAsset::get("uuid-a"), effect.get());

    // Renaming does not re-key: the old name still finds it, removal by it falls back to uuids.
    effect->setName("b");
    EXPECT_EQ(EffectAsset::get("a"), effect.get());
    // The entry under "a" now holds an effect named "b", so the name check refuses it. The search
    // by uuid then compares "a" with "uuid-a" and finds nothing either.
    EffectAsset::remove("a");
    EXPECT_EQ(EffectAsset::getAll().size(), 1U);
    EffectAsset::remove(effect.get()); // no entry under "b"
    EXPECT_EQ(EffectAsset::getAll().size(), 1U);
    // The uuid did not change with the name, so it still removes the entry stored under "a" and
    // gives back the registry's reference.
    EffectAsset::remove("uuid-a");
    EXPECT_TRUE(EffectAsset::getAll().empty());
    EXPECT_EQ(effect->getRefCount(), 1);
}

TEST_F(EffectRegistryTest, RemoveByNameErasesOnlyAMatchingEntry) {
    IntrusivePtr<EffectAsset> named = makeEffect("x", "u1");
    // This uuid equals the other effect's name, so "x" could mean either effect.
    IntrusivePtr<EffectAsset> other = makeEffect("y", "x");
    EffectAsset::registerAsset(named);
    EffectAsset::registerAsset(other);
    // A match by name ends the removal. If the uuid search ran as well, the entry "y" would be
    // lost too.
    EffectAsset::remove("x"); // the keyed entry still bears the name
    EXPECT_EQ(EffectAsset::get("y"), other.get());
    EXPECT_EQ(EffectAsset::getAll().count("x"), 0U);

    // It has the same name as a registered effect but is another object. Removal by pointer
    // compares the stored effect as well as the name, so the entry stays.
    IntrusivePtr<EffectAsset> stranger = makeEffect("y");
    EffectAsset::remove(stranger.get()); // the entry holds another effect
    EXPECT_EQ(EffectAsset::get("y"), other.get());
    // A null pointer and an unknown name are accepted and change nothing.
    EffectAsset::remove(nullptr);
    EffectAsset::remove("unknown");
    EXPECT_EQ(EffectAsset::getAll().size(), 1U);
}

TEST_F(EffectRegistryTest, TakenNameKeepsTheFirstYetInvalidatesTheLayout) {
    IntrusivePtr<EffectAsset> first = makeEffect("dup");
    IntrusivePtr<EffectAsset> second = makeEffect("dup");
    EffectAsset::registerAsset(first);
    // Marks the layout valid by hand, so that the next registration can be seen to clear the flag.
    EffectAsset::setLayoutValid();
    EXPECT_TRUE(EffectAsset::isLayoutValid());
    // The name is taken and the effect is refused, yet the layout still becomes invalid: the flag
    // follows the attempt, not a change in the registry.
    EffectAsset::registerAsset(second);
    EXPECT_FALSE(EffectAsset::isLayoutValid());
    EXPECT_EQ(EffectAsset::get("dup"), first.get());
    EXPECT_EQ(second->getRefCount(), 1); // not stored, no reference taken
    // Registering null must be tolerated; nothing is checked afterwards beyond getting here.
    EffectAsset::registerAsset(nullptr);
}

TEST_F(EffectRegistryTest, OnlyLegacyNamesWarnWhenMissing) {
    struct Case {
        const char* name;
        bool warns;
    };
    // The legacy names are compared exactly: "standard" warns, while "Standard" with a capital is
    // just an unknown name and stays silent.
    constexpr Case CASES[] = {{"standard", true},      {"debug-renderer", true},
                              {"planar-shadow", true}, {"builtin-unlit", false},
                              {"Standard", false},     {"", false}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // Log lines go to standard output. Capturing anew for each name ties a warning to the
        // lookup that caused it.
        testing::internal::CaptureStdout();
        EXPECT_EQ(EffectAsset::get(c.name), nullptr);
        const auto lines = kstest::logLines(testing::internal::GetCapturedStdout());
        if (c.warns) {
            EXPECT_THAT(lines, testing::ElementsAre(warn16101(c.name)));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // Fixes the length of the legacy list, so adding or dropping a name there means changing this
    // number as well.
    EXPECT_EQ(std::size(EffectAsset::LEGACY_BUILTIN_EFFECT_NAMES), 22U);
}

TEST_F(EffectRegistryTest, DestroyUnregistersAndQueues) {
    IntrusivePtr<EffectAsset> effect = makeEffect("gone");
    EffectAsset::registerAsset(effect);
    // destroy() works in two steps. The registry entry goes at once, while the object itself waits
    // in the queue until deferredDestroy() marks it destroyed.
    EXPECT_TRUE(effect->destroy());
    EXPECT_TRUE(EffectAsset::getAll().empty());
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 1U);
    ks::KSObject::deferredDestroy();
    EXPECT_TRUE(effect->isDestroyed());
    // The registry's reference is gone and the test's is left, which is why the destroyed effect
    // can still be asked for its state.
    EXPECT_EQ(effect->getRefCount(), 1);
}

TEST_F(EffectRegistryTest, InitDefaultBecomesTheBuiltinUnlit) {
    // initDefault() copies from the effect registered as "builtin-unlit", so that one must be in
    // the registry before the call.
    IntrusivePtr<EffectAsset> builtin = makeEffect("builtin-unlit", "u-unlit");
    builtin->shaders.resize(1);
    builtin->shaders[0].name = "unlit-program";
    builtin->techniques.resize(2);
    builtin->combinations.resize(1);
    EffectAsset::registerAsset(builtin);

    IntrusivePtr<EffectAsset> effect = makeEffect("mine");
    // Five techniques against the built-in's two: the check for two below shows that the list is
    // replaced and not appended to.
    effect->techniques.resize(5);
    effect->initDefault(std::string("u-default"));
    EXPECT_EQ(effect->getName(), "builtin-unlit");
    EXPECT_EQ(effect->_uuid, "u-default");
    EXPECT_TRUE(effect->isDefault());
    EXPECT_EQ(effect->techniques.size(), 2U);
    EXPECT_EQ(effect->shaders, builtin->shaders);
    // The copy now bears the same name as the built-in, but a lookup must still give the original,
    // because initDefault() does not register.
    EXPECT_EQ(EffectAsset::get("builtin-unlit"), builtin.get()); // the registry is not touched

    // Here source and target are the same object, and its lists must survive. Without an argument
    // the uuid stays as it was.
    builtin->initDefault(); // itself: only renamed
    EXPECT_EQ(builtin->techniques.size(), 2U);
    EXPECT_EQ(builtin->_uuid, "u-unlit");
    EXPECT_TRUE(builtin->validate());
    effect->shaders.clear();
    EXPECT_FALSE(effect->validate()); // techniques without shaders
}

TEST(ProgramUtils, PassesShareThePropertiesTheyPointAt) {
    IntrusivePtr<EffectAsset> effect = makeEffect("shared");
    effect->techniques.resize(1);
    // The passes are filled in index order, and each propertyIndex refers to a pass of this same
    // technique. With six passes the valid indices are 0 to 5.
    std::vector<ks::IPassInfoFull>& passes = effect->techniques[0].passes;
    passes.resize(6);
    // Present but empty differs from absent: the first gives a pass properties of its own, the
    // second lets it take over those of the pass it points at.
    passes[0].properties.emplace();
    (*passes[0].properties)["albedo"].type = 16;
    passes[1].propertyIndex = 0;
    passes[2].propertyIndex = 1; // filled earlier in the same walk
    passes[3].propertyIndex = 0;
    passes[3].properties.emplace(); // has its own: kept
    passes[4].propertyIndex = 5;    // a later pass without properties: nothing
    passes[5].propertyIndex = 9;    // outside the technique: nothing
    ks::render::addEffectDefaultProperties(effect);
    ASSERT_TRUE(passes[1].properties && passes[2].properties);
    // The value 16 travelled in two steps, from pass 0 to pass 1 and from there to pass 2. It
    // works because pass 1 was filled before pass 2 was looked at.
    EXPECT_EQ(passes[2].properties->at("albedo").type, 16);
    EXPECT_TRUE(passes[3].properties->empty());
    EXPECT_FALSE(passes[4].properties.has_value());
    EXPECT_FALSE(passes[5].properties.has_value());
}

// The render-graph library of a test: records what it was handed.
class RecordingProgramLibrary final : public ks::render::ProgramLibrary {
public:
    void addEffect(const EffectAsset* effect) override {
        added.push_back(effect);
        // Noted at the moment of the hand-over, so a test can tell that the properties were shared
        // before the library got the effect. The size checks come first: an effect with fewer than
        // two passes gives false and no access out of range.
        sharedPropertiesFilled = !effect->techniques.empty() &&
                                 effect->techniques[0].passes.size() > 1 &&
                                 effect->techniques[0].passes[1].properties.has_value();
    }
    // Records the arguments and compiles nothing, so the device's shader count stays unchanged on
    // this path.
    void precompileEffect(ks::gfx::Device* device, EffectAsset* effect) override {
        precompiled.emplace_back(device, effect);
    }
    std::string getKey(uint32_t, const std::string&, const ks::MacroRecord&) const override {
        return std::string();
    }
    ks::gfx::PipelineLayout* getPipelineLayout(ks::gfx::Device*, uint32_t,
                                               const std::string&) override {
        return nullptr;
    }
    ks::gfx::DescriptorSetLayout* getMaterialDescriptorSetLayout(ks::gfx::Device*, uint32_t,
                                                                 const std::string&) override {
        return nullptr;
    }
    ks::gfx::DescriptorSetLayout* getLocalDescriptorSetLayout(ks::gfx::Device*, uint32_t,
                                                              const std::string&) override {
        return nullptr;
    }
    // A reference is returned, so the empty record has to be a member that outlives the call. The
    // same holds for the shader info, sizes and handles below.
    const ks::IProgramInfo& getProgramInfo(uint32_t, const std::string&) const override {
        return programInfo;
    }
    const ks::gfx::ShaderInfo& getShaderInfo(uint32_t, const std::string&) const override {
        return shaderInfo;
    }
    ks::render::ProgramProxy* getProgramVariant(ks::gfx::Device*, uint32_t, const std::string&,
                                                ks::MacroRecord&, const std::string*) override {
        return nullptr;
    }
    ks::gfx::PipelineState* getComputePipelineState(ks::gfx::Device*, uint32_t, const std::string&,
                                                    ks::MacroRecord&, const std::string*) override {
        return nullptr;
    }
    const std::vector<int32_t>& getBlockSizes(uint32_t, const std::string&) const override {
        return sizes;
    }
    const std::unordered_map<std::string, uint32_t>& getHandleMap(
        uint32_t, const std::string&) const override {
        return handles;
    }
    uint32_t getProgramID(uint32_t, const std::string&) override { return 0xFFFFFFFFU; }
    uint32_t getDescriptorNameID(const std::string&) override { return 0xFFFFFFFFU; }
    std::string_view getDescriptorName(uint32_t) override { return {}; }

    ks::IProgramInfo programInfo;
    ks::gfx::ShaderInfo shaderInfo;
    // Plain pointers that hold no reference: they are good for comparing while the test keeps the
    // effect alive.
    std::vector<const EffectAsset*> added;
    std::vector<std::pair<ks::gfx::Device*, EffectAsset*>> precompiled;
    bool sharedPropertiesFilled{false};
    std::vector<int32_t> sizes;
    std::unordered_map<std::string, uint32_t> handles;
};

// An application with an engine, a program library and a render root, as the game has them once
// the scripts created the root.
class EffectLoadingTest : public EffectRegistryTest {
protected:
    void SetUp() override {
        auto application =
            ks::ApplicationRegistry::getInstance()->createApplication<FakeApplication>(0, nullptr);
        // The cast holds because the application was created as a FakeApplication just above. The
        // fixture shares the engine so that tests can set its state and announce statuses.
        engine = static_cast<FakeApplication*>(application.get())->engine;
        programLib = std::make_unique<ks::ProgramLib>();
        // As the game does before its scripts make the root, which sizes the joint palette.
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device = new ks::gfx::test::RecordingDevice();
        ASSERT_TRUE(device->initialize(ks::gfx::DeviceInfo()));
        renderCore = std::make_unique<ks::RenderCore>(device);
        root = std::make_unique<ks::Root>(device);
        kstest::mainSystemWindow(); // the pipeline activates on the main window's swapchain
        root->_initialize();
        ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
    }
    void TearDown() override {
        // The registry is emptied while the engine is still there: an effect may lose its last
        // reference here and then has to take its listener off the engine.
        EffectRegistryTest::TearDown();
        // Uninstalls a module that a test left in place, so its library cannot stay active for the
        // next test.
        ks::render::Factory::setRenderingModule(nullptr);
        // The root, the program library and the render core all go before destroy(), because they
        // were working with this device.
        root.reset();
        programLib.reset();
        renderCore.reset();
        device->destroy();
        delete device;
        engine.reset();
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    }

    // Two shaders; combinations only for the first.
    static IntrusivePtr<EffectAsset> loadableEffect(const std::string& name) {
        IntrusivePtr<EffectAsset> effect = makeEffect(name);
        effect->shaders.resize(2);
        effect->shaders[0].name = name + "-vs";
        // Cached variants are keyed by this hash and the macros. Two effects from this helper
        // therefore share shaders when their macros agree, unless a test gives one of them another
        // hash.
        effect->shaders[0].hash = 11;
        effect->shaders[0].defines = {
            {"USE_A", "boolean", {}, {}, {}, {}, {}},
            {"USE_B", "number", std::vector<int32_t>{0, 2}, {}, {}, {}, {}}};
        effect->shaders[1].name = name + "-other";
        effect->shaders[1].hash = 12;
        effect->combinations.resize(1);
        // Two values for USE_A times three for USE_B make six variants. This set belongs to the
        // first shader by its index; the second shader has no set.
        effect->combinations[0]["USE_A"] = std::vector<bool>{true, false};
        effect->combinations[0]["USE_B"] = std::vector<int32_t>{0, 1, 2};
        effect->techniques.resize(1);
        effect->techniques[0].passes.resize(2);
        effect->techniques[0].passes[0].properties.emplace();
        // Pass 1 starts without properties and points at pass 0. Finding properties there after
        // loading shows that sharing took place.
        effect->techniques[0].passes[1].propertyIndex = 0;
        return effect;
    }

    // Loads the effect and returns the lines logged meanwhile. The lambda copies a plain pointer,
    // so the caller must hold a reference during the call.
    static std::vector<std::string> load(EffectAsset* effect) {
        return kstest::captureLogLines([effect] { effect->onLoaded(); });
    }

    std::shared_ptr<FakeEngine> engine;
    ks::gfx::test::RecordingDevice* device{nullptr};
    std::unique_ptr<ks::RenderCore> renderCore;
    std::unique_ptr<ks::ProgramLib> programLib;
    std::unique_ptr<ks::Root> root;
};

TEST_F(EffectLoadingTest, ClassicPathRegistersAndPrecompilesAtOnce) {
    // Must be set before loading; otherwise the effect would wait for the engine's start and no
    // shader would be cached yet.
    engine->inited = true;
    IntrusivePtr<EffectAsset> effect = loadableEffect("lit");
    // A search limited to position 0 is a "starts with" test: information lines are allowed,
    // warnings and errors are not.
    for (const std::string& line : load(effect)) EXPECT_EQ(line.rfind("[INFO]", 0), 0U) << line;
    // Six combinations of the first shader, none of the second.
    EXPECT_EQ(programLib->getCachedShaderCount(), 6U);
    EXPECT_EQ(device->createdCount(ks::gfx::ObjectType::SHADER), 6U);
    // Registration makes a template for every shader of the effect, including this one, for which
    // no variant was compiled.
    EXPECT_EQ(programLib->getTemplate("lit-other")->effectName, "lit");
    EXPECT_TRUE(effect->techniques[0].passes[1].properties.has_value());
    EXPECT_EQ(EffectAsset::get("lit"), effect.get());
    EXPECT_FALSE(EffectAsset::isLayoutValid());
    // Zero means that no listener is registered, as nothing is left to wait for.
    EXPECT_EQ(effect->engineStatusListenerId, 0U);
}

TEST_F(EffectLoadingTest, PrecompilingStopsAtTheBoundAndTheRestCompileOnFirstUse) {
    engine->inited = true;
    // Lower than the six variants the helper lists, so two of them are left for first use.
    programLib->setMaxPrecompiledVariants(4);
    IntrusivePtr<EffectAsset> effect = loadableEffect("capped");
    const std::vector<std::string> lines = load(effect);
    const std::string line =
        "ProgramLib: effect 'capped' lists 6 variants, more than the 4 precompiled; the rest "
        "compile on first use";
    // The line must appear exactly once, for the effect as a whole and not for each variant left
    // out.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&line](const std::string& l) { return l.find(line) != l.npos; }),
              1);
    EXPECT_EQ(programLib->getCachedShaderCount(), 4U);
    // Asks for all six variants. Four come from the cache and two are compiled now, so the count
    // rises from 4 to 6.
    for (ks::MacroRecord& defines : ks::generateMacroCombinations(effect->combinations[0])) {
        EXPECT_NE(programLib->getGFXShader(device, "capped-vs", defines, root->getPipeline()),
                  nullptr);
    }
    EXPECT_EQ(programLib->getCachedShaderCount(), 6U);

    // Twenty booleans list a million variants: only the bound's are ever made.
    IntrusivePtr<EffectAsset> huge = loadableEffect("huge");
    // Drops USE_A and USE_B, leaving the twenty booleans as the whole set: 2 to the power of 20 is
    // the 1048576 in the log line.
    huge->combinations[0].clear();
    for (int i = 0; i < 20; ++i) {
        const std::string name = "USE_" + std::to_string(i);
        huge->shaders[0].defines.push_back({name, "boolean", {}, {}, {}, {}, {}});
        huge->combinations[0][name] = std::vector<bool>{true, false};
    }
    const std::vector<std::string> hugeLines = load(huge);
    EXPECT_TRUE(std::any_of(hugeLines.begin(), hugeLines.end(), [](const std::string& l) {
        return l.find("effect 'huge' lists 1048576 variants") != l.npos;
    }));
    // The six from "capped" plus the four allowed for "huge".
    EXPECT_EQ(programLib->getCachedShaderCount(), 10U);
}

// The bound is the effect's: every shader's variants count against it, in shader order.
TEST_F(EffectLoadingTest, OneBoundCoversEveryShaderOfAnEffect) {
    engine->inited = true;
    programLib->setMaxPrecompiledVariants(8);
    IntrusivePtr<EffectAsset> effect = loadableEffect("shared");
    effect->shaders[1].defines = effect->shaders[0].defines;
    // Sets belong to shaders by index, so this copy gives the second shader the same six variants.
    // The effect now lists 12 against a bound of 8.
    effect->combinations.push_back(effect->combinations[0]);
    const std::vector<std::string> lines = load(effect);
    EXPECT_THAT(lines, testing::Contains("[WARN]: ProgramLib: effect 'shared' lists 12 variants, "
                                         "more than the 8 precompiled; the rest compile on first "
                                         "use"));
    EXPECT_EQ(programLib->getCachedShaderCount(), 8U);
    // All six of the first shader, then the first two of the second.
    size_t cachedOfSecond = 0;
    for (ks::MacroRecord& defines : ks::generateMacroCombinations(effect->combinations[1])) {
        const size_t before = programLib->getCachedShaderCount();
        programLib->getGFXShader(device, "shared-other", defines, root->getPipeline());
        // A request that leaves the count unchanged was answered from the cache. With 8 allowed
        // and 6 used by the first shader, 2 of the second's must have been there already.
        if (programLib->getCachedShaderCount() == before) ++cachedOfSecond;
    }
    EXPECT_EQ(cachedOfSecond, 2U);

    // Within the bound, each shader has all of its variants and no line is printed.
    programLib->setMaxPrecompiledVariants(12);
    IntrusivePtr<EffectAsset> fits = loadableEffect("fits");
    fits->shaders[0].hash = 21; // the variant keys are the programs' hashes
    fits->shaders[1].hash = 22;
    fits->shaders[1].defines = fits->shaders[0].defines;
    fits->combinations.push_back(fits->combinations[0]);
    // Twelve variants against a bound of 12: reaching the bound exactly is not exceeding it, so no
    // warning is due.
    EXPECT_TRUE(kstest::withoutInfoLines(load(fits)).empty());
    // The first 12 are those of "shared", completed by the requests in the loop above; the other
    // 12 belong to "fits".
    EXPECT_EQ(programLib->getCachedShaderCount(), 12U + 12U);
}

TEST_F(EffectLoadingTest, PrecompileWaitsForTheEngineStart) {
    IntrusivePtr<EffectAsset> effect = loadableEffect("late");
    // Without USE_B two variants remain, one for each value of USE_A.
    effect->combinations[0].erase("USE_B");
    EXPECT_TRUE(load(effect).empty());
    // The engine has not started, so the effect keeps the id of its listener and compiles nothing
    // yet.
    EXPECT_NE(effect->engineStatusListenerId, 0U);
    EXPECT_EQ(engine->getStatusListeners().size(), 1U);

    effect->onLoaded(); // loaded again: still one listener
    EXPECT_EQ(engine->getStatusListeners().size(), 1U);

    // The listener hears every status but must act on the start alone; a pause compiles nothing.
    engine->announce(ks::BaseEngine::ON_PAUSE);
    EXPECT_EQ(programLib->getCachedShaderCount(), 0U);
    engine->announce(ks::BaseEngine::ON_START);
    EXPECT_EQ(programLib->getCachedShaderCount(), 2U);

    // destroy() has to leave both sides clear: no listener on the engine and no id kept in the
    // effect.
    EXPECT_TRUE(effect->destroy());
    EXPECT_EQ(engine->getStatusListeners().size(), 0U);
    EXPECT_EQ(effect->engineStatusListenerId, 0U);
}

TEST_F(EffectLoadingTest, AnEffectFreedWithoutDestroyLeavesNoListener) {
    IntrusivePtr<EffectAsset> effect = loadableEffect("freed");
    load(effect);
    // Drops the registry's reference, which leaves the test's pointer as the last one. The
    // listener is not tied to registration and remains.
    EffectAsset::remove(effect.get());
    ASSERT_EQ(engine->getStatusListeners().size(), 1U);
    // destroy() was not called, so the listener has to be removed when the object is freed.
    effect = nullptr; // the last reference
    EXPECT_EQ(engine->getStatusListeners().size(), 0U);
    engine->announce(ks::BaseEngine::ON_START); // would reach freed memory
    EXPECT_EQ(programLib->getCachedShaderCount(), 0U);
}

TEST_F(EffectLoadingTest, RenderGraphPathHandsTheEffectOverAndCompilesNothing) {
    auto library = std::make_shared<RecordingProgramLibrary>();
    // Installing a module makes its library the active one, so getProgramLibrary() returns it in
    // place of the classic library.
    ks::render::Factory::setRenderingModule(new TestRenderingModule(library));
    ASSERT_EQ(ks::render::getProgramLibrary(), library.get());
    engine->inited = true;
    IntrusivePtr<EffectAsset> effect = loadableEffect("graph");
    // Handing over and precompiling print nothing here, not even information lines.
    EXPECT_TRUE(load(effect).empty());
    EXPECT_THAT(library->added, testing::ElementsAre(effect.get()));
    EXPECT_TRUE(library->sharedPropertiesFilled); // before the library saw it
    EXPECT_EQ(EffectAsset::get("graph"), effect.get());
    ks::render::Factory::setRenderingModule(nullptr);
    EXPECT_EQ(ks::render::getProgramLibrary(), nullptr);
}

// One road whichever pipeline runs: the effect goes to the active library with the root's device.
// The classic library compiles every listed variant with the root's pipeline (whose macro wins,
// so the six records give two shaders); the render graph's is handed the effect and the classic
// one, still alive, compiles nothing.
TEST_F(EffectLoadingTest, PrecompileGoesToTheActiveLibraryOfEachPipeline) {
    engine->inited = true;
    // The pipeline's value replaces USE_B in each record. The six records shrink to USE_A true or
    // false with USE_B at 2, which gives two distinct keys.
    root->getPipeline()->setMacroInt("USE_B", 2);
    IntrusivePtr<EffectAsset> classic = loadableEffect("classic");
    load(classic);
    EXPECT_EQ(programLib->getCachedShaderCount(), 2U);
    EXPECT_EQ(device->createdCount(ks::gfx::ObjectType::SHADER), 2U);
    for (const bool useA : {true, false}) {
        const ks::MacroRecord defines{{"USE_A", useA}, {"USE_B", 2}};
        EXPECT_TRUE(programLib->hasCachedShader(programLib->getKey("classic-vs", defines))) << useA;
    }

    auto library = std::make_shared<RecordingProgramLibrary>();
    ks::render::Factory::setRenderingModule(new TestRenderingModule(library));
    IntrusivePtr<EffectAsset> graph = loadableEffect("graph");
    graph->shaders[0].hash = 21; // programs of one hash share their shaders
    graph->shaders[1].hash = 22;
    load(graph);
    using Handed = std::pair<ks::gfx::Device*, EffectAsset*>;
    // One hand-over and no more, carrying the root's device and this effect.
    EXPECT_THAT(library->precompiled, testing::ElementsAre(Handed{device, graph.get()}));
    EXPECT_EQ(programLib->getCachedShaderCount(), 2U);
    EXPECT_EQ(device->createdCount(ks::gfx::ObjectType::SHADER), 2U);

    // Back on the classic pipeline the effect, once registered there, compiles there.
    ks::render::Factory::setRenderingModule(nullptr);
    // The classic library was not active when this effect was loaded, so it has no templates for
    // it. They must be registered before precompile() can find the programs.
    programLib->registerEffect(graph.get());
    graph->precompile();
    // Two shaders from "classic" and two from "graph", where the pipeline's USE_B reduces six
    // records again.
    EXPECT_EQ(programLib->getCachedShaderCount(), 4U);
    // The recording library is no longer active and received nothing from the second precompile().
    EXPECT_EQ(library->precompiled.size(), 1U);
}

TEST_F(EffectLoadingTest, PrecompileWithoutAnyLibrarySkipsWithALogLine) {
    programLib.reset();
    engine->inited = true;
    IntrusivePtr<EffectAsset> effect = loadableEffect("orphan");
    // Two steps need the library and each logs its own line, in the order they run: first the
    // hand-over, then the precompiling.
    EXPECT_THAT(load(effect),
                testing::ElementsAre(
                    "[WARN]: EffectAsset: no program library yet, effect 'orphan' not handed over",
                    "[WARN]: EffectAsset: no program library, effect 'orphan' not pre-compiled"));
    EXPECT_EQ(device->createdCount(ks::gfx::ObjectType::SHADER), 0U);

    // Combinations past the shader list name nothing to compile: no second line.
    IntrusivePtr<EffectAsset> plain = makeEffect("plain");
    // One combination set but no shader at that index, so the precompile step has no work and
    // stays silent.
    plain->combinations.resize(1);
    plain->combinations[0]["USE_A"] = std::vector<bool>{true};
    EXPECT_THAT(load(plain), testing::ElementsAre("[WARN]: EffectAsset: no program library yet, "
                                                  "effect 'plain' not handed over"));
}

TEST_F(EffectLoadingTest, PrecompileBeforeTheRootSkipsWithALogLine) {
    // Removes the root but keeps the program library. Hand-over still works, while precompiling
    // lacks the root's device and pipeline.
    root.reset();
    engine->inited = true;
    IntrusivePtr<EffectAsset> effect = loadableEffect("early");
    EXPECT_THAT(load(effect),
                testing::ElementsAre(
                    "[WARN]: EffectAsset: no render root, effect 'early' not pre-compiled"));
    // A skipped precompile does not undo the registration.
    EXPECT_EQ(EffectAsset::get("early"), effect.get());

    // Nothing to compile: no root needed, no line.
    IntrusivePtr<EffectAsset> plain = makeEffect("plain");
    plain->shaders.resize(1);
    // The shader has a set, but the set is empty and lists no variants, so the missing root does
    // not matter.
    plain->combinations.resize(1);
    EXPECT_TRUE(load(plain).empty());
}

} // namespace
