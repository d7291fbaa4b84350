/*
 * Reads the blocks that a draw info and an entity share with scripts through script array buffers.
 * Asking twice has to give the same object, and a byte written through it has to show up in the
 * native getters.
 */
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace {

class RecordViews : public kstest::ScriptTest {};

TEST_F(RecordViews, ScriptsSeeTheSameBlockOnEveryCall) {
    ks::RenderDrawInfo info;
    se::Object* view = info.getAttrSharedBufferForJS();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(info.getAttrSharedBufferForJS(), view);
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(view->getArrayBufferData(&data, &length));
    EXPECT_EQ(length, 28U);
    data[20] = 6; // ibCount, written as a script would
    // Only the lowest byte of the field was written, so 6 is read back where the low byte comes
    // first.
    EXPECT_EQ(info.getIbCount(), 6U);

    ks::IntrusivePtr<ks::RenderEntity> entity = new ks::RenderEntity(ks::EntityStorage::LISTED);
    se::Object* entityView = entity->getEntitySharedBufferForJS();
    ASSERT_NE(entityView, nullptr);
    EXPECT_EQ(entity->getEntitySharedBufferForJS(), entityView);
    ASSERT_TRUE(entityView->getArrayBufferData(&data, &length));
    EXPECT_EQ(length, 12U);
    data[8] = 2; // maskMode
    EXPECT_TRUE(entity->getIsMaskInverted());
}

} // namespace
