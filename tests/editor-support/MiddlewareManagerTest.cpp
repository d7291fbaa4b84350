/*
 * Runs the MiddlewareManager singleton through its update and render passes and checks what they
 * leave in its streams, the 2D batcher and the recorded device buffers. Probe objects stand in for
 * real middleware: their callbacks attach, detach, destroy or write vertices from inside a pass,
 * and a shared log shows who ran and in what order. The first fixture covers registration,
 * queries, ids and lifetime; the second adds a render root, so that buffers can be followed up to
 * the upload. Since getInstance makes a new manager whenever none exists, both fixtures destroy it
 * after each test.
 */
#include "kestrel/editor-support/MiddlewareManager.h"

#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-2d/UIMeshBuffer.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using ks::middleware::IMiddleware;
using ks::middleware::IOTypedArray;
using ks::middleware::MeshBuffer;
using ks::middleware::MiddlewareManager;

// A middleware object whose passes log its name and run what a test gives them.
class Probe final : public IMiddleware {
public:
    // The log is borrowed and must outlive the probe. The deleted pointer is optional and lets a
    // test see the destructor run after the object itself is gone.
    Probe(std::string name, std::vector<std::string>* log, bool* deleted = nullptr)
        : _name(std::move(name)), _log(log), _deleted(deleted) {}
    ~Probe() override {
        if (_deleted) *_deleted = true;
    }
    void update(float dt) override {
        // std::to_string prints a float with six decimals, so a step of 1.0F is logged as "update
        // a 1.000000".
        _log->push_back("update " + _name + " " + std::to_string(dt));
        // The entry is logged before the callback runs, so a probe that detaches itself or
        // destroys the manager still shows up for this pass.
        if (onUpdate) onUpdate();
    }
    void render(float /*dt*/) override {
        _log->push_back("render " + _name);
        if (onRender) onRender();
    }
    std::function<void()> onUpdate;
    std::function<void()> onRender;

private:
    std::string _name;
    std::vector<std::string>* _log;
    bool* _deleted;
};

class MiddlewareManagerTest : public kstest::ScriptTest {
protected:
    // The manager goes first, while what the base fixture set up for its typed arrays is still
    // there.
    void TearDown() override {
        MiddlewareManager::destroyInstance();
        kstest::ScriptTest::TearDown();
    }
    // Asks for the instance on each call instead of keeping a pointer, because tests destroy the
    // manager midway and the next call must reach its successor.
    static MiddlewareManager* manager() { return MiddlewareManager::getInstance(); }
    std::vector<std::string> log;
};

TEST_F(MiddlewareManagerTest, UpdateStartsTheAttachInfoWithAZeroWord) {
    IOTypedArray* writer = manager()->getAttachInfoMgr()->writer();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->kind(), se::Object::TypedArrayType::FLOAT32);
    EXPECT_EQ(manager()->getRenderInfoMgr()->writer()->kind(), se::Object::TypedArrayType::UINT32);
    // Leaves 12 stale bytes in the stream. Update has to rewind before it writes its zero word:
    // the position then ends at 4, where appending without a rewind would give 16.
    writer->appendUint32(0xDEADBEEF);
    writer->appendUint32(0xDEADBEEF);
    writer->appendUint32(0xDEADBEEF);
    bool sawFlag = false;
    Probe probe("a", &log);
    probe.onUpdate = [&] { sawFlag = manager()->isUpdating && !manager()->isRendering; };
    manager()->attach(&probe);
    manager()->update(0.5F);
    EXPECT_TRUE(sawFlag);
    EXPECT_FALSE(manager()->isUpdating);
    EXPECT_EQ(writer->writePosition(), 4U);
    // The stream is typed as floats but the word was written as an integer, so its bytes are
    // copied out and compared as an integer. A missing write would show the old 0xDEADBEEF here.
    uint32_t first = 1;
    std::memcpy(&first, writer->data(), 4);
    EXPECT_EQ(first, 0U);
}

TEST_F(MiddlewareManagerTest, RegistrationDuringAndOutsidePasses) {
    Probe a("a", &log), b("b", &log), c("c", &log);
    // One registration scenario: arrange sets up a fresh manager, then two updates with a step of
    // 1 must log exactly firstPass and secondPass.
    struct Case {
        const char* what;
        std::function<void()> arrange; // before the first update
        std::vector<std::string> firstPass, secondPass;
    };
    const Case cases[] = {
        {"attach twice registers once",
         [&] {
             manager()->attach(&a);
             manager()->attach(&a);
         },
         {"update a 1.000000"},
         {"update a 1.000000"}},
        {"attached during a pass waits for the next",
         [&] {
             manager()->attach(&a);
             // The attach happens while the list is being walked. The callback is cleared before
             // the second pass, so b's entry there comes from this one attach.
             a.onUpdate = [&] { manager()->attach(&b); };
         },
         {"update a 1.000000"},
         {"update a 1.000000", "update b 1.000000"}},
        {"detaching itself: run, then gone",
         [&] {
             manager()->attach(&a);
             manager()->attach(&b);
             // Removing the running object must not shift the walk: b, next in the list, still
             // gets its turn in the same pass.
             a.onUpdate = [&] { manager()->detach(&a); };
         },
         {"update a 1.000000", "update b 1.000000"},
         {"update b 1.000000"}},
        {"detached later in the list is skipped at once",
         [&] {
             manager()->attach(&a);
             manager()->attach(&b);
             // b has not had its turn yet, so the pass has to notice the detach before calling it,
             // not merely drop b afterwards.
             a.onUpdate = [&] { manager()->detach(&b); };
         },
         {"update a 1.000000"},
         {"update a 1.000000"}},
        {"detach and attach again in one pass: the detach holds",
         [&] {
             manager()->attach(&a);
             manager()->attach(&b);
             a.onUpdate = [&] {
                 // The detach is still pending when b is attached again, and the attach does not
                 // cancel it. To get b back, a caller has to attach it once the pass is over.
                 manager()->detach(&b);
                 manager()->attach(&b);
             };
         },
         {"update a 1.000000"},
         {"update a 1.000000"}},
        {"a script clearing the flag does not end the pass",
         [&] {
             manager()->attach(&a);
             manager()->attach(&b);
             manager()->attach(&c);
             a.onUpdate = [&] {
                 // The flag is publicly writable, so detach cannot rely on it to know that a pass
                 // is running. Erasing a and b at once from the list a, b, c would leave only c at
                 // index 0, and a walk moving on to index 1 would miss it.
                 manager()->isUpdating = false;
                 manager()->detach(&a);
                 manager()->detach(&b);
             };
         },
         {"update a 1.000000", "update c 1.000000"},
         {"update c 1.000000"}},
        {"detach outside a pass removes at once; unknown objects change nothing",
         [&] {
             manager()->attach(&a);
             manager()->attach(&b);
             manager()->attach(&c);
             manager()->detach(&b);
             manager()->detach(&b);
             manager()->detach(nullptr);
         },
         {"update a 1.000000", "update c 1.000000"},
         {"update a 1.000000", "update c 1.000000"}},
    };
    for (const Case& c0 : cases) {
        SCOPED_TRACE(c0.what);
        // The probes are shared by all cases, so both the registrations and the callbacks of the
        // previous case have to go before the next one is arranged.
        MiddlewareManager::destroyInstance();
        a.onUpdate = b.onUpdate = c.onUpdate = nullptr;
        c0.arrange();
        log.clear();
        manager()->update(1.0F);
        EXPECT_EQ(log, c0.firstPass);
        // Only a is ever given a callback by the cases. Without it, the second pass shows purely
        // what the first one left registered.
        a.onUpdate = nullptr;
        log.clear();
        manager()->update(1.0F);
        EXPECT_EQ(log, c0.secondPass);
    }
}

// Pointer and length queries answer null or zero for a format without a mesh buffer and do not
// create one, so merely asking leaves no trace. getBufferCount does create it, which the order of
// the checks relies on.
TEST_F(MiddlewareManagerTest, QueriesMakeNoMeshBuffers) {
    EXPECT_EQ(manager()->getVBTypedArray(7, 0), nullptr);
    EXPECT_EQ(manager()->getIBTypedArray(6, 0), nullptr);
    EXPECT_EQ(manager()->getVBTypedArrayLength(6, 0), 0U);
    EXPECT_EQ(manager()->getIBTypedArrayLength(7, 0), 0U);
    // Still none: the count query is the one that makes it.
    EXPECT_EQ(manager()->getVBTypedArray(7, 0), nullptr);
    EXPECT_EQ(manager()->getBufferCount(7), 1U);
    EXPECT_NE(manager()->getVBTypedArray(7, 0), nullptr);
    // Only position 0 exists now, so 3 is past the end; the index is signed, and -1 is refused as
    // well.
    EXPECT_EQ(manager()->getVBTypedArray(7, 3), nullptr);
    EXPECT_EQ(manager()->getIBTypedArray(7, -1), nullptr);
    EXPECT_EQ(manager()->getVBTypedArray(7, 0)->getTypedArrayType(),
              se::Object::TypedArrayType::FLOAT32);
    EXPECT_EQ(manager()->getIBTypedArray(7, 0)->getTypedArrayType(),
              se::Object::TypedArrayType::UINT16);
}

TEST_F(MiddlewareManagerTest, ScriptFormatsThatNoVertexLayoutHasAreRefused) {
    // A format is the number of floats in a vertex. Zero and negative counts describe no vertex,
    // and 1 << 30 floats would take 2^32 bytes, which wraps to 0 in 32-bit arithmetic.
    for (const int32_t format : {0, -6, 65, 1 << 30}) {
        SCOPED_TRACE(format);
        const std::vector<std::string> lines =
            kstest::captureLogLines([&] { EXPECT_EQ(manager()->getBufferCount(format), 0U); });
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0], "[ERROR]: MiddlewareManager: no mesh buffer for vertex format " +
                                std::to_string(format));
        EXPECT_EQ(manager()->meshBufferFor(format), nullptr);
    }
}

TEST_F(MiddlewareManagerTest, ModuleIdsCountThroughEightBits) {
    std::vector<uint8_t> ids;
    // The counter is static, so its start depends on earlier calls in the process. 512 ids are two
    // full turns of 256, which puts the step from 255 to 0 in the sequence wherever it begins.
    for (int i = 0; i < 512; ++i) ids.push_back(MiddlewareManager::generateModuleID());
    for (std::size_t i = 1; i < ids.size(); ++i) {
        // The sum is an int, so the cast is needed at the wrap: 255 + 1 is 256, which becomes 0.
        EXPECT_EQ(ids[i], static_cast<uint8_t>(ids[i - 1] + 1)) << i;
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), 0), ids.end());
}

TEST_F(MiddlewareManagerTest, DestroyLeavesAttachedObjectsToTheirOwners) {
    bool aDeleted = false;
    bool bDeleted = false;
    // One object on the heap and one on the stack, both registered by plain pointer; the manager
    // may delete neither.
    auto* a = new Probe("a", &log, &aDeleted);
    Probe b("b", &log, &bDeleted);
    manager()->attach(a);
    manager()->attach(&b);
    MiddlewareManager::destroyInstance();
    EXPECT_EQ(MiddlewareManager::getInstanceIfExists(), nullptr);
    EXPECT_FALSE(aDeleted);
    EXPECT_FALSE(bDeleted);
    MiddlewareManager::destroyInstance(); // again: nothing

    // Detaching later reaches a fresh manager that never knew them: nothing happens.
    manager()->detach(a);
    manager()->update(1.0F);
    EXPECT_TRUE(log.empty());
    delete a;
    // Shows that the flag really follows the destructor, which gives the earlier check for false
    // its meaning.
    EXPECT_TRUE(aDeleted);
}

// The instance pointer is cleared at once, but the old object has to live until its own pass
// returns. When b's callback then asks for the manager it gets a new one, while the old pass goes
// on over its own list.
TEST_F(MiddlewareManagerTest, DestroyFromInsideAPassWaitsForItsEnd) {
    Probe a("a", &log), b("b", &log), c("c", &log);
    a.onUpdate = [] { MiddlewareManager::destroyInstance(); };
    b.onUpdate = [&] { manager()->detach(&c); }; // reaches a new manager
    // After the update returns this pointer serves for comparison only, as the object behind it is
    // gone.
    MiddlewareManager* first = manager();
    first->attach(&a);
    first->attach(&b);
    first->update(1.0F);
    // The pass finished on the old lists; the instance was forgotten at once.
    EXPECT_EQ(log, (std::vector<std::string>{"update a 1.000000", "update b 1.000000"}));
    ASSERT_NE(MiddlewareManager::getInstanceIfExists(), nullptr);
    // The new manager was made while the old one was still finishing its pass, so the two
    // addresses cannot coincide by reuse.
    EXPECT_NE(MiddlewareManager::getInstanceIfExists(), first);
    log.clear();
    manager()->update(1.0F);
    EXPECT_TRUE(log.empty());

    // The same from render.
    MiddlewareManager* second = manager();
    a.onRender = [] { MiddlewareManager::destroyInstance(); };
    second->attach(&a);
    // Gives the render pass a mesh buffer to deal with after the callback has destroyed the
    // instance.
    second->meshBufferFor(6);
    log.clear();
    second->render(1.0F);
    EXPECT_EQ(log, (std::vector<std::string>{"render a"}));
    // Unlike in the update half, no callback asked for the manager after the destroy, so none was
    // made.
    EXPECT_EQ(MiddlewareManager::getInstanceIfExists(), nullptr);
}

// ---- render: what reaches the 2D batcher and the device ----------------------------------

class MiddlewareRenderTest : public kstest::RenderCoreTest {
protected:
    // Destroying the manager takes its buffers back from the batcher, so it must happen while the
    // base fixture's root still exists.
    void TearDown() override {
        MiddlewareManager::destroyInstance();
        kstest::RenderCoreTest::TearDown();
    }
};

// Writes count vertices of the format (every float = tag) and a quad's indices.
void writeVertices(int32_t format, uint32_t count, float tag, std::vector<float>* written) {
    MeshBuffer* buffer = MiddlewareManager::getInstance()->meshBufferFor(format);
    std::vector<float> data(static_cast<std::size_t>(format) * count, tag);
    // Room for the whole block is secured before the append, so a block never straddles two buffer
    // positions. Format 6 with 4 vertices is 24 floats, or 96 bytes.
    buffer->vertexStage().ensureRoom(data.size() * 4, true);
    buffer->vertexStage().appendBytes(data.data(), data.size() * 4);
    const uint16_t indices[] = {0, 1, 2, 2, 3, 0};
    buffer->indexStage().appendBytes(indices, sizeof indices);
    if (written) written->insert(written->end(), data.begin(), data.end());
}

TEST_F(MiddlewareRenderTest, RenderPublishesAndRegistersEachFormatInAscendingOrder) {
    ks::Batcher2d* batcher = root->getBatcher2D();
    ASSERT_NE(batcher, nullptr);
    MiddlewareManager* mgr = MiddlewareManager::getInstance();
    // Left over from before the frame: render rewinds the stages first.
    writeVertices(6, 100, 9.0F, nullptr);

    std::vector<std::string> log;
    std::vector<float> six, seven;
    bool renderingSeen = false;
    Probe skeleton("s", &log);
    skeleton.onRender = [&] {
        renderingSeen = mgr->isRendering;
        writeVertices(7, 4, 7.0F, &seven);
        writeVertices(5, 4, 5.0F, nullptr);
        writeVertices(6, 4, 6.0F, &six);
    };
    mgr->attach(&skeleton);
    // A query for a format nobody draws must not show up at the batcher.
    EXPECT_EQ(mgr->getVBTypedArray(9, 0), nullptr);
    mgr->render(0.016F);
    EXPECT_TRUE(renderingSeen);
    EXPECT_FALSE(mgr->isRendering);

    // Formats 5 and 6 share 0xFFFE; ascending order leaves format 6's buffers there.
    MeshBuffer* mb6 = mgr->meshBufferFor(6);
    MeshBuffer* mb7 = mgr->meshBufferFor(7);
    ks::UIMeshBuffer* ui6 = batcher->findMeshBuffer(0xFFFE, 0);
    ks::UIMeshBuffer* ui7 = batcher->findMeshBuffer(0xFFFF, 0);
    EXPECT_EQ(ui6, mb6->uiMeshBuffers()[0]);
    EXPECT_EQ(ui7, mb7->uiMeshBuffers()[0]);
    EXPECT_EQ(batcher->findMeshBuffer(0xFFFE, 1), nullptr);
    ASSERT_NE(ui6, nullptr);
    ASSERT_NE(ui7, nullptr);
    // The offset is in bytes: 4 vertices of 6 floats make 96, and 4 of 7 floats make 112. Had the
    // 100 leftover vertices survived, format 6 would show another 2400.
    EXPECT_EQ(ui6->getByteOffset(), 4U * 24U);
    EXPECT_EQ(ui7->getByteOffset(), 4U * 28U);
    EXPECT_EQ(mgr->getVBTypedArrayLength(6, 0), 96U);
    EXPECT_EQ(mgr->getIBTypedArrayLength(6, 0), 12U);
    EXPECT_EQ(mgr->getBufferCount(6), 1U);

    // What the device receives when the batcher uploads a drawn middleware buffer.
    struct Expect {
        ks::UIMeshBuffer* ui;
        const std::vector<float>* vertices;
    };
    for (const Expect& e : {Expect{ui6, &six}, Expect{ui7, &seven}}) {
        ks::gfx::InputAssembler* ia = e.ui->acquireInputAssembler(device);
        ASSERT_NE(ia, nullptr);
        // Set by hand, as no batch is drawn here: six indices of two bytes each are what the index
        // buffer should then receive.
        e.ui->setIndexOffset(6);
        e.ui->setDirtyMark(1);
        e.ui->uploadBuffers();
        auto* vb = static_cast<ks::gfx::test::RecordingBuffer*>(ia->getVertexBuffers()[0]);
        auto* ib = static_cast<ks::gfx::test::RecordingBuffer*>(ia->getIndexBuffer());
        std::vector<float> uploaded(vb->lastUpdate.size() / 4);
        std::memcpy(uploaded.data(), vb->lastUpdate.data(), vb->lastUpdate.size());
        EXPECT_EQ(uploaded, *e.vertices);
        std::vector<uint16_t> indices(ib->lastUpdate.size() / 2);
        std::memcpy(indices.data(), ib->lastUpdate.data(), ib->lastUpdate.size());
        EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
    }

    // Destroying the manager takes its buffers back from the batcher, also from an accessor a
    // script registered one of them under; the script's own buffer stays.
    ks::UIMeshBuffer own;
    // The script's buffer sits at position 0 and the manager's two at 1 and 2. After the destroy
    // those two read null while position 0 keeps its pointer, so entries are removed without
    // moving the others.
    batcher->syncMeshBuffersToNative(3, {&own, ui7, ui6});
    MiddlewareManager::destroyInstance();
    EXPECT_EQ(batcher->findMeshBuffer(0xFFFE, 0), nullptr);
    EXPECT_EQ(batcher->findMeshBuffer(0xFFFF, 0), nullptr);
    EXPECT_EQ(batcher->findMeshBuffer(3, 0), &own);
    EXPECT_EQ(batcher->findMeshBuffer(3, 1), nullptr);
    EXPECT_EQ(batcher->findMeshBuffer(3, 2), nullptr);
    // The local buffer dies at the end of this test, so the batcher must let go of its pointer
    // first.
    batcher->syncMeshBuffersToNative(3, {});
}

TEST_F(MiddlewareRenderTest, AFrameOverTwoPositionsRegistersBoth) {
    MiddlewareManager* mgr = MiddlewareManager::getInstance();
    std::vector<std::string> log;
    Probe skeleton("s", &log);
    skeleton.onRender = [&] {
        // Together the two blocks hold 65545 vertices, more than 16-bit indices can address. The
        // second one therefore goes whole to position 1, where its length is 240 bytes.
        writeVertices(6, 65535, 1.0F, nullptr);
        writeVertices(6, 10, 2.0F, nullptr); // passes the full limit: position 1
    };
    mgr->attach(&skeleton);
    mgr->render(0.016F);
    EXPECT_EQ(mgr->getBufferCount(6), 2U);
    EXPECT_NE(mgr->getVBTypedArray(6, 1), nullptr);
    EXPECT_EQ(mgr->getVBTypedArrayLength(6, 1), 10U * 24U);
    ks::Batcher2d* batcher = root->getBatcher2D();
    MeshBuffer* mb = mgr->meshBufferFor(6);
    EXPECT_EQ(batcher->findMeshBuffer(0xFFFE, 0), mb->uiMeshBuffers()[0]);
    EXPECT_EQ(batcher->findMeshBuffer(0xFFFE, 1), mb->uiMeshBuffers()[1]);

    // The next frame starts at position 0 and keeps both positions registered.
    skeleton.onRender = [&] { writeVertices(6, 3, 3.0F, nullptr); };
    mgr->render(0.016F);
    // The count covers the positions used by the latest frame, so it falls back to 1 although the
    // second UI buffer stays alive and registered.
    EXPECT_EQ(mgr->getBufferCount(6), 1U);
    EXPECT_EQ(mgr->getVBTypedArrayLength(6, 0), 3U * 24U);
    EXPECT_EQ(batcher->findMeshBuffer(0xFFFE, 1), mb->uiMeshBuffers()[1]);
}

} // namespace
