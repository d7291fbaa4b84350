/*
 * Runs short script snippets against the bindings of KSObject, Vec2 and JSBNativeDataHolder, then
 * checks the native behind the script value, what the script reads back and which log lines came
 * out. Variables a snippet declares with var stay for later snippets of the same test, so the
 * steps build on one another and their order counts. Reference counts and the destroy queue are
 * read natively, because the script can't show who else holds an object.
 */
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/scene-graph/KSObject.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using kstest::BindingTest;

class ObjectBindingTest : public BindingTest {
protected:
    ObjectBindingTest() { _registerCallbacks = {register_all_kestrel}; }
    void TearDown() override {
        ks::KSObject::deferredDestroy(); // the queue must not outlive the test's objects
        BindingTest::TearDown();
    }
};

TEST_F(ObjectBindingTest, ConstructionNamesTheObjectAndLinksItsScriptObject) {
    struct Case {
        const char* code;
        const char* name;
    };
    // Numbers are written with up to 17 significant digits, so 0.1 shows its nearest double while
    // 7 stays "7". A null argument is accepted and gives the same empty name as no argument.
    const Case cases[] = {
        {"new jsb.KSObject()", ""},
        {"new jsb.KSObject(7)", "7"},
        {"new jsb.KSObject(0.1)", "0.10000000000000001"},
        {"new jsb.KSObject(null)", ""},
        {"new jsb.KSObject('box')", "box"},
    };
    for (const Case& c : cases) {
        se::Value value = run(c.code);
        ASSERT_TRUE(value.isObject()) << c.code;
        auto* object = value.toObject()->findTypedPrivateData<ks::KSObject>();
        ASSERT_NE(object, nullptr) << c.code;
        EXPECT_EQ(object->getName(), c.name) << c.code;
        EXPECT_EQ(object->getScriptObject(), value.toObject()) << c.code;
        EXPECT_EQ(object->getRefCount(), 1) << c.code; // the holder's reference only
    }
    // A refused construction still yields a script object, which is why toObject() can be followed
    // here. It has no private object, and that is how the test tells it from a successful one.
    for (const char* refused :
         {"new jsb.KSObject({})", "new jsb.KSObject(true)", "new jsb.KSObject(1, 2)"}) {
        kstest::CapturedLog log;
        se::Value value = run(refused);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_EQ(value.toObject()->getPrivateObject(), nullptr) << refused;
        EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of KSObject"))
            << joined(lines);
    }
}

TEST_F(ObjectBindingTest, PropertiesConvertAndStoreByTheirOwnRules) {
    run("var o = new jsb.KSObject('keep');");
    auto* object = native<ks::KSObject>("o");
    ASSERT_NE(object, nullptr);

    object->setObjectFlags(1);
    // The setter touches only the bits of 0x618 and leaves the others alone: bit 0, set natively
    // before, survives, giving 0x618 | 1 = 0x619. The getter masks in the same way, so the script
    // reads 0x618.
    run("o.hideFlags = 0xFFFFFFFF");
    EXPECT_EQ(object->getObjectFlags(), 0x619U);
    EXPECT_EQ(run("o.hideFlags").toDouble(), double(0x618));

    // This property applies no mask, and its value reads back as a signed 32-bit number: the top
    // bit alone comes out as -2147483648.
    run("o._objFlags = 0x80000000");
    EXPECT_EQ(run("o._objFlags").toDouble(), -2147483648.0);
    run("o._objFlags = 0");

    // "name" converts first and keeps the name on failure; "_name" writes what it converted.
    auto lines = logOf("o.name = true");
    EXPECT_EQ(object->getName(), "keep");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_KSObject_name_set")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "E/ [ERROR] Failed to invoke js_ks_KSObject_name_set"))
        << joined(lines);
    lines = logOf("o._name = true");
    EXPECT_EQ(object->getName(), "");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_KSObject__name_set")) << joined(lines);
    // A number is a valid name and becomes "5". Reading it through _name shows that both
    // properties work on one field.
    run("o.name = 5");
    EXPECT_EQ(run("o._name").toString(), "5");
    EXPECT_TRUE(run("o.isValid").toBoolean());
    // toString does not follow the name, which is "5" at this point.
    EXPECT_EQ(run("o.toString()").toString(), "");
    run("o.destruct()");
    EXPECT_EQ(object->getName(), "");
}

TEST_F(ObjectBindingTest, DestroyQueuesOnceAndTheDeferredPassFinishes) {
    run("var o = new jsb.KSObject('a');");
    auto* object = native<ks::KSObject>("o");
    ASSERT_NE(object, nullptr);
    // Counted relative to a baseline, so objects already waiting in the queue don't disturb the
    // check.
    const size_t queued = ks::KSObject::getQueuedObjectCount();
    EXPECT_TRUE(run("o._destroy()").toBoolean());
    // The second call also answers true but adds no second entry, so the count grows by one.
    EXPECT_TRUE(run("o._destroy()").toBoolean());
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), queued + 1);
    EXPECT_EQ(object->getRefCount(), 2); // the holder's and the queue's
    // The pass drops the queue's reference, taking the count from 2 to 1. The object is invalid
    // from here on but still allocated, because its script holder keeps it.
    run("jsb.KSObject.deferredDestroy()");
    EXPECT_FALSE(run("o.isValid").toBoolean());
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_TRUE(run("o._destroy()").toBoolean()); // the queued bit stays set

    // Immediate destruction bypasses the queue. A later _destroy therefore answers false for p,
    // while o above still answers true.
    run("var p = new jsb.KSObject('b'); p._destroyImmediate();");
    EXPECT_FALSE(run("p.isValid").toBoolean());
    EXPECT_FALSE(run("p._destroy()").toBoolean());
}

TEST_F(ObjectBindingTest, CountAndReceiverChecksComeBeforeTheCall) {
    run("var o = new jsb.KSObject('kept');");
    // One extra argument: the exact-count line, Undefined, the native not called.
    auto lines = logOf("var r = o.destruct(1);");
    EXPECT_TRUE(run("r === undefined").toBoolean());
    EXPECT_EQ(native<ks::KSObject>("o")->getName(), "kept");
    // The log line is checked in two parts, so whatever stands between the file name and the
    // closing bracket may change freely.
    EXPECT_TRUE(hasLine(lines, "[SE_ERROR]  (generated/kestrel/bindings/auto/jsb_kestrel_auto.cpp"))
        << joined(lines);
    EXPECT_TRUE(hasLine(lines, "): wrong number of arguments: 1, was expecting 0"))
        << joined(lines);
    EXPECT_TRUE(hasLine(lines, "E/ [ERROR] Failed to invoke js_ks_KSObject_destruct"))
        << joined(lines);

    // A receiver that wraps nothing, or wraps a native of another class: Undefined, silent.
    const char* silent[] = {
        "var r = jsb.KSObject.prototype.destruct.call(Object.create(jsb.KSObject.prototype));",
        "var r = jsb.KSObject.prototype.toString.call(new jsb.Vec2(1, 2));",
        "var r = Object.getOwnPropertyDescriptor(jsb.KSObject.prototype, 'name').get"
        "  .call(Object.create(jsb.KSObject.prototype));",
        "var r = jsb.KSObject.prototype._destroy.call(new jsb.Vec2(1, 2));",
    };
    for (const char* code : silent) {
        lines = logOf(code);
        EXPECT_TRUE(lines.empty()) << code << "\n" << joined(lines);
        EXPECT_TRUE(run("r === undefined").toBoolean()) << code;
    }
    EXPECT_EQ(native<ks::Vec2>("new jsb.Vec2(1, 2)")->x, 1.0F);
}

TEST_F(ObjectBindingTest, DataHolderBorrowsScriptBytesAndNeverFreesThem) {
    // subarray(2) starts 8 bytes into the buffer and spans two floats, hence a length of 8 bytes
    // and 7 as the first value. A holder that ignored the view's offset would give 5.
    run("var bytes = new Float32Array([5, 6, 7, 8]);"
        "var h = new jsb.JSBNativeDataHolder(bytes.subarray(2));");
    auto* holder = native<ks::JSBNativeDataHolder>("h");
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(holder->ownsBlock());
    EXPECT_EQ(holder->getLength(), 8U);
    // The holder's bytes are the view's: the Vec2 data form reads them through the holder.
    EXPECT_EQ(native<ks::Vec2>("new jsb.Vec2(h)")->x, 7.0F);
    // destroy twice: nothing freed (the bytes are the script's), nothing read afterwards.
    run("h.destroy(); h.destroy();");
    // After destroy the holder is empty, so a Vec2 can no longer be built from it, while the
    // script's array still has its 7.
    EXPECT_EQ(holder->getData(), nullptr);
    EXPECT_EQ(run("bytes[2]").toDouble(), 7.0);
    EXPECT_EQ(run("new jsb.Vec2(h)").toObject()->getPrivateObject(), nullptr);
}

TEST_F(ObjectBindingTest, ABorrowedBlockOutlivesItsSource) {
    // A holder owning a malloc'd block, as the image decoder hands them out.
    auto* block = static_cast<uint8_t*>(malloc(8));
    const float values[2] = {3, 4};
    std::memcpy(block, values, sizeof values);
    se::Value owner = run("new jsb.JSBNativeDataHolder()");
    owner.toObject()->setPrivateObject(new se::SharedPtrPrivateObject<ks::JSBNativeDataHolder>(
        std::make_shared<ks::JSBNativeDataHolder>(block, 8)));
    global()->setProperty("owner", owner);
    // The local value lets go as well, so that setting the script variable to null below really
    // drops the owner.
    owner.setUndefined();
    // fromOwner must be made before owner.destroy(), while the block is still there to borrow. The
    // inner holder is reachable only inside its function and is garbage once that returns.
    run("var fromOwner = new jsb.JSBNativeDataHolder(owner); owner.destroy(); owner = null;"
        "var fromBuffer = (function () {"
        "  var inner = new jsb.JSBNativeDataHolder(new Float32Array([9, 10]));"
        "  return new jsb.JSBNativeDataHolder(inner); })();");
    // Both sources are unreachable now, so the reads below work only if the new holders keep the
    // bytes alive themselves.
    collectGarbage();
    collectGarbage();
    auto* fromOwner = native<ks::Vec2>("new jsb.Vec2(fromOwner)");
    ASSERT_NE(fromOwner, nullptr);
    EXPECT_EQ(fromOwner->y, 4.0F);
    auto* fromBuffer = native<ks::Vec2>("new jsb.Vec2(fromBuffer)");
    ASSERT_NE(fromBuffer, nullptr);
    EXPECT_EQ(fromBuffer->x, 9.0F);
    EXPECT_EQ(fromBuffer->y, 10.0F);
}

TEST_F(ObjectBindingTest, DataHolderRefusesValuesThatAreNoData) {
    // The refusals cover a plain number, an object wrapping nothing, an object wrapping a native
    // of another class, and one argument too many.
    for (const char* code :
         {"new jsb.JSBNativeDataHolder(1)", "new jsb.JSBNativeDataHolder({})",
          "new jsb.JSBNativeDataHolder(new jsb.Vec2())", "new jsb.JSBNativeDataHolder(1, 2)"}) {
        kstest::CapturedLog log;
        se::Value value = run(code);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_EQ(value.toObject()->getPrivateObject(), nullptr) << code;
        EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of JSBNativeDataHolder"))
            << joined(lines);
    }
}

} // namespace
