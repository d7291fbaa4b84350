#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"

#include "kestrel/gfx/null/EmptyDevice.h"
#include "tests/renderer/render-graph/layout/LayoutArchiveWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ks::render {
namespace {

std::vector<uint8_t> archiveOf(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

// One root stage named as given.
std::vector<uint8_t> stageArchive(std::string_view name) {
    test::ArchiveWriter w;
    w.number(1).number(0).number(1).number(0);
    w.number(0).number(4294967295.0).string(name).number(0).number(0).number(0);
    w.number(0).number(0).number(0).number(0).number(0);
    return archiveOf(w.bytes);
}

class OtherModule final : public RenderingModule {
public:
    uint32_t getPassID(const std::string& /*name*/) const override { return 1; }
    uint32_t getSubpassID(uint32_t /*passID*/, const std::string& /*name*/) const override {
        return 2;
    }
    uint32_t getPhaseID(uint32_t /*id*/, const std::string& /*name*/) const override { return 3; }
};

class FactoryTest : public ::testing::Test {
protected:
    void TearDown() override {
        // What the engine's teardown does: the factory releases, then deletes what it owns.
        Factory::destroy(getRenderingModule());
        Factory::deleteAll();
        EXPECT_EQ(Factory::ownedCount(), 0U);
        EXPECT_EQ(getRenderingModule(), nullptr);
    }

    gfx::EmptyDevice device;
    ks::RenderCore renderCore{&device};
};

TEST_F(FactoryTest, InitLoadsTheLibraryAndCreatePipelineHandsOutOneRegisteredPipeline) {
    RenderingModule* module = Factory::init(&device, stageArchive("forward"));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(getRenderingModule(), module);
    auto* library = dynamic_cast<NativeProgramLibrary*>(getProgramLibrary());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->device, &device);
    EXPECT_EQ(library->layoutGraph.pathToVertex.find("/forward"), 0U);

    PipelineRuntime* pipeline = Factory::createPipeline();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(Factory::createPipeline(), pipeline);
    EXPECT_EQ(library->pipeline, pipeline);
    EXPECT_TRUE(pipeline->activate(nullptr));

    Factory::destroy(module);
    EXPECT_EQ(getRenderingModule(), nullptr);
    EXPECT_EQ(getProgramLibrary(), nullptr);
    EXPECT_EQ(module->getProgramLibrary(), nullptr);
    EXPECT_EQ(Factory::createPipeline(), nullptr); // no library to serve it
    EXPECT_EQ(Factory::ownedCount(), 2U);          // both kept for the engine's teardown
}

// The factory owns what it made: destroy, a second init and a later pipeline keep every
// earlier module and pipeline alive (a root or a pass may still point at them) until the
// engine's teardown deletes them all (ASan: no use after free, no leak).
TEST_F(FactoryTest, EveryModuleAndPipelineLivesUntilDeleteAll) {
    RenderingModule* first = Factory::init(&device, stageArchive("first"));
    ASSERT_NE(first, nullptr);
    PipelineRuntime* firstPipeline = Factory::createPipeline();
    ASSERT_NE(firstPipeline, nullptr);
    RenderingModule* second = Factory::init(&device, stageArchive("second"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Factory::ownedCount(), 3U);
    EXPECT_EQ(first->getPassID("first"), 0U); // still alive
    Factory::destroy(second);
    RenderingModule* third = Factory::init(&device, stageArchive("third"));
    ASSERT_NE(third, nullptr);
    PipelineRuntime* thirdPipeline = Factory::createPipeline();
    ASSERT_NE(thirdPipeline, nullptr);
    EXPECT_NE(thirdPipeline, firstPipeline);
    EXPECT_EQ(Factory::ownedCount(), 5U);
    firstPipeline->setMacroInt("probe", 1); // alive: ASan would stop here otherwise
    EXPECT_EQ(firstPipeline->getMacroInt("probe"), 1);
    EXPECT_EQ(second->getProgramLibrary(), nullptr); // released by destroy, not deleted

    Factory::deleteAll();
    EXPECT_EQ(Factory::ownedCount(), 0U);
    EXPECT_EQ(getRenderingModule(), nullptr);
    EXPECT_EQ(Factory::createPipeline(), nullptr);
}

// destroy frees a module's program library: the pipelines made on that library (and only those)
// let go of it at once, so a frame, a pass add or an earlier builder never reaches the freed
// library (ASan: no use after free).
TEST_F(FactoryTest, DestroyDetachesOnlyThePipelinesMadeOnItsLibrary) {
    RenderingModule* first = Factory::init(&device, stageArchive("first"));
    ASSERT_NE(first, nullptr);
    auto* firstPipeline = dynamic_cast<NativePipeline*>(Factory::createPipeline());
    ASSERT_NE(firstPipeline, nullptr);
    firstPipeline->beginSetup();
    std::unique_ptr<RenderPassBuilder> early(firstPipeline->addRenderPass(4, 4, "first"));
    ASSERT_NE(early, nullptr);
    RenderingModule* second = Factory::init(&device, stageArchive("second"));
    ASSERT_NE(second, nullptr);
    const ProgramLibrary* firstLibrary = first->getProgramLibrary();

    Factory::destroy(second); // the first pipeline is not on its library
    EXPECT_EQ(firstPipeline->programLibrary(), firstLibrary);
    EXPECT_FALSE(firstPipeline->isProgramLibraryReleased());

    const uint64_t generation = firstPipeline->setupGeneration();
    Factory::destroy(first);
    EXPECT_EQ(firstPipeline->programLibrary(), nullptr);
    EXPECT_TRUE(firstPipeline->isProgramLibraryReleased());
    EXPECT_GT(firstPipeline->setupGeneration(), generation); // the early builder is refused
    early->addRenderTarget("late");
    early->setName("late");
    EXPECT_EQ(std::unique_ptr<RenderPassBuilder>(firstPipeline->addRenderPass(4, 4, "first")),
              nullptr);
    EXPECT_EQ(std::unique_ptr<ComputePassBuilder>(firstPipeline->addComputePass("first")), nullptr);
    EXPECT_TRUE(firstPipeline->activate(nullptr));
    firstPipeline->render({}); // skipped with a line: no library
}

TEST_F(FactoryTest, AFailedInitKeepsTheEarlierModule) {
    RenderingModule* first = Factory::init(&device, stageArchive("first"));
    ASSERT_NE(first, nullptr);

    test::ArchiveWriter bad;
    bad.number(1).number(0).number(1).number(0);
    bad.number(7).number(4294967295.0).string("kind 7").number(0).number(0);
    EXPECT_EQ(Factory::init(&device, archiveOf(bad.bytes)), nullptr);
    EXPECT_EQ(Factory::init(&device, {}), nullptr); // no bytes at all
    EXPECT_EQ(Factory::init(nullptr, stageArchive("x")), nullptr);
    EXPECT_EQ(getRenderingModule(), first);

    // A second good init takes over; the earlier module keeps its library.
    RenderingModule* second = Factory::init(&device, stageArchive("second"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(getRenderingModule(), second);
    auto* kept = dynamic_cast<NativeProgramLibrary*>(first->getProgramLibrary());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->layoutGraph.names.at(0), "first");
}

TEST_F(FactoryTest, DestroyIgnoresNullAndOtherModulesAndCreatePipelineNeedsInit) {
    EXPECT_EQ(Factory::createPipeline(), nullptr);
    Factory::destroy(nullptr);
    auto* other = new OtherModule();
    Factory::setRenderingModule(other);
    Factory::destroy(other);
    EXPECT_EQ(getRenderingModule(), other);
    EXPECT_EQ(Factory::createPipeline(), nullptr);
}

TEST(PmrDeleterTest, ReturnsTheLibraryStorageWithItsSizeAndAlignmentEight) {
    class Counting : public ksstd::pmr::memory_resource {
    public:
        size_t freedBytes = 0;
        size_t freedAlignment = 0;

    protected:
        void* do_allocate(size_t bytes, size_t alignment) override {
            return ksstd::pmr::new_delete_resource()->allocate(bytes, alignment);
        }
        void do_deallocate(void* p, size_t bytes, size_t alignment) override {
            if (bytes == sizeof(NativeProgramLibrary)) {
                freedBytes = bytes;
                freedAlignment = alignment;
            }
            ksstd::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        }
        bool do_is_equal(const ksstd::pmr::memory_resource& other) const noexcept override {
            return this == &other;
        }
    } counting;
    void* storage = counting.allocate(sizeof(NativeProgramLibrary), 8);
    {
        std::shared_ptr<NativeProgramLibrary> library(
            new (storage) NativeProgramLibrary(PmrAllocator(&counting)), PmrDeleter{});
        library->layoutGraph.names.emplace_back("kept in the resource");
    }
    EXPECT_EQ(counting.freedBytes, sizeof(NativeProgramLibrary));
    EXPECT_EQ(counting.freedAlignment, 8U);
}

} // namespace
} // namespace ks::render
