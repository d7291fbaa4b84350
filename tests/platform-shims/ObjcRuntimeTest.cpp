/*
 * Drives a small Objective-C style runtime from C++: type encodings become method signatures,
 * classes and selectors are looked up by name, and calls go through invocation objects. The usual
 * path is to register a class, add a method with its encoding, fetch the signature by selector,
 * fill an invocation and invoke it. Classes and selectors live in shared registries, so each test
 * registers class names of its own. The last test covers boxed values, strings, dictionaries and
 * log text, which the invocation path does not touch.
 */
#include "platform-shims/objc-runtime/NSLog.h"
#include "platform-shims/objc-runtime/Runtime.h"

#include <gmock/gmock.h>

#include <string>

using testing::HasSubstr;

namespace {

// The counter lets a test see that a method body ran on this very object and how often.
struct Widget final : objc::Object {
    int pokes{0};
};

} // namespace

TEST(ObjcRuntimeSignature, ParsesTypeEncodings) {
    // The argument count includes the receiver and the selector at indexes 0 and 1, so "i@:ii" has
    // 4 arguments though a caller passes two.
    struct Case {
        const char* types;
        size_t arguments;
        const char* lastArgument;
        const char* returnType;
        size_t returnLength;
    };
    const Case cases[] = {
        {"v@:", 2, ":", "v", 0},
        {"i@:ii", 4, "i", "i", 4},
        {"B@:B", 3, "B", "B", 1},
        {"q@:Q", 3, "Q", "q", 8},
        {"@@:@\"NSString\"", 3, "@\"NSString\"", "@", 8},
        {"v@:^i", 3, "^i", "v", 0},
        {"{CGPoint=dd}@:r*", 3, "*", "{CGPoint=dd}", 16},
        {"i24@0:8i16", 3, "i", "i", 4}, // frame offsets of old encodings are skipped
        {"S@:@?", 3, "@?", "S", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        auto signature = objc::MethodSignature::signatureWithObjCTypes(c.types);
        ASSERT_NE(signature, nullptr);
        EXPECT_EQ(signature->numberOfArguments(), c.arguments);
        EXPECT_STREQ(signature->getArgumentTypeAtIndex(c.arguments - 1), c.lastArgument);
        // One past the last index must give an empty string, not null, so callers can compare the
        // text without a check.
        EXPECT_STREQ(signature->getArgumentTypeAtIndex(c.arguments), "");
        EXPECT_STREQ(signature->methodReturnType(), c.returnType);
        EXPECT_EQ(signature->methodReturnLength(), c.returnLength);
    }
    // Each string breaks one rule: "i@" has no selector, "ii:" has an int where the receiver
    // belongs, the struct and the quoted class name are left open, and "i@:^" is a pointer to
    // nothing.
    for (const char* bad :
         {"", "i", "i@", "ii:", "i@:x", "{CGPoint=dd@:", "@@:@\"NSString", "i@:^"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(objc::MethodSignature::signatureWithObjCTypes(bad), nullptr);
    }
    EXPECT_EQ(objc::MethodSignature::signatureWithObjCTypes(nullptr), nullptr);
}

TEST(ObjcRuntimeClass, FindsClassesAndMethodsByName) {
    objc::Class* cls = objc::registerClass("KSRuntimeLookup");
    // Registering a known name hands back the existing class, so a second caller adds methods to
    // the same object.
    EXPECT_EQ(objc::registerClass("KSRuntimeLookup"), cls);
    EXPECT_EQ(objc::classFromString("KSRuntimeLookup"), cls);
    EXPECT_EQ(objc::classFromString("KSRuntimeMissing"), nullptr);

    // The caller's arguments start at index 2, after receiver and selector. With "d@:di" index 2
    // is the double and index 3 the int, so 1.5 and 4 give 6.0.
    ASSERT_TRUE(cls->addClassMethod("scale:by:", "d@:di", [](objc::Invocation& inv) {
        inv.setReturnValue<double>(inv.getArgument<double>(2) * inv.getArgument<int32_t>(3));
    }));
    // The cast is unchecked. It holds because the alloc/init function set further down makes
    // Widgets for this class.
    ASSERT_TRUE(cls->addInstanceMethod("poke", "v@:", [](objc::Invocation& inv) {
        ++std::static_pointer_cast<Widget>(inv.targetObject())->pokes;
    }));
    // This lookup finds existing selectors and does not create them, so it has to come after the
    // methods that bring the names in.
    objc::SEL scale = objc::selectorFromString("scale:by:");
    objc::SEL poke = objc::selectorFromString("poke");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(objc::selectorFromString("KSRuntimeNeverRegistered:"), nullptr);
    EXPECT_NE(cls->classMethodSignatureForSelector(scale), nullptr);
    EXPECT_EQ(cls->classMethodSignatureForSelector(poke), nullptr); // instance method only
    EXPECT_NE(cls->instanceMethodSignatureForSelector(poke), nullptr);

    auto invocation = objc::Invocation::invocationWithMethodSignature(
        cls->classMethodSignatureForSelector(scale));
    invocation->setTarget(cls);
    invocation->setSelector(scale);
    EXPECT_TRUE(invocation->setArgument<double>(2, 1.5));
    EXPECT_TRUE(invocation->setArgument<int32_t>(3, 4));
    ASSERT_TRUE(invocation->invoke());
    EXPECT_DOUBLE_EQ(invocation->getReturnValue<double>(), 6.0);

    // alloc/init by name; instances answer for their class's instance methods.
    EXPECT_EQ(cls->createInstance(), nullptr); // no way to make one yet
    // The factory returns a bare Widget; createInstance() ties it to the class, which getClass()
    // and the description then rely on.
    cls->setAllocInit([] { return std::make_shared<Widget>(); });
    auto widget = cls->createInstance();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->getClass(), cls);
    EXPECT_TRUE(widget->respondsToSelector(poke));
    // "scale:by:" is a class method, so an instance does not answer for it even though the
    // selector exists.
    EXPECT_FALSE(widget->respondsToSelector(scale));
    auto pokeCall = objc::Invocation::invocationWithMethodSignature(
        cls->instanceMethodSignatureForSelector(poke));
    pokeCall->setTarget(widget);
    pokeCall->setSelector(poke);
    ASSERT_TRUE(pokeCall->invoke());
    EXPECT_EQ(std::static_pointer_cast<Widget>(widget)->pokes, 1);
    EXPECT_THAT(widget->description(), HasSubstr("<KSRuntimeLookup: 0x"));
}

TEST(ObjcRuntimeInvocation, RefusesSlotsOfAnotherTypeAndUnknownMethods) {
    objc::Class* cls = objc::registerClass("KSRuntimeStrict");
    ASSERT_TRUE(cls->addClassMethod("take:", "v@:c", [](objc::Invocation&) {}));
    objc::SEL take = objc::selectorFromString("take:");
    auto invocation =
        objc::Invocation::invocationWithMethodSignature(cls->classMethodSignatureForSelector(take));

    ::testing::internal::CaptureStdout();
    // The slot is checked by encoding before anything is written: int32_t is "i" and the slot is
    // "c". 70000 would not fit in one byte anyway.
    EXPECT_FALSE(invocation->setArgument<int32_t>(2, 70000)); // "c" takes one byte only
    EXPECT_FALSE(invocation->setArgument<int8_t>(9, 1));      // no such argument
    // int8_t matches "c", so this read is allowed and shows that the refused writes left the slot
    // alone.
    EXPECT_EQ(invocation->getArgument<int8_t>(2), 0);         // still the zero value
    invocation->setTarget(cls);
    // registerSelector() creates the name, so the call fails because the class has no such method,
    // not because the selector is null.
    invocation->setSelector(objc::registerSelector("KSRuntimeOther"));
    EXPECT_FALSE(invocation->invoke());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[ERROR]: objc: argument 2 is \"c\", not \"i\"\n"));
    EXPECT_THAT(out, HasSubstr("[ERROR]: objc: argument 9 is \"\", not \"c\"\n"));
    EXPECT_THAT(out,
                HasSubstr("objc: KSRuntimeStrict does not recognise the selector KSRuntimeOther"));

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(cls->addClassMethod("broken:", "v@:x", [](objc::Invocation&) {}));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr("objc: method KSRuntimeStrict.broken: has a malformed type encoding "
                          "\"v@:x\""));
}

TEST(ObjcRuntimeValues, BoxKeepTheirEncodingAndText) {
    struct Case {
        // Kept as the general object type, so the loop also has to recover the number through
        // objectAs().
        objc::id number;
        const char* encoding;
        const char* text;
    };
    // Two factories for truth values differ in encoding, "c" against "B". The unsigned case is
    // 2^64 - 1, which would come out as -1 if it passed through a signed type.
    const Case cases[] = {
        {ns::Number::numberWithBool(true), "c", "1"},
        {ns::Number::boolean(false), "B", "0"},
        {ns::Number::numberWithShort(-3), "s", "-3"},
        {ns::Number::numberWithUnsignedLongLong(18446744073709551615ULL), "Q",
         "18446744073709551615"},
        {ns::Number::numberWithDouble(0.5), "d", "0.5"},
        {ns::Number::numberWithEncoding("l", 7), "l", "7"},
    };
    for (const Case& c : cases) {
        auto number = ns::objectAs<ns::Number>(c.number);
        ASSERT_NE(number, nullptr);
        EXPECT_STREQ(number->objCType(), c.encoding);
        EXPECT_EQ(number->description(), c.text);
    }
    EXPECT_EQ(ns::String::stringWithUTF8String("\xC3\xA9t\xC3\xA9")->UTF8String(),
              "\xC3\xA9t\xC3\xA9");
    // 0xC3 opens a two-byte UTF-8 sequence and the second byte is absent, so no string is made.
    EXPECT_EQ(ns::String::stringWithUTF8String("bad \xC3"), nullptr);
    auto dictionary = ns::Dictionary::dictionary();
    dictionary->setObject(ns::Number::numberWithInt(1), "a");
    dictionary->setObject(ns::Number::numberWithInt(2), "a"); // replaced in place
    EXPECT_EQ(dictionary->count(), 1U);
    // A stored object of another class comes back as null from objectAs(), not as a miscast
    // pointer.
    EXPECT_EQ(ns::objectAs<ns::String>(dictionary->objectForKey("a")), nullptr);
    EXPECT_EQ(ns::objectAs<ns::Number>(dictionary->objectForKey("a"))->longLongValue(), 2);

    ::testing::internal::CaptureStdout();
    objc::NSLog("%s.%s method isn't found!", "A", "b");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                testing::EndsWith("[INFO]: A.b method isn't found!\n"));
}
