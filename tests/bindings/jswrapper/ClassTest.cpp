/*
 * Tests the layer that exposes C++ classes to V8 scripts: se::Class, the call adapters around
 * native bodies, the registry from C++ types to classes, and the reuse of argument lists and
 * se::Objects between calls. A body reads an se::State, may fetch the typed native of its
 * receiver, sets a result and returns false to report failure. Macros wrap the bodies in V8
 * callbacks that go through the matching se adapter, and the register callbacks hand these to the
 * classes before a test runs. Bodies leave counts and pointers in file-level globals, which the
 * tests inspect after running a script.
 */
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/CountingOperatorNew.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

// Natives bound below.
struct Counter {
    // Counts the Counters in existence, so a leaked or unexpected native shows. A Counter must not
    // be copied: the implicit copy constructor does not add here, but the copy's destructor
    // subtracts.
    static int alive;
    int value{0};
    Counter() { ++alive; }
    ~Counter() { --alive; }
};
int Counter::alive = 0;

// The areas of Shape and Circle differ, so a 3 from a method typed for Shape proves that the
// Circle's override ran.
struct Shape {
    virtual ~Shape() = default;
    virtual double area() const { return 1.0; }
};
struct Circle : Shape {
    double area() const override { return 3.0; }
};

// Set by the register callbacks and read by the constructor wrappers at each construction.
se::Class* gCounterClass = nullptr;
se::Class* gShapeClass = nullptr;
se::Class* gCircleClass = nullptr;
int gFinalizerRuns = 0;
int gBodyCalls = 0;
// Written by each call of js_Counter_add, so a test sets it to false first to be sure that the
// call it makes wrote it.
bool gThisWasNull = false;
size_t gSetterArgCount = 0;
bool gSetterArgUndefined = false;
size_t gLastArgCount = 0;
uint32_t gDeepestDepth = 0;

// Bodies.
bool js_new_Counter(se::State& s) {
    auto counter = std::make_shared<Counter>();
    if (!s.args().empty()) counter->value = s.args()[0].toInt32();
    // The private object takes a share in the Counter. The local share ends at the return, and
    // from then on the Counter lives as long as its wrapper.
    s.thisObject()->setPrivateObject(new se::SharedPtrPrivateObject<Counter>(counter));
    return true;
}
bool js_Counter_add(se::State& s) {
    // Noted before the failure check, so a test can tell a null receiver from one that wraps
    // another class.
    gThisWasNull = s.thisObject() == nullptr;
    auto* counter = s.thisObject() ? s.thisObject()->getTypedPrivateData<Counter>() : nullptr;
    // A null receiver and a native of the wrong class both end here. No result is set, so the
    // script gets undefined.
    if (counter == nullptr) return false;
    for (const se::Value& v : s.args()) counter->value += v.toInt32();
    s.rval().setInt32(counter->value);
    return true;
}
bool js_Counter_get_value(se::State& s) {
    auto* counter = s.thisObject() ? s.thisObject()->getTypedPrivateData<Counter>() : nullptr;
    if (counter == nullptr) return false;
    s.rval().setInt32(counter->value);
    return true;
}
bool js_Counter_set_value(se::State& s) {
    gSetterArgCount = s.args().size();
    // Index 0 is read without a size check because the setter adapter passes one value even when
    // the script gave none.
    gSetterArgUndefined = s.args()[0].isUndefined();
    auto* counter = s.thisObject() ? s.thisObject()->getTypedPrivateData<Counter>() : nullptr;
    if (counter == nullptr) return false;
    counter->value = s.args()[0].toInt32();
    return true;
}
bool js_Counter_fail(se::State& s) {
    // The result is set before the failure is reported, to show that it still reaches the script.
    s.rval().setString("partial");
    return false;
}
// The adapter has to catch this, since a C++ exception must not unwind through V8's frames.
bool js_Counter_throw(se::State& /*s*/) { throw std::runtime_error("boom"); }
// Calls back into the script function given as first argument, nesting adapters.
bool js_Counter_nest(se::State& s) {
    ++gBodyCalls;
    // Read inside the body, while the argument lists of this call and of the calls around it are
    // in use, so the maximum is the real nesting.
    gDeepestDepth = std::max(gDeepestDepth, se::ArgumentArrayPool::depth());
    const int level = s.args()[1].toInt32();
    if (level > 0) {
        // Passes level - 1 down, so a start at 6 runs the body for 6, 5, 4, 3, 2, 1 and 0, seven
        // times. A failure further in is handed out as this body's own return value.
        se::ValueVector next{se::Value(level - 1)};
        return s.args()[0].toObject()->call(next, nullptr);
    }
    return true;
}
bool js_Counter_count(se::State& s) {
    gLastArgCount = s.args().size();
    int sum = 0;
    for (const se::Value& v : s.args()) sum += v.toInt32();
    s.rval().setInt32(sum);
    return true;
}
bool js_Counter_make(se::State& s) {
    s.rval().setString("static");
    return true;
}
// Hands its receiver back as a kept result, then (by its first argument) reads the result as a
// value, replaces it, or fails.
bool js_Counter_itself(se::State& s) {
    const int mode = s.args().empty() ? 0 : s.args()[0].toInt32();
    // thisObject is null when the receiver wraps nothing; the script then gets undefined.
    s.setKeptResult(s.thisObject());
    // Reading the result as a value must show the kept object as an ordinary object value.
    if (mode == 1) return s.rval().isObject() && s.rval().toObject() == s.thisObject();
    if (mode == 2) s.rval().setInt32(7);
    // Mode 3 reports failure after the result is in place, so the adapter has both a result to
    // return and an error to log.
    return mode != 3;
}
// Only counts. The Counter itself is released by the shared_ptr in the private object.
bool js_Counter_finalize(se::State& /*s*/) {
    ++gFinalizerRuns;
    return true;
}
bool js_new_Shape(se::State& s) {
    s.thisObject()->setPrivateObject(
        new se::SharedPtrPrivateObject<Shape>(std::make_shared<Shape>()));
    return true;
}
bool js_new_Circle(se::State& s) {
    s.thisObject()->setPrivateObject(
        new se::SharedPtrPrivateObject<Circle>(std::make_shared<Circle>()));
    return true;
}
// Asks for a Shape, and a Circle passes too, because its class was created with Shape's prototype
// as the parent.
bool js_Shape_area(se::State& s) {
    auto* shape = s.thisObject() ? s.thisObject()->getTypedPrivateData<Shape>() : nullptr;
    if (shape == nullptr) return false;
    s.rval().setDouble(shape->area());
    return true;
}

// Wrappers, as the bindings write them.
#define KS_TEST_FUNCTION(body)                                         \
    void body##Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callFunctionBody(info, body, #body);                       \
    }
// body##Wrap is the name to hand to se::Class, and #body is the text the adapter logs, so renaming
// a body changes the messages that the tests expect.
#define KS_TEST_GETTER(body)                                           \
    void body##Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callGetterBody(info, body, #body);                         \
    }
#define KS_TEST_SETTER(body)                                           \
    void body##Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callSetterBody(info, body, #body);                         \
    }
#define KS_TEST_FINALIZER(body) \
    void body##Wrap(se::Object* object) { se::callFinalizerBody(object, body, #body); }
// cls names a global inside the generated function, so it is read at each construction. This lets
// the wrapper be passed to Class::create before the global is set, as registerCounter does.
#define KS_TEST_CONSTRUCTOR(body, cls, finalizer)                      \
    void body##Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callConstructorBody(info, body, finalizer, cls, #body);    \
    }

// A constructor wrapper refers to its finalizer wrapper, so js_Counter_finalize must be expanded
// before js_new_Counter. Classes without a finalizer pass nullptr.
KS_TEST_FUNCTION(js_Counter_add)
KS_TEST_FUNCTION(js_Counter_fail)
KS_TEST_FUNCTION(js_Counter_throw)
KS_TEST_FUNCTION(js_Counter_nest)
KS_TEST_FUNCTION(js_Counter_count)
KS_TEST_FUNCTION(js_Counter_make)
KS_TEST_FUNCTION(js_Counter_itself)
KS_TEST_FUNCTION(js_Shape_area)
KS_TEST_GETTER(js_Counter_get_value)
KS_TEST_SETTER(js_Counter_set_value)
KS_TEST_FINALIZER(js_Counter_finalize)
KS_TEST_CONSTRUCTOR(js_new_Counter, gCounterClass, js_Counter_finalizeWrap)
KS_TEST_CONSTRUCTOR(js_new_Shape, gShapeClass, nullptr)
KS_TEST_CONSTRUCTOR(js_new_Circle, gCircleClass, nullptr)

bool registerCounter(se::Object* global) {
    se::Class* cls = se::Class::create("Counter", global, nullptr, js_new_CounterWrap);
    if (cls == nullptr) return false;
    // The flags hide the property from Object.keys and make assignment and delete ineffective; the
    // first test checks all three effects.
    cls->defineStaticProperty("__isJSB", se::Value(true),
                              se::Class::READ_ONLY | se::Class::DONT_ENUM | se::Class::DONT_DELETE);
    cls->defineProperty("value", js_Counter_get_valueWrap, js_Counter_set_valueWrap);
    // Shares the getter of value but has no setter.
    cls->defineProperty("readOnly", js_Counter_get_valueWrap, nullptr);
    cls->defineFunction("add", js_Counter_addWrap);
    cls->defineFunction("fail", js_Counter_failWrap);
    // The script's name differs from the body's here, and log messages use the body's name,
    // js_Counter_throw.
    cls->defineFunction("explode", js_Counter_throwWrap);
    cls->defineFunction("nest", js_Counter_nestWrap);
    cls->defineFunction("count", js_Counter_countWrap);
    cls->defineFunction("itself", js_Counter_itselfWrap);
    cls->defineStaticFunction("make", js_Counter_makeWrap);
    cls->defineStaticProperty("VERSION", se::Value(3), 0);
    cls->defineFinalizeFunction(js_Counter_finalizeWrap);
    // The members are defined before install, and the class is entered in the registry only once
    // install has succeeded.
    if (!cls->install()) return false;
    se::ClassTypeRegistry::add<Counter>(cls);
    gCounterClass = cls;
    kstest::engine()->clearException();
    return true;
}

bool registerShapes(se::Object* global) {
    gShapeClass = se::Class::create("Shape", global, nullptr, js_new_ShapeWrap);
    gShapeClass->defineFunction("area", js_Shape_areaWrap);
    if (!gShapeClass->install()) return false;
    se::ClassTypeRegistry::add<Shape>(gShapeClass);
    // Shape's prototype becomes the parent, so Circle needs no area of its own and inherits it.
    // Shape therefore has to be created first.
    gCircleClass = se::Class::create("Circle", global, gShapeClass->getProto(), js_new_CircleWrap);
    if (!gCircleClass->install()) return false;
    se::ClassTypeRegistry::add<Circle>(gCircleClass);
    return true;
}

class ClassTest : public kstest::ScriptTest {
protected:
    ClassTest() { _registerCallbacks = {registerCounter, registerShapes}; }
    // The globals not reset here keep their values from earlier tests, so a test that reads one of
    // them first sets it or makes the call that writes it.
    void SetUp() override {
        gFinalizerRuns = 0;
        gBodyCalls = 0;
        gDeepestDepth = 0;
        kstest::ScriptTest::SetUp();
    }
    static int evalInt(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v.toInt32();
    }
};

} // namespace

TEST_F(ClassTest, InstallsConstructsCallsAndFinalizes) {
    // The constructor sets 5, and add puts 1 and 2 on top: 8.
    EXPECT_EQ(evalInt("var c = new Counter(5); c.add(1, 2)"), 8);
    EXPECT_EQ(evalInt("c.value = 40; c.value"), 40);
    EXPECT_EQ(evalInt("c instanceof Counter ? 1 : 0"), 1);
    EXPECT_EQ(evalInt("Counter.VERSION"), 3);
    se::Value text;
    ASSERT_TRUE(eval("Counter.make()", &text));
    EXPECT_EQ(text.toString(), "static");
    EXPECT_EQ(evalInt("Counter.__isJSB === true && "
                      "!Object.keys(Counter).includes('__isJSB') ? 1 : 0"),
              1);
    // In non-strict code a refused delete or assignment raises no error, so the value read
    // afterwards is what tells that both were refused.
    EXPECT_EQ(
        evalInt("delete Counter.__isJSB; Counter.__isJSB = 5; Counter.__isJSB === true ? 1 : 0"),
        1);
    EXPECT_EQ(evalInt("c.readOnly = 3; c.readOnly"), 40); // no setter: the write is ignored
    EXPECT_EQ(Counter::alive, 1);
    EXPECT_EQ(se::ClassTypeRegistry::find<Counter>(), gCounterClass);

    // c was the script's reference to the wrapper. Once it is collected, the finalizer must have
    // run once, the Counter must be gone and the map from natives to objects must be empty.
    ASSERT_TRUE(eval("c = null;"));
    collectGarbage();
    EXPECT_EQ(gFinalizerRuns, 1);
    EXPECT_EQ(Counter::alive, 0);
    EXPECT_EQ(se::NativeObjectMap::size(), 0U);
}

TEST_F(ClassTest, ConstructorCalledWithoutNewThrowsAndWrapsNothing) {
    // Compared after the refused call, to show that it left no se::Object behind.
    const uint32_t objectsBefore = se::Object::getLiveCount();
    se::Value result;
    ASSERT_TRUE(
        eval("var r; try { Counter(5); r = 'no error'; } catch (e) {"
             " r = (e instanceof TypeError) + ':' + e.message; } r",
             &result));
    EXPECT_EQ(result.toString(), "true:js_new_Counter: a constructor needs 'new'");
    EXPECT_EQ(Counter::alive, 0);
    EXPECT_EQ(se::Object::getLiveCount(), objectsBefore);
}

TEST_F(ClassTest, WrappedObjectsComeBackAsTheSameObject) {
    se::Value counter;
    ASSERT_TRUE(eval("var keep = new Counter(1); keep", &counter));
    ASSERT_TRUE(counter.isObject());
    EXPECT_EQ(counter.toObject()->getClass(), gCounterClass);
    EXPECT_NE(counter.toObject()->getTypedPrivateData<Counter>(), nullptr);
    se::Value again;
    ASSERT_TRUE(eval("keep", &again));
    // One se::Object stands for one wrapped script object however often a script hands it out, so
    // pointers can be compared. counter and again add one root each, hence the 2 below.
    EXPECT_EQ(again.toObject(), counter.toObject());
    EXPECT_EQ(counter.toObject()->getRootCount(), 2U); // each value roots once
}

TEST_F(ClassTest, ObjectWithClassIsAnInstanceWithoutConstructor) {
    // Builds the instance without running js_new_Counter, so alive stays 0. The caller gets a
    // reference of its own, which decRef gives back at the end.
    se::Object* object = se::Object::createObjectWithClass(gCounterClass);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Counter::alive, 0);
    ASSERT_TRUE(global()->setProperty("made", se::Value(object)));
    EXPECT_EQ(evalInt("made instanceof Counter ? 1 : 0"), 1);
    // Nothing attached yet: a method sees a null this object, never a stray pointer.
    CapturedLog capture;
    gThisWasNull = false;
    ASSERT_TRUE(eval("made.add(1)"));
    EXPECT_TRUE(gThisWasNull);
    EXPECT_THAT(capture.stop(), HasSubstr("E/ [ERROR] Failed to invoke js_Counter_add\n"));
    ASSERT_TRUE(eval("made = null;"));
    object->decRef();
}

TEST_F(ClassTest, FailedBodyLogsItsNameAndReturnsItsResult) {
    CapturedLog capture;
    se::Value result;
    // The eval succeeds although the body returned false: the failure goes to the log and does not
    // become a script exception.
    ASSERT_TRUE(eval("new Counter().fail()", &result));
    EXPECT_EQ(result.toString(), "partial");
    const std::string out = capture.stop();
    EXPECT_THAT(out, HasSubstr("[ERROR]: E/ [ERROR] Failed to invoke js_Counter_fail\n"));
}

TEST_F(ClassTest, ThrowingBodyDoesNotReachTheScript) {
    CapturedLog capture;
    se::Value result;
    // r becomes 'ok' only if the statement after explode runs, which tells a C++ exception stopped
    // in the adapter from one passed on as a script exception.
    ASSERT_TRUE(
        eval("var r = 'none'; try { new Counter().explode(); r = 'ok'; } "
             "catch (e) { r = 'caught'; } r",
             &result));
    EXPECT_EQ(result.toString(), "ok");
    const std::string out = capture.stop();
    EXPECT_THAT(out, HasSubstr("E/ js_Counter_throw threw: boom\n"));
    EXPECT_THAT(out, HasSubstr("E/ [ERROR] Failed to invoke js_Counter_throw\n"));
}

TEST_F(ClassTest, ReceiverThatWrapsNothingGivesANullThis) {
    CapturedLog capture;
    gThisWasNull = false;
    ASSERT_TRUE(eval("Counter.prototype.add.call({}, 1)"));
    EXPECT_TRUE(gThisWasNull);
    // Reset between the cases, or the second would pass on the first one's result.
    gThisWasNull = false;
    // A Proxy is an object to the script but wraps no native, so it must be treated like the plain
    // object above.
    ASSERT_TRUE(eval("Counter.prototype.add.call(new Proxy({}, {}), 1)"));
    EXPECT_TRUE(gThisWasNull);
    ASSERT_TRUE(eval("Counter.prototype.add.call(7)"));
    EXPECT_THAT(capture.stop(), HasSubstr("Failed to invoke js_Counter_add"));
}

TEST_F(ClassTest, SetterWithoutValueSeesOneUndefined) {
    // call(c) gives a receiver but no value. The body still gets one argument, undefined, which
    // toInt32 turns into 0, so value falls from 9 to 0.
    ASSERT_TRUE(
        eval("var c = new Counter(9);"
             "Object.getOwnPropertyDescriptor(Counter.prototype, 'value').set.call(c)"));
    EXPECT_EQ(gSetterArgCount, 1U);
    EXPECT_TRUE(gSetterArgUndefined);
    EXPECT_EQ(evalInt("c.value"), 0);
}

TEST_F(ClassTest, MismatchedNativeClassIsRefused) {
    EXPECT_EQ(evalInt("new Shape().area()"), 1);
    EXPECT_EQ(evalInt("new Circle().area()"), 3); // a Circle is a Shape
    EXPECT_EQ(gCircleClass->getParentClass(), gShapeClass);
    CapturedLog capture;
    se::Value result;
    // The receiver does wrap a native, but a Counter; the class check keeps the body from reading
    // it as a Shape. typeid names differ between compilers, so the expected text is built from
    // them.
    ASSERT_TRUE(eval("Shape.prototype.area.call(new Counter(2))", &result));
    EXPECT_TRUE(result.isUndefined());
    const std::string out = capture.stop();
    EXPECT_THAT(out, HasSubstr(std::string("wraps a native ") + typeid(Counter).name() +
                               ", not a " + typeid(Shape).name()));
    EXPECT_THAT(out, HasSubstr("Failed to invoke js_Shape_area"));
    EXPECT_EQ(evalInt("Counter.prototype.add.call(new Circle(), 1) === undefined ? 1 : 0"), 1);
}

TEST_F(ClassTest, ArgumentPoolNestsBeyondFiveLevels) {
    // Each level: script -> native nest -> script function -> native nest ...
    ASSERT_TRUE(
        eval("var c = new Counter(); function again(n) { c.nest(again, n); } "
             "c.nest(again, 6);"));
    // Levels 6 to 0 make seven bodies, all open at the deepest point and two more than the five
    // pooled lists. The depth must be back at 0 once the outermost call returns.
    EXPECT_EQ(gBodyCalls, 7);
    EXPECT_EQ(gDeepestDepth, 7U);
    EXPECT_EQ(se::ArgumentArrayPool::depth(), 0U);
}

TEST_F(ClassTest, ZeroArgumentCallsAndUndefinedResults) {
    // A call without arguments sees an empty list; a body that sets no result gives undefined,
    // also right after a call that returned a value.
    ASSERT_TRUE(eval("var c = new Counter(4);"));
    struct Case {
        const char* code;
        const char* expected;
        size_t argCount;
    };
    // The rows share one counter, so their order matters. In the fourth, add(1) gives 5, the
    // refused call undefined, which an array prints as nothing, and count() 0: \"5,,0\". In the
    // fifth, add(1) gives 6, plus 1 is 7, followed by the text \"undefined\".
    const Case cases[] = {
        {"String(c.count())", "0", 0},
        {"String(c.count(2, 3))", "5", 2},
        {"String(c.add())", "4", 0},
        {"String([c.add(1), Counter.prototype.add.call(new Circle()), c.count()])", "5,,0", 0},
        {"String(c.add(1) + 1) + typeof Counter.prototype.add.call(new Circle())", "7undefined", 0},
    };
    for (const Case& c : cases) {
        CapturedLog capture; // the failing calls log
        // 99 marks the value as not written. Rows that never call count() leave it there, and the
        // check of the argument count is skipped for them.
        gLastArgCount = 99;
        se::Value result;
        ASSERT_TRUE(eval(c.code, &result)) << c.code;
        EXPECT_EQ(result.toString(), c.expected) << c.code;
        if (gLastArgCount != 99) {
            EXPECT_EQ(gLastArgCount, c.argCount) << c.code;
        }
        capture.stop();
    }
    EXPECT_EQ(se::ArgumentArrayPool::depth(), 0U);
}

TEST_F(ClassTest, KeptResultsComeBackAsTheObjectOrAsWhatReplacedThem) {
    se::Value counter;
    ASSERT_TRUE(eval("var c = new Counter(4); c", &counter));
    se::Object* object = counter.toObject();
    // Taken while counter holds the object. The rows hand the object out in several ways, and the
    // same number must remain after the last one.
    const uint32_t refsBefore = object->getRefCount();
    struct Case {
        const char* code;
        const char* expected;
        bool logs;
    };
    // The number in a call is the mode of js_Counter_itself. The last row has no native receiver,
    // so a null object is kept; the body still succeeds and nothing is logged.
    const Case cases[] = {
        {"String(c.itself() === c)", "true", false},
        {"String(c.itself(1) === c)", "true", false}, // read as a value first
        {"String(c.itself(2))", "7", false},          // replaced by a later result
        {"String(c.itself(3) === c)", "true", true},  // a failed body still gives its result
        {"String(Counter.prototype.itself.call({}))", "undefined", false}, // no receiver
    };
    for (const Case& c : cases) {
        CapturedLog capture;
        se::Value result;
        ASSERT_TRUE(eval(c.code, &result)) << c.code;
        EXPECT_EQ(result.toString(), c.expected) << c.code;
        const std::string out = capture.stop();
        EXPECT_EQ(out.find("Failed to invoke js_Counter_itself") != std::string::npos, c.logs)
            << c.code << ": " << out;
    }
    // No reference is left behind by either way of handing the object back.
    EXPECT_EQ(object->getRefCount(), refsBefore);
}

TEST_F(ClassTest, CallsWithManyArgumentsGetTheirOwnList) {
    // Builds a call with 21 arguments, one more than a pooled list takes. Their sum is 21 * 22 / 2
    // = 231, so a lost argument would show.
    std::string code = "var c = new Counter(); c.count(1";
    for (int i = 2; i <= 21; ++i) code += "," + std::to_string(i);
    code += ")";
    se::Value result;
    ASSERT_TRUE(eval(code.c_str(), &result));
    EXPECT_EQ(gLastArgCount, 21U);
    EXPECT_EQ(result.toInt32(), 231); // every argument arrived, in order of count
    // A small call straight afterwards must not see anything of the large one.
    ASSERT_TRUE(eval("c.count(1, 2, 3)", &result));
    EXPECT_EQ(gLastArgCount, 3U);
    EXPECT_EQ(result.toInt32(), 6);
    EXPECT_EQ(se::ArgumentArrayPool::depth(), 0U);
}

// Works without an engine. The pool's state is not tied to one test, so what is acquired here is
// released again and the depth ends at 0.
TEST(ArgumentArrayPool, PooledUpToTwentyAndFiveLevels) {
    bool onHeap[7] = {};
    se::ValueVector* lists[7];
    // onHeap is filled in by acquire and must be passed back to release with the same list. Lists
    // 0 to 4 come from the pool; the sixth finds all five in use and comes from the heap.
    for (int i = 0; i < 6; ++i) lists[i] = se::ArgumentArrayPool::acquire(3, onHeap[i]);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(onHeap[i]);
    EXPECT_TRUE(onHeap[5]);
    EXPECT_EQ(lists[5]->size(), 3U);
    EXPECT_NE(lists[0], lists[1]);
    // Released in the reverse order of acquiring, as nested calls would do it.
    for (int i = 5; i >= 0; --i) se::ArgumentArrayPool::release(lists[i], onHeap[i]);
    // No other list is in use now, so the size of 21 alone sends this one to the heap.
    lists[6] = se::ArgumentArrayPool::acquire(21, onHeap[6]);
    EXPECT_TRUE(onHeap[6]);
    EXPECT_EQ(lists[6]->size(), 21U);
    se::ArgumentArrayPool::release(lists[6], onHeap[6]);
    EXPECT_EQ(se::ArgumentArrayPool::depth(), 0U);
}

namespace {
int gCtorHookLookups = 0;
// The undefined result means that no hook is found, while the count tells how often one was looked
// for.
bool countingGetterBody(se::State& s) {
    ++gCtorHookLookups;
    s.rval().setUndefined();
    return true;
}
KS_TEST_GETTER(countingGetterBody)
} // namespace

TEST_F(ClassTest, CtorHookIsLookedUpOnce) {
    // The hook found on the first construction is remembered and called with the arguments.
    ASSERT_TRUE(
        eval("var seen = []; Counter.prototype._ctor = function (a) { seen.push(a); };"
             "new Counter(1); new Counter(2);"));
    EXPECT_EQ(evalInt("seen.length"), 2);
    EXPECT_EQ(evalInt("seen[1]"), 2);
    // Replacing _ctor after the first construction has no effect: seen[2] is the argument 3, not
    // the text 'replaced'. A hook must therefore be in place before the first instance is made.
    ASSERT_TRUE(
        eval("Counter.prototype._ctor = function () { seen.push('replaced'); };"
             "new Counter(3); seen[2]"));
    EXPECT_EQ(evalInt("seen[2]"), 3); // the cached hook, not a fresh lookup
    EXPECT_TRUE(gCounterClass->isCtorHookLookedUp());

    // A class without a hook looks once: an accessor on the prototype counts the lookups.
    gCtorHookLookups = 0;
    // The first new Shape reads the accessor, gets undefined and remembers that there is no hook,
    // so three constructions make one lookup.
    gShapeClass->getProto()->defineAccessorProperty("_ctor", countingGetterBodyWrap, nullptr);
    ASSERT_TRUE(eval("new Shape(); new Shape(); new Shape();"));
    EXPECT_EQ(gCtorHookLookups, 1);
    EXPECT_TRUE(gShapeClass->isCtorHookLookedUp());
    EXPECT_EQ(gShapeClass->getCtorHook(), nullptr);
}

TEST_F(ClassTest, ClassPathAndRegistry) {
    ASSERT_TRUE(eval("var outer = { inner: {} };"));
    // The names before the last must already be objects: create makes no missing parents and gives
    // nullptr, as the path through \"missing\" shows. A class can be installed without a
    // constructor wrapper.
    se::Class* nested = se::Class::create({"outer", "inner", "Deep"}, global(), nullptr, nullptr);
    ASSERT_NE(nested, nullptr);
    ASSERT_TRUE(nested->install());
    EXPECT_EQ(evalInt("typeof outer.inner.Deep === 'function' ? 1 : 0"), 1);
    EXPECT_EQ(se::Class::create({"missing", "Deep"}, global(), nullptr, nullptr), nullptr);

    EXPECT_FALSE(se::ClassTypeRegistry::add<Counter>(nested)); // the first class stays
    EXPECT_EQ(se::ClassTypeRegistry::find<Counter>(), gCounterClass);
    EXPECT_EQ(se::ClassTypeRegistry::find("no such type"), nullptr);
}

TEST_F(ClassTest, RestartDeletesClassesAndMakesANewContext) {
    ASSERT_TRUE(eval("var leftover = 1;"));
    bool hookRan = false;
    kstest::engine()->addAfterCleanupHook([&hookRan] { hookRan = true; });
    kstest::engine()->cleanup();
    EXPECT_TRUE(hookRan);
    // Register callbacks do not survive cleanup. Only registerCounter is added again, so Counter
    // works in the new context and Shape is not defined there.
    kstest::engine()->addRegisterCallback(registerCounter);
    ASSERT_TRUE(kstest::engine()->start());
    EXPECT_EQ(evalInt("typeof leftover === 'undefined' ? 1 : 0"), 1);
    EXPECT_EQ(evalInt("new Counter(4).add(1)"), 5);
    EXPECT_EQ(evalInt("typeof Shape === 'undefined' ? 1 : 0"), 1);
}

// ---- plain objects lent to a call ----------------------------------------------------------

namespace {

se::Value gKeptPlain;
// For comparing addresses only. An entry may point to an se::Object that has since been reused or
// released, so it must not be read through.
std::vector<const se::Object*> gSeenPlain;

// Keeps its argument by reference only (not rooted).
bool js_lentKeep(se::State& s) {
    gKeptPlain.setObject(s.args()[0].toObject());
    return true;
}
// Reads the argument's x, noting which se::Object the call was given.
bool js_lentSeen(se::State& s) {
    se::Object* object = s.args()[0].toObject();
    if (object == nullptr) return false;
    gSeenPlain.push_back(object);
    se::Value x;
    if (!object->getProperty("x", &x)) return false;
    s.rval() = x;
    return true;
}
// A new array [0, 10, 20...] of the given length each call.
bool js_lentFresh(se::State& s) {
    const uint32_t length = s.args()[0].toUint32();
    se::Object* array = se::Object::createArrayObject(length);
    if (array == nullptr) return false;
    gSeenPlain.push_back(array);
    for (uint32_t i = 0; i < length; ++i) array->setArrayElement(i, se::Value(i * 10));
    s.rval().setObject(array);
    // rval holds its own reference after setObject, so the one from createArrayObject is given
    // back here; without this each call would leave an array behind.
    array->decRef();
    return true;
}
// Runs the script function first, then reads the second argument's x.
bool js_lentNest(se::State& s) {
    // Other calls run here while this call's arguments are still needed, so reading args()[1]
    // afterwards shows whether a nested call took over a lent object.
    if (!s.args()[0].toObject()->call({}, nullptr)) return false;
    se::Value x;
    if (!s.args()[1].toObject()->getProperty("x", &x)) return false;
    s.rval() = x;
    return true;
}

KS_TEST_FUNCTION(js_lentKeep)
KS_TEST_FUNCTION(js_lentSeen)
KS_TEST_FUNCTION(js_lentFresh)
KS_TEST_FUNCTION(js_lentNest)

bool registerLoanProbes(se::Object* global) {
    return global->defineFunction("lentKeep", js_lentKeepWrap) &&
           global->defineFunction("lentSeen", js_lentSeenWrap) &&
           global->defineFunction("lentFresh", js_lentFreshWrap) &&
           global->defineFunction("lentNest", js_lentNestWrap);
}

class LoanTest : public ClassTest {
protected:
    // Adds to the list that ClassTest filled, so the Counter and Shape classes are registered as
    // well.
    LoanTest() { _registerCallbacks.push_back(registerLoanProbes); }
    void SetUp() override {
        gSeenPlain.clear();
        gSeenPlain.reserve(1024); // noting what the probes see allocates nothing
        ClassTest::SetUp();
    }
    void TearDown() override {
        // A global value would otherwise hold the kept object past the end of the test, so it is
        // cleared before the base class tears down.
        gKeptPlain.setUndefined();
        ClassTest::TearDown();
    }
};

} // namespace

TEST_F(LoanTest, ArgumentsAndResultsNothingKeepsAreReusedByTheNextCall) {
    // Held as a function so that compiling it and running it the first time are over before the
    // counting starts.
    se::Value loop;
    ASSERT_TRUE(
        eval("(function () { var sum = 0; for (var i = 0; i < 20; ++i) {"
             "  sum += lentSeen({x: i}); sum += lentFresh(3)[2]; } return sum; })",
             &loop));
    ASSERT_TRUE(loop.isObject());
    se::Value sum;
    ASSERT_TRUE(loop.toObject()->call({}, nullptr, &sum)); // makes the first loans
    const uint32_t live = se::Object::getLiveCount();
    countedAllocations = 0;
    countingOn = true;
    // Nothing but the call stands between the two switches. Its result is checked after counting
    // is off, so the assertions cannot add allocations of their own.
    const bool called = loop.toObject()->call({}, nullptr, &sum);
    countingOn = false;
    ASSERT_TRUE(called);
    // The x values 0 to 19 add up to 190, and lentFresh(3)[2] is 20 in each of the 20 rounds,
    // which makes 590.
    EXPECT_EQ(sum.toInt32(), 190 + 20 * 20);
    EXPECT_EQ(countedAllocations, 0U);
    EXPECT_EQ(se::Object::getLiveCount(), live);

    // Each result is an array of its own, whole after the next call reused its se::Object.
    EXPECT_EQ(evalInt("var a = lentFresh(3), b = lentFresh(2);"
                      "a !== b && a.length === 3 && a[2] === 20 && b.length === 2 && b[1] === 10"
                      " && Array.isArray(a) ? 1 : 0"),
              1);
}

TEST_F(LoanTest, WhatACallKeepsStaysItsOwnAndOuterArgumentsOutliveNestedCalls) {
    ASSERT_TRUE(
        eval("var first = {x: 1}; lentKeep(first);"
             "for (var i = 0; i < 10; ++i) { lentSeen({x: 100 + i}); lentFresh(2); }"));
    ASSERT_TRUE(gKeptPlain.isObject());
    const se::Object* kept = gKeptPlain.toObject();
    // The later calls noted ten arguments and ten arrays. The kept se::Object must not be among
    // them, or a later call would have been given an object still in use.
    EXPECT_EQ(std::count(gSeenPlain.begin(), gSeenPlain.end(), kept), 0);
    // Still the script's first object, not one a later call was given.
    ASSERT_TRUE(eval("first.x = 42;"));
    se::Value x;
    ASSERT_TRUE(gKeptPlain.toObject()->getProperty("x", &x));
    EXPECT_EQ(x.toInt32(), 42);

    // The second argument is lent for the whole outer call. Had one of the inner calls been given
    // its se::Object, the x read at the end could not be relied on to be 7.
    EXPECT_EQ(evalInt("lentNest(function () {"
                      "  for (var i = 0; i < 5; ++i) lentSeen({x: i}); lentFresh(4);"
                      "}, {x: 7})"),
              7);
}

TEST_F(LoanTest, IdleLoansGoWithTheEngine) {
    // The fixture's engine is stopped first, so that the count below is taken without its objects
    // and can be compared with the one after the next cleanup.
    kstest::engine()->cleanup();
    const uint32_t before = se::Object::getLiveCount();
    kstest::engine()->addRegisterCallback(registerLoanProbes);
    ASSERT_TRUE(kstest::engine()->start());
    // Nested, so that several loans are open at the same time; all of them are idle when cleanup
    // runs.
    EXPECT_EQ(evalInt("lentNest(function () { lentSeen({x: 1}); lentFresh(1); }, {x: 3})"), 3);
    kstest::engine()->cleanup();
    EXPECT_EQ(se::Object::getLiveCount(), before);
    // A further start shows that lending works again and does not hand out objects that belonged
    // to the last context.
    kstest::engine()->addRegisterCallback(registerLoanProbes);
    ASSERT_TRUE(kstest::engine()->start());
    EXPECT_EQ(evalInt("lentSeen({x: 5})"), 5);
}
