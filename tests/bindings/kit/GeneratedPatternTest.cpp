#include "kestrel/bindings/kit/Kit.h"
#include "tests/bindings/kit/KitTypes.h"
#include "tests/bindings/kit/kit_other_auto.h"
#include "tests/bindings/kit/kit_test_auto.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using kstest::BindingTest;

class GeneratedPatternTest : public BindingTest {
protected:
    GeneratedPatternTest() { _registerCallbacks = {register_all_kit_test}; }
    void SetUp() override {
        BindingTest::SetUp();
        kt::Widget::calls = 0;
        kt::Part::lastMade = nullptr;
    }
};

TEST_F(GeneratedPatternTest, OverloadFormsOfOneCountAreTriedInOrder) {
    run("var w = new kt.Widget(3);");
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        // (string, integer) comes first and numbers never fail: true arrives as 1.
        {"w.describe('a', true)", "int:a:1"},
        {"w.describe(5, 2.9)", "int:5:2"},
        {"w.describe(0.1, 0)", "int:0.10000000000000001:0"},
        {"w.describe(null, -1)", "int::-1"},
        {"w.describe('2.5')", "one:2.500000"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code).toString(), c.expected) << c.code;

    // The string form fails for true, so the bool form of the same count is not reached either
    // (its first argument fails the same way); no form fits.
    auto lines = logOf("var r = w.describe(true, true);");
    EXPECT_TRUE(run("r === undefined").toBoolean());
    EXPECT_TRUE(hasLine(lines, "Function: js_kt_Widget_describe__SWIG_0")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Function: js_kt_Widget_describe__SWIG_1")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "): wrong number of arguments: 2")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    lines = logOf("w.describe(1, 2, 3)");
    EXPECT_TRUE(hasLine(lines, "): wrong number of arguments: 3")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "E/ [ERROR] Failed to invoke js_kt_Widget_describe"))
        << joined(lines);
}

TEST_F(GeneratedPatternTest, RecordsReadPresentFieldsInOrder) {
    struct Case {
        const char* code;
        const char* expected; // null: the conversion fails, the native is not called
    };
    const Case cases[] = {
        {"kt.Widget.extent({})", "1:t:2"},
        {"kt.Widget.extent({width: 5})", "5:t:2"},
        {"kt.Widget.extent({width: 5, title: null, depth: 7.9})", "5:t:7"},
        {"kt.Widget.extent({title: 3, depth: undefined})", "1:3:2"},
        {"kt.Widget.extent({width: 4, title: true})", nullptr},
        {"kt.Widget.extent({title: {}})", nullptr},
        {"kt.Widget.extent(5)", nullptr},
        {"kt.Widget.extent(new kt.Box())", nullptr},
    };
    for (const Case& c : cases) {
        se::Value value = run(c.code);
        if (c.expected) {
            EXPECT_EQ(value.toString(), c.expected) << c.code;
        } else {
            EXPECT_TRUE(value.isUndefined()) << c.code;
        }
    }
}

// The other rule: a field that fails keeps what its conversion left and the record converts.
// An enumeration is written from a number as uint32.
TEST_F(GeneratedPatternTest, RecordsThatSkipBadFieldsStillConvert) {
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"kt.Widget.span({})", "1:s:0"},
        {"kt.Widget.span({start: 5, label: true})", "5::0"},
        {"kt.Widget.span({label: {}, mode: 1})", "1::1"},
        {"kt.Widget.span({start: 7.9, mode: -1})", "7:s:4294967295"},
        {"kt.Widget.span({mode: null, label: 3})", "1:3:0"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code).toString(), c.expected) << c.code;
    // Only a value that is no object fails it.
    EXPECT_TRUE(run("kt.Widget.span(5)").isUndefined());
}

// One record of four fields, one per bad-field rule; the setter counts its calls.
struct RuleSample {
    std::string skip{"s"};
    std::string fail{"f"};
    std::string loud{"l"};
    std::string viaSetter{"v"};
    int setterCalls{0};
    void setViaSetter(const std::string& value) {
        viaSetter = value;
        ++setterCalls;
    }
};

constexpr kit::RecordField RULE_SAMPLE_FIELDS[] = {
    {"skip", kit::readMember<&RuleSample::skip>, kit::BadField::SKIP},
    {"fail", kit::readMember<&RuleSample::fail>, kit::BadField::FAIL},
    {"loud", kit::readMember<&RuleSample::loud>, kit::BadField::REPORT_AND_FAIL},
    {"set", kit::readSetter<&RuleSample::setViaSetter>, kit::BadField::REPORT_AND_KEEP},
    // The generated tables' form.
    {"skip2", kit::readMember<&RuleSample::skip>, false},
    {"fail2", kit::readMember<&RuleSample::fail>, true},
};

TEST_F(GeneratedPatternTest, TheRecordReaderAppliesEachFieldsRule) {
    struct Case {
        const char* object;
        bool converts;
        const char* fields; // skip:fail:loud:viaSetter:setterCalls after the read
        const char* logged; // a line the read writes, or null
        const char* notLogged;
    };
    const Case cases[] = {
        // Absent keeps every field; only the setter field says so.
        {"({})", true, "s:f:l:v:0", "Property 'set' is not set", "Convert property"},
        // A string field given a Boolean is cleared by its conversion, which fails.
        {"({skip: true, skip2: {}})", true, ":f:l:v:0", nullptr, "Convert property 'skip"},
        {"({fail: true, skip: 'a'})", false, "a::l:v:0", nullptr, "Convert property 'fail'"},
        {"({fail2: {}})", false, "s::l:v:0", nullptr, "Convert property"},
        {"({loud: {}})", false, "s:f::v:0", "Convert property 'loud' failed", nullptr},
        // Undefined and null keep a table field but are values for a setter field.
        {"({skip: null, fail: undefined, loud: null, set: undefined})", true, "s:f:l::1", nullptr,
         "is not set"},
        {"({set: true})", true, "s:f:l:v:0", "Convert property 'set' failed", "is not set"},
        {"Object.create({set: 'inherited'})", true, "s:f:l:inherited:1", nullptr, "is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        se::Value value = run(c.object);
        ASSERT_TRUE(value.isObject());
        RuleSample sample;
        kstest::CapturedLog log;
        const bool converts =
            kit::readRecordFields(value.toObject(), &sample, RULE_SAMPLE_FIELDS, nullptr);
        const std::vector<std::string> lines = kstest::logLines(log.stop());
        EXPECT_EQ(converts, c.converts);
        EXPECT_EQ(sample.skip + ":" + sample.fail + ":" + sample.loud + ":" + sample.viaSetter +
                      ":" + std::to_string(sample.setterCalls),
                  c.fields);
        if (c.logged) {
            EXPECT_TRUE(hasLine(lines, c.logged)) << joined(lines);
        }
        if (c.notLogged) {
            EXPECT_FALSE(hasLine(lines, c.notLogged)) << joined(lines);
        }
    }
}

// With neither field nor accessor named, a property takes the native's public field (written in
// place, so a failed conversion leaves what it wrote) or else its getX/setX pair (the setter is
// called only with a converted value).
TEST_F(GeneratedPatternTest, DefaultPropertiesUseTheFieldOrTheAccessors) {
    run("var w = new kt.Widget('name', 4);");
    auto* widget = native<kt::Widget>("w");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(run("w.motto").toString(), "m");
    run("w.motto = 'tide';");
    EXPECT_EQ(widget->getMotto(), "tide");
    EXPECT_EQ(widget->mottoSets, 1);
    auto lines = logOf("w.motto = true; w.label = true;");
    EXPECT_EQ(countLines(lines, "Error processing arguments"), 2u) << joined(lines);
    EXPECT_EQ(widget->getMotto(), "tide");
    EXPECT_EQ(widget->mottoSets, 1);
    EXPECT_EQ(widget->label, ""); // what the failed conversion left in the field
}

TEST_F(GeneratedPatternTest, FieldsConvertByTheirType) {
    run("var w = new kt.Widget('name', 4);");
    auto* widget = native<kt::Widget>("w");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->label, "name");
    EXPECT_EQ(widget->id, 4);
    struct Case {
        const char* code;
        const char* readBack;
        const char* expected;
    };
    const Case cases[] = {
        {"w.mask = 4294967297", "w.mask", "1"},
        {"w.mask = -1", "w.mask", "4294967295"},
        {"w.mask = 2.9", "w.mask", "2"},
        {"w.id = 1e12", "w.id", "2147483647"},
        {"w.id = -1e12", "w.id", "-2147483648"},
        {"w.id = NaN", "w.id", "0"},
        {"w.enabled = NaN", "w.enabled", "true"},
        {"w.enabled = 0", "w.enabled", "false"},
        {"w.enabled = 'x'", "w.enabled", "true"},
        {"w.enabled = ''", "w.enabled", "false"},
        {"w.enabled = undefined", "w.enabled", "false"},
        {"w.enabled = {}", "w.enabled", "true"},
        {"w.small = -3", "w.small", "-3"},
        {"w.label = 5", "w.label", "5"},
        {"w.label = null", "w.label", ""},
        {"w.label = 'kept'", "w.shout", "kept!"},
    };
    for (const Case& c : cases) {
        run(c.code);
        EXPECT_EQ(run(std::string("String(") + c.readBack + ")").toString(), c.expected) << c.code;
    }
    // A field written in place is emptied by a failing value; the assignment itself completes.
    auto lines = logOf("w.label = {}; var after = 1;");
    EXPECT_EQ(widget->label, "");
    EXPECT_TRUE(run("after === 1").toBoolean());
    EXPECT_TRUE(hasLine(lines, "Function: js_kt_Widget_label_set")) << joined(lines);
    // A property without setter is read-only; the native is untouched.
    run("w.shout = 'no'");
    EXPECT_EQ(widget->label, "");
}

TEST_F(GeneratedPatternTest, ExactCountAndEmptyReceiversStopBeforeTheNative) {
    run("var w = new kt.Widget(1);");
    auto lines = logOf("var r = w.add(1, 2, 3);");
    EXPECT_TRUE(run("r === undefined").toBoolean());
    EXPECT_EQ(kt::Widget::calls, 0);
    EXPECT_TRUE(hasLine(lines, "): wrong number of arguments: 3, was expecting 2"))
        << joined(lines);
    EXPECT_EQ(run("w.add(2, 3)").toInt32(), 5);
    EXPECT_EQ(kt::Widget::calls, 1);
    EXPECT_EQ(run("kt.Widget.twice(21)").toInt32(), 42);

    // A static without parameters (its entry skips the receiver): the same kept object for
    // any `this`, and a call with arguments is reported and returns nothing.
    EXPECT_TRUE(run("kt.Widget.shared() === kt.Widget.shared.call(w)").toBoolean());
    EXPECT_NE(native<kt::Widget>("kt.Widget.shared()"), nullptr);
    lines = logOf("var none = kt.Widget.shared(7);");
    EXPECT_TRUE(run("none === undefined").toBoolean());
    EXPECT_TRUE(hasLine(lines, "): wrong number of arguments: 1, was expecting 0"))
        << joined(lines);
    EXPECT_TRUE(hasLine(lines, "E/ [ERROR] Failed to invoke js_kt_Widget_shared_static"))
        << joined(lines);

    // 64-bit results: a Number unless the member is marked BigInt; BigInt arguments convert.
    EXPECT_TRUE(run("kt.Widget.wideNumber(7n) === 14").toBoolean());
    EXPECT_TRUE(run("kt.Widget.wideBigInt(7n) === 14n").toBoolean());
    EXPECT_TRUE(run("kt.Widget.wideBigInt(2 ** 60) === 2n ** 61n").toBoolean());
    lines = logOf("var big = kt.Widget.wideNumber(2 ** 60);");
    EXPECT_TRUE(run("big === 2 ** 61").toBoolean());

    // Instances that wrap nothing: a class without constructor, a bare prototype object.
    for (const char* code :
         {"var r = new kt.Sealed().value();",
          "var r = kt.Widget.prototype.add.call(Object.create(kt.Widget.prototype), 1, 2);",
          "var r = kt.Widget.prototype.describe.call(Object.create(kt.Widget.prototype), 1);",
          "var r = new kt.Widget().label; r = kt.Widget.prototype.add.call(new kt.Part(), 1, "
          "2);"}) {
        lines = logOf(code);
        EXPECT_TRUE(run("r === undefined || r === ''").toBoolean()) << code;
        EXPECT_TRUE(lines.empty()) << code << "\n" << joined(lines);
    }
    EXPECT_EQ(kt::Widget::calls, 1);
    // A parameterless-only constructor takes any arguments.
    EXPECT_NE(native<kt::Part>("new kt.Part(1, 2, 3)"), nullptr);
}

TEST_F(GeneratedPatternTest, PointersKeepOneScriptObjectPerNative) {
    const int destroyedBefore = kt::Widget::destroyed;
    run("var made = 0; kt.Widget.prototype._ctor = function () { ++made; };"
        "var a = kt.Widget.shared(), b = kt.Widget.shared();");
    EXPECT_TRUE(run("a === b").toBoolean());
    EXPECT_EQ(run("made").toInt32(), 1);
    EXPECT_EQ(run("a.label").toString(), "shared");
    run("a = null; b = null;");
    collectGarbage();
    collectGarbage();
    run("var c = kt.Widget.shared();");
    EXPECT_EQ(run("made").toInt32(), 2); // a new object, and the hook again
    EXPECT_EQ(native<kt::Widget>("c"), kt::Widget::shared());
    // A plain reference never deletes the native.
    EXPECT_EQ(kt::Widget::destroyed, destroyedBefore);

    // The class comes from the dynamic type; derived instances pass as the parent class.
    run("var d = kt.Widget.derived();");
    EXPECT_TRUE(run("d instanceof kt.Gadget").toBoolean());
    EXPECT_EQ(run("d.power()").toInt32(), 42);
    EXPECT_EQ(run("d.add(1, 1)").toInt32(), 2);
    EXPECT_TRUE(run("d.sameAs(d)").toBoolean());
    EXPECT_TRUE(run("var w = new kt.Widget(); w.self() === w").toBoolean());
    EXPECT_FALSE(run("w.sameAs(null)").toBoolean());
    // A wrapped native of an unrelated class is refused, quietly apart from the argument lines.
    auto lines = logOf("var r = w.sameAs(new kt.Part());");
    EXPECT_TRUE(run("r === undefined").toBoolean());
    EXPECT_TRUE(hasLine(lines, "Function: js_kt_Widget_sameAs")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "wraps a native")) << joined(lines);
    lines = logOf("var r = w.sameAs(3);");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
}

// Handing out a pointer remembers its class per native type; a restart makes new classes, and
// pointers handed out after it are objects of those, by static and by dynamic type alike.
TEST_F(GeneratedPatternTest, PointersTakeTheNewClassesAfterARestart) {
    run("var a = kt.Widget.shared(), d = kt.Widget.derived();");
    kstest::engine()->cleanup();
    se::ClassTypeRegistry::clear(); // what the module registration does at every clean-up
    kstest::engine()->addRegisterCallback(register_all_kit_test);
    ASSERT_TRUE(kstest::engine()->start());
    for (int round = 0; round < 2; ++round) { // the look-up, then the remembered class
        SCOPED_TRACE(round);
        se::Value widget = run("kt.Widget.shared()");
        ASSERT_TRUE(widget.isObject());
        EXPECT_EQ(widget.toObject()->getClass(), se::ClassTypeRegistry::find<kt::Widget>());
        se::Value gadget = run("kt.Widget.derived()");
        ASSERT_TRUE(gadget.isObject());
        EXPECT_EQ(gadget.toObject()->getClass(), se::ClassTypeRegistry::find<kt::Gadget>());
        EXPECT_TRUE(run("kt.Widget.derived() instanceof kt.Gadget").toBoolean());
        EXPECT_EQ(run("kt.Widget.derived().power()").toInt32(), 42);
    }
}

// Several script objects at one address (a record and its first field share one, a new native
// may sit where a collected one was): a pointer is handed out as the newest object of exactly its
// class, whatever else wraps that address, and as the one before when the newest lets go.
TEST_F(GeneratedPatternTest, PointersAtOneAddressGiveTheNewestObjectOfTheirClass) {
    kt::Box box;
    se::Class* boxClass = se::ClassTypeRegistry::find<kt::Box>();
    se::Class* widgetClass = se::ClassTypeRegistry::find<kt::Widget>();
    ASSERT_NE(boxClass, nullptr);
    ASSERT_NE(widgetClass, nullptr);
    auto wrap = [&box](se::Class* cls) {
        se::Object* object = se::Object::createObjectWithClass(cls);
        object->root(); // no collection takes it during the test
        object->setPrivateObject(new se::RawRefPrivateObject<kt::Box>(&box));
        return object;
    };
    auto handedOut = [&box] {
        se::Value value;
        EXPECT_TRUE(kit::pointerToScript(&box, &value));
        return value.toObject();
    };
    se::Object* first = handedOut();
    ASSERT_NE(first, nullptr);
    first->root();
    EXPECT_EQ(first->getClass(), boxClass);
    se::Object* second = wrap(boxClass);
    se::Object* other = wrap(widgetClass);    // the newest entry, of another class
    for (int round = 0; round < 2; ++round) { // the class looked up, then remembered
        SCOPED_TRACE(round);
        EXPECT_EQ(handedOut(), second);
    }
    second->setPrivateObject(nullptr);
    EXPECT_EQ(handedOut(), first);
    other->setPrivateObject(nullptr);
    EXPECT_EQ(handedOut(), first);
    first->setPrivateObject(nullptr);
    first->unroot();
    for (se::Object* object : {second, other}) {
        object->unroot();
        object->decRef();
    }
}

TEST_F(GeneratedPatternTest, BasesAtAnOffsetAreReadAtTheirOwnAddress) {
    run("var d = new kt.Duo();");
    auto* duo = native<kt::Duo>("d");
    ASSERT_NE(duo, nullptr);
    ASSERT_NE(static_cast<void*>(static_cast<kt::Widget*>(duo)), static_cast<void*>(duo));
    EXPECT_EQ(native<kt::Widget>("d"), static_cast<kt::Widget*>(duo));
    // Members of the parent class, fields, views and pointer parameters all see the Widget part.
    EXPECT_EQ(run("d.both()").toInt32(), 49);
    EXPECT_EQ(run("d.label + d.id").toString(), "duo9");
    EXPECT_EQ(run("d.add(2, 3)").toInt32(), 5);
    EXPECT_TRUE(run("d.sameAs(d)").toBoolean());
    run("d.id = 11; d.box.w = 3;");
    EXPECT_EQ(duo->id, 11);
    EXPECT_EQ(duo->box.w, 3.0F);
    EXPECT_EQ(duo->pad[0], 40.0);

    // Handed out through its Widget part: a Widget object at the Widget's address, not a Duo
    // object that would read the Widget address as a whole Duo.
    run("var h = kt.Duo.asWidget();");
    EXPECT_TRUE(run("h instanceof kt.Widget && !(h instanceof kt.Duo)").toBoolean());
    EXPECT_EQ(run("h.label + h.id").toString(), "duo9");
    EXPECT_EQ(native<kt::Widget>("h"), kt::Duo::asWidget());
    EXPECT_TRUE(run("h.sameAs(h) && !d.sameAs(h)").toBoolean());
    run("var s = d.self();");
    EXPECT_EQ(native<kt::Widget>("s"), static_cast<kt::Widget*>(duo));
    EXPECT_EQ(run("s.id").toInt32(), 11);
}

TEST_F(GeneratedPatternTest, FieldViewsShareTheOwnersStorageAndKeepItAlive) {
    run("var w = new kt.Widget(1); var b = w.box;");
    EXPECT_TRUE(run("b === w.box").toBoolean());
    run("w.box.w = 5; b.h = 6;");
    auto* widget = native<kt::Widget>("w");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->box.w, 5.0F);
    EXPECT_EQ(widget->box.h, 6.0F);

    // The view alone keeps its owner: after the owner's last script reference goes and the
    // collector runs, the view still reads and writes live storage.
    const int destroyedBefore = kt::Widget::destroyed;
    run("var lone = (function () { var owner = new kt.Widget(2); owner.box.w = 9;"
        " return owner.box; })(); w = null; b = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(kt::Widget::destroyed, destroyedBefore + 1); // w went, the view's owner did not
    EXPECT_EQ(run("lone.w").toDouble(), 9.0);
    run("lone.h = 4");
    EXPECT_EQ(run("lone.h").toDouble(), 4.0);

    // A pointer of a type without class never reuses the view at its address.
    auto lines = logOf("var u = new kt.Widget(3); u.box; var r = u.unbound();");
    EXPECT_TRUE(run("r === null").toBoolean());
    EXPECT_TRUE(hasLine(lines, "No script class for native type")) << joined(lines);
}

// A method whose result lives in the receiver hands out the same view as the field: one script
// object, writes reaching the owner, the owner kept alive by it; a null pointer reads null.
TEST_F(GeneratedPatternTest, ViewResultsAreTheReceiversOwnStorage) {
    run("var w = new kt.Widget(1); var b = w.boxRef();");
    EXPECT_TRUE(run("b === w.box && b === w.boxIf(true)").toBoolean());
    EXPECT_TRUE(run("w.boxIf(false) === null").toBoolean());
    run("b.w = 7;");
    auto* widget = native<kt::Widget>("w");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->box.w, 7.0F);

    const int destroyedBefore = kt::Widget::destroyed;
    run("var lone = (function () { var owner = new kt.Widget(2); owner.boxRef().h = 3;"
        " return owner.boxRef(); })(); w = null; b = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(kt::Widget::destroyed, destroyedBefore + 1); // w went, the view's owner did not
    EXPECT_EQ(run("lone.h").toDouble(), 3.0);

    const auto lines = logOf("var u = new kt.Widget(4); u.boxRef(1);");
    EXPECT_TRUE(hasLine(lines, "1 argument given, 0 expected")) << joined(lines);
}

// A listener setter takes a function, or undefined or null for none; another kind fails with the
// conversion lines and the native is not called.
TEST_F(GeneratedPatternTest, ListenerSettersTakeAFunctionOrNone) {
    run("var w = new kt.Widget(1);");
    auto* widget = native<kt::Widget>("w");
    ASSERT_NE(widget, nullptr);
    struct Case {
        const char* argument;
        bool listening;
    };
    for (const Case& c : {Case{"function () {}", true}, Case{"null", false}, Case{"() => 1", true},
                          Case{"undefined", false}}) {
        run((std::string("w.setListener(") + c.argument + ");").c_str());
        EXPECT_EQ(widget->listening, c.listening) << c.argument;
    }
    widget->listening = true;
    const int callsBefore = kt::Widget::calls;
    for (const char* bad : {"5", "'f'", "({})"}) {
        const auto lines = logOf((std::string("w.setListener(") + bad + ");").c_str());
        EXPECT_TRUE(hasLine(lines, "Function: js_kt_Widget_setListener")) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    }
    EXPECT_EQ(kt::Widget::calls, callsBefore);
    EXPECT_TRUE(widget->listening);
}

// A counted list reads as a new array: an entry's script object of its class where it has one,
// else a new one that holds a count and is found again by the next read; null for a null entry.
// No "_ctor" hook runs for what the read makes.
TEST_F(GeneratedPatternTest, CountedListsGiveTheBoundObjectsElseNewCountedOnes) {
    run("var hooked = 0; kt.Part.prototype._ctor = function () { hooked += 1; };"
        "var rack = kt.Part.make('rack'); var known = kt.Part.make('known');");
    auto* rack = native<kt::Part>("rack");
    ASSERT_NE(rack, nullptr);
    ks::IntrusivePtr<kt::Part> fresh(new kt::Part("fresh"));
    rack->spares = {native<kt::Part>("known"), nullptr, fresh};
    const int32_t counted = fresh->getRefCount();
    run("var a = rack.spares, b = rack.spares;");
    EXPECT_EQ(native<kt::Part>("a[2]"), fresh.get());
    EXPECT_EQ(fresh->getRefCount(), counted + 1); // the new script object's holder
    struct Case {
        const char* check;
        const char* what;
    };
    for (const Case& c : {
             Case{"a !== b && a.length === 3", "a new array per read"},
             Case{"a[0] === known", "the entry's own script object"},
             Case{"a[1] === null", "a null entry"},
             Case{"a[2] instanceof kt.Part && a[2] === b[2]", "one new object, found again"},
             Case{"hooked === 2", "no hook for what the read made"},
         }) {
        EXPECT_TRUE(run(c.check).toBoolean()) << c.what;
    }
    rack->spares.clear();
    run("a = b = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(fresh->getRefCount(), 1); // ours alone: the list and the script object let go
}

// A row's check runs on the converted arguments: a refused call reports the conversion lines
// and where the script made it, and never reaches the native.
TEST_F(GeneratedPatternTest, ARowsCheckRefusesTheCallBeforeTheNative) {
    run("var p = kt.Part.make('p'); p.rename('first');");
    auto* part = native<kt::Part>("p");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->renamed, "first");
    const auto lines = logOf("p.rename('');");
    EXPECT_EQ(part->renamed, "first");
    for (const char* expected : {"Function: js_kt_Part_rename", "Error processing arguments",
                                 "the arguments are refused"}) {
        EXPECT_TRUE(hasLine(lines, expected)) << expected << "\n" << joined(lines);
    }
    EXPECT_TRUE(logOf("p.rename('second');").empty());
    EXPECT_EQ(part->renamed, "second");
}

TEST_F(GeneratedPatternTest, ListsAreCopiedBothWays) {
    run("var w = new kt.Widget(1); var a = w.boxList(), b = w.boxList();");
    auto* widget = native<kt::Widget>("w");
    ASSERT_NE(widget, nullptr);
    // Two reads: two arrays of distinct objects, each holding its own copy of the element.
    EXPECT_TRUE(run("Array.isArray(a) && a.length === 2 && a !== b && a[0] !== b[0]").toBoolean());
    EXPECT_TRUE(run("a[0] instanceof kt.Box && a[1].w === 3 && a[1].h === 4").toBoolean());
    run("a[0].w = 50;");
    EXPECT_EQ(widget->boxes[0].w, 1.0F);
    EXPECT_EQ(run("b[0].w").toDouble(), 1.0);
    // The copies outlive the owner and its list.
    run("w = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(run("a[1].w + b[1].h").toDouble(), 7.0);

    run("var v = new kt.Widget(2);");
    EXPECT_TRUE(run("var y = v.byteList(); y instanceof Uint8Array && y.length === 3 && "
                    "y[2] === 255 && y !== v.byteList()")
                    .toBoolean());
    EXPECT_EQ(run("v.words().join()").toString(), "a,b");

    // Parameters: an element that fails is reported and left empty, the list still converts;
    // a value that is not a list fails the call.
    struct Case {
        const char* code;
        const char* result; // null: the call fails
        const char* line;   // a line the call writes, or null for none
    };
    const Case cases[] = {
        {"kt.Widget.joined(['x', 2, 'z'])", "x;2;z;", nullptr},
        {"kt.Widget.joined(['x', true, 'z'])", "x;;z;", " convert error at 1"},
        {"kt.Widget.joined(undefined)", "", nullptr},
        {"kt.Widget.joined(5)", nullptr, "[warn] failed to convert to ksstd::vector"},
        {"kt.Widget.joined('xy')", nullptr, "[warn] failed to convert to ksstd::vector"},
        {"kt.Widget.widths([{width: 2}, {}, {width: 5}])", "8", nullptr},
        {"kt.Widget.widths([{width: 2}, 7, {width: 5}])", "8", " convert error at 1"},
    };
    for (const Case& c : cases) {
        auto lines = logOf(std::string("var r = String(") + c.code + ");");
        EXPECT_EQ(run("r").toString(), c.result ? c.result : "undefined") << c.code;
        if (c.line) {
            EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
        } else {
            EXPECT_TRUE(lines.empty()) << c.code << "\n" << joined(lines);
        }
    }
    auto lines = logOf("kt.Widget.joined([1, {}]);");
    EXPECT_TRUE(
        hasLine(lines, std::string("vector ") + typeid(std::string).name() + " convert error at 1"))
        << joined(lines);
}

// Copies are new instances: each runs the class's hook once, with no arguments, as `this`, with
// its native already attached; the hook is looked up once per class, as for pointers.
TEST_F(GeneratedPatternTest, CopiesRunTheCtorHookOncePerInstance) {
    run("var seen = []; kt.Box.prototype._ctor = function () {"
        "  seen.push([arguments.length, this.w]); this.marked = (this.marked || 0) + 1; };"
        "var w = new kt.Widget(1);");
    struct Case {
        const char* code;
        const char* seen;
    };
    const Case cases[] = {
        {"var r = w.boxList(); r[0].marked === 1 && r[1].marked === 1", "[[0,1],[0,3]]"},
        {"var r = w.firstBox(); r.marked === 1 && r.w === 1", "[[0,1]]"},
    };
    for (const Case& c : cases) {
        run("seen = [];");
        EXPECT_TRUE(run(c.code).toBoolean()) << c.code;
        EXPECT_EQ(run("JSON.stringify(seen)").toString(), c.seen) << c.code;
    }
    // The cached hook stays: a replacement is not seen, as on the pointer path.
    run("seen = []; kt.Box.prototype._ctor = function () { seen.push('replaced'); };"
        "w.firstBox();");
    EXPECT_EQ(run("JSON.stringify(seen)").toString(), "[[0,1]]");
}

TEST_F(GeneratedPatternTest, EngineObjectsReturnTheirRecordedScriptObject) {
    run("var p = kt.Part.make('gear');");
    auto* part = native<kt::Part>("p");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getRefCount(), 1); // the intrusive holder's reference
    se::Value again;
    ASSERT_TRUE(kit::toScript(static_cast<kt::Part*>(part), &again));
    EXPECT_EQ(again.toObject(), part->getScriptObject());
    EXPECT_TRUE(run("p === p").toBoolean());
    EXPECT_EQ(part->getName(), "gear");
}

// Pointer results of engine objects, from a static without arguments and from a method: the
// recorded script object while there is one, a new one for a native that outlived its first.
TEST_F(GeneratedPatternTest, EnginePointerResultsAreTheirScriptObjectWhileItLives) {
    EXPECT_TRUE(run("kt.Part.last() === null").toBoolean());
    run("var p = kt.Part.make('gear');");
    EXPECT_TRUE(run("kt.Part.last() === p && p.itself() === p").toBoolean());
    // Arguments the static does not take are still reported, and nothing comes back.
    auto lines = logOf("var r = kt.Part.last(1);");
    EXPECT_TRUE(run("r === undefined").toBoolean());
    EXPECT_TRUE(hasLine(lines, "): wrong number of arguments: 1, was expecting 0"))
        << joined(lines);

    ks::IntrusivePtr<kt::Part> hold(kt::Part::lastMade);
    run("p = null;");
    collectGarbage();
    collectGarbage();
    ASSERT_EQ(hold->getScriptObject(), nullptr);
    run("var q = kt.Part.last();");
    EXPECT_EQ(native<kt::Part>("q"), hold.get());
    EXPECT_NE(hold->getScriptObject(), nullptr);
    EXPECT_TRUE(run("kt.Part.last() === q && q.itself() === q").toBoolean());
}

TEST_F(GeneratedPatternTest, RegistrationFollowsTheTable) {
    EXPECT_EQ(run("typeof kt.Outer.Inner").toString(), "function");
    EXPECT_TRUE(run("kt.Outer.Inner.__isJSB && kt.Sealed.__isJSB").toBoolean());
    EXPECT_EQ(run("new kt.Outer.Inner().depth()").toInt32(), 2);
    EXPECT_TRUE(run("new kt.Gadget() instanceof kt.Widget").toBoolean());
    EXPECT_TRUE(run("typeof kt.Widget.twice === 'function' && "
                    "typeof kt.Widget.prototype.twice === 'undefined'")
                    .toBoolean());
    se::Class* widget = se::ClassTypeRegistry::find<kt::Widget>();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->getName(), "Widget");
    EXPECT_EQ(se::ClassTypeRegistry::find<kt::Inner>()->getName(), "Inner");
    // The first entry of a type wins: registering the module again keeps the first classes.
    ASSERT_TRUE(register_all_kit_test(global()));
    EXPECT_EQ(se::ClassTypeRegistry::find<kt::Widget>(), widget);
}

// The log of a small script file: `call` sits on line 3, inside a function, so the innermost
// script frame is not the file's top level.
std::vector<std::string> logOfFile(const std::string& call) {
    const std::string file =
        "var w = new kt.Widget(3);\n"
        "function step() {\n"
        "  " +
        call +
        ";\n"
        "}\n"
        "step();\n";
    kstest::CapturedLog log;
    kstest::engine()->evalString(file.c_str(), 0, nullptr, "src/calls.js");
    return kstest::logLines(log.stop());
}

// The first line holding `part` and the next line that is not empty (the conversion report
// ends its first line with a newline of its own); "" when there is none.
std::string lineAfter(const std::vector<std::string>& lines, const std::string& part) {
    auto it = std::find_if(lines.begin(), lines.end(), [&part](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
    if (it == lines.end()) return {};
    it = std::find_if(it + 1, lines.end(), [](const std::string& line) { return !line.empty(); });
    return it == lines.end() ? std::string() : *it;
}

// A call that fails names where the script made it: right after the failure line, the script
// file, line and column, the member as scripts write it and what was wrong; once per failure.
TEST_F(GeneratedPatternTest, FailedCallsNameTheScriptLineThatMadeThem) {
    struct Case {
        const char* kind;
        const char* call;
        const char* failure; // the line the location follows
        const char* location;
    };
    const Case cases[] = {
        {"count", "w.add(1)", "wrong number of arguments: 1, was expecting 2",
         "[ERROR]:   at src/calls.js:3:5 (Widget.add): 1 argument given, 2 expected"},
        {"count of a static", "kt.Widget.shared(7, 8)",
         "wrong number of arguments: 2, was expecting 0",
         "[ERROR]:   at src/calls.js:3:13 (Widget.shared): 2 arguments given, 0 expected"},
        {"conversion", "kt.Part.make(true)", "Error processing arguments",
         "[ERROR]:   at src/calls.js:3:11 (Part.make): argument 1 is a boolean, a string is "
         "expected"},
        {"conversion of a list", "kt.Widget.joined(5)", "Error processing arguments",
         "[ERROR]:   at src/calls.js:3:13 (Widget.joined): argument 1 is a number, an array is "
         "expected"},
        {"conversion of a record", "kt.Widget.extent(5)", "Error processing arguments",
         "[ERROR]:   at src/calls.js:3:13 (Widget.extent): argument 1 is a number, an object is "
         "expected"},
        {"conversion in a setter", "w.label = {}", "Error processing arguments",
         "[ERROR]:   at src/calls.js:3:11 (Widget.label): the value is an object, a string is "
         "expected"},
        {"wrong class", "w.sameAs(new kt.Box())", "Error processing arguments",
         "[ERROR]:   at src/calls.js:3:5 (Widget.sameAs): argument 1 is a kt.Box, a kt.Widget is "
         "expected"},
        {"no form", "w.describe(1, 2, 3)", "wrong number of arguments: 3",
         "[ERROR]:   at src/calls.js:3:5 (Widget.describe): 3 arguments given, no form takes "
         "them"},
        {"no constructor form", "new kt.Widget(1, 2, 3)",
         "Illegal arguments for construction of Widget",
         "[ERROR]:   at src/calls.js:3:3 (new kt.Widget): 3 arguments given, no form takes them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto lines = logOfFile(c.call);
        EXPECT_EQ(lineAfter(lines, c.failure), c.location) << joined(lines);
        EXPECT_EQ(countLines(lines, "  at "), 1u) << joined(lines);
    }

    // Each form that fails says where too, and so does the dispatcher's own line after them.
    std::vector<std::string> lines = logOfFile("w.describe(true, true)");
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    const std::string form =
        "[ERROR]:   at src/calls.js:3:5 (Widget.describe): argument 1 is a "
        "boolean, a string is expected";
    using ::testing::EndsWith;
    using ::testing::HasSubstr;
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           EndsWith("Function: js_kt_Widget_describe__SWIG_0"),
                           EndsWith("Error processing arguments"), form,
                           EndsWith("Function: js_kt_Widget_describe__SWIG_1"),
                           EndsWith("Error processing arguments"), form,
                           EndsWith("): wrong number of arguments: 2"),
                           "[ERROR]:   at src/calls.js:3:5 (Widget.describe): 2 arguments given, "
                           "no form takes them",
                           HasSubstr("Failed to invoke js_kt_Widget_describe")));
}

// Only a failure writes a location: a call that succeeds, a value the conversions read
// leniently (a string read as a number, a number as a string) and a call that native code makes
// with no script on the stack add nothing.
TEST_F(GeneratedPatternTest, SucceedingLenientAndNativeCallsWriteNoLocation) {
    const char* const calls[] = {
        "w.add(1, 2)",    "w.add('zero', true)", "kt.Widget.twice('7')",  "w.label = 5",
        "w.sameAs(null)", "w.describe('2.5')",   "new kt.Widget('x', 1)",
    };
    for (const char* call : calls) {
        const auto lines = logOfFile(call);
        EXPECT_FALSE(hasLine(lines, "  at ")) << call << "\n" << joined(lines);
        EXPECT_FALSE(hasLine(lines, "[ERROR]")) << call << "\n" << joined(lines);
    }

    run("var w = new kt.Widget(3);");
    se::Value add = run("w.add");
    se::Value self = run("w");
    ASSERT_TRUE(add.isObject() && self.isObject());
    kstest::CapturedLog log;
    EXPECT_TRUE(add.toObject()->call({se::Value(1)}, self.toObject()));
    const auto lines = kstest::logLines(log.stop());
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "  at ")) << joined(lines);
}

// Classes of a module registered after kit_test whose parents are kit_test's classes, found
// through the class registry when they register.
class CrossModuleTest : public BindingTest {
protected:
    CrossModuleTest() { _registerCallbacks = {register_all_kit_test, register_all_kit_other}; }

    // A restart with these modules; the lines the registrations print.
    std::vector<std::string> restartWith(std::vector<se::ScriptEngine::RegisterCallback> modules) {
        kstest::engine()->cleanup();
        se::ClassTypeRegistry::clear();
        for (auto module : modules) kstest::engine()->addRegisterCallback(module);
        kstest::CapturedLog log;
        EXPECT_TRUE(kstest::engine()->start());
        return kstest::logLines(log.stop());
    }
};

TEST_F(CrossModuleTest, AParentOfAnEarlierModuleIsTheClassParent) {
    run("var t = new kt.Trio();");
    EXPECT_TRUE(run("t instanceof kt.Trio && t instanceof kt.Widget").toBoolean());
    EXPECT_TRUE(
        run("Object.getPrototypeOf(kt.Trio.prototype) === kt.Widget.prototype").toBoolean());
    auto* trio = native<kt::Trio>("t");
    ASSERT_NE(trio, nullptr);
    // Widget is the second base: the upcast moves the address.
    ASSERT_NE(static_cast<void*>(static_cast<kt::Widget*>(trio)), static_cast<void*>(trio));
    EXPECT_EQ(native<kt::Widget>("t"), static_cast<kt::Widget*>(trio));
    // The parent's members, its fields and views, its pointer parameters see the Widget part.
    EXPECT_EQ(run("t.label + t.id + ':' + t.trio()").toString(), "trio3:70");
    EXPECT_EQ(run("t.add(2, 3)").toInt32(), 5);
    EXPECT_EQ(run("t.describe(1.5)").toString(), "one:1.500000");
    EXPECT_TRUE(run("t.sameAs(t) && !new kt.Widget().sameAs(t)").toBoolean());
    run("t.id = 12; t.box.w = 2; t.motto = 'x';");
    EXPECT_EQ(trio->id, 12);
    EXPECT_EQ(trio->box.w, 2.0F);
    EXPECT_EQ(trio->getMotto(), "x");
    EXPECT_EQ(trio->pad[0], 40.0);
    EXPECT_EQ(run("t.trio()").toInt32(), 160);
}

TEST_F(CrossModuleTest, AParentNoModuleRegisteredIsLeftOutWithOneLine) {
    // Unbound has no class: Stray registers without a parent, with one line naming both.
    auto lines = restartWith({register_all_kit_test, register_all_kit_other});
    EXPECT_EQ(countLines(lines, "class Stray registered without its parent Unbound"), 1u)
        << joined(lines);
    EXPECT_EQ(countLines(lines, "without its parent"), 1u) << joined(lines);
    EXPECT_TRUE(run("Object.getPrototypeOf(kt.Stray.prototype) === Object.prototype").toBoolean());
    EXPECT_EQ(run("new kt.Stray().value()").toInt32(), 8);

    // Registered before the module of its parent: no parent, and the class still works.
    lines = restartWith({register_all_kit_other, register_all_kit_test});
    EXPECT_EQ(countLines(lines, "class Trio registered without its parent Widget"), 1u)
        << joined(lines);
    EXPECT_FALSE(run("new kt.Trio() instanceof kt.Widget").toBoolean());
    EXPECT_EQ(run("new kt.Trio().trio()").toInt32(), 70);
}

} // namespace
