/*
 * Drives the script-object wrapper end to end against a live V8 engine and checks what the script
 * side really saw. Tests mostly build an object or function from a script snippet, act on it
 * through se::Object or the free call helpers, then read the outcome back through a getter or a
 * second script that inspects globals. Script variables are therefore the shared state inside a
 * test, and C++ and script look at the same objects through them. Objects obtained as raw pointers
 * carry a reference the test gives back with decRef, and expected failures run under a CapturedLog
 * so their log text can be compared or kept out of the output.
 */
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"

#include <v8.h>

#include <gmock/gmock.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using kstest::CapturedLog;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

class ObjectOperationsTest : public kstest::ScriptTest {
protected:
    // A failing script is recorded as a test failure with its source, but the test goes on with
    // whatever v holds, so a broken snippet can show up as several failures.
    static se::Value evalValue(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v;
    }
    static se::Object* evalObject(const char* code) {
        se::Value v = evalValue(code);
        EXPECT_TRUE(v.isObject()) << code;
        se::Object* object = v.toObject();
        // Taken while v is still in scope, so the returned pointer does not depend on the local
        // value, which is destroyed on return. Callers balance it with decRef.
        if (object) object->incRef();
        return object; // the caller's reference
    }
};

// The line Object::call logs when the function it invoked threw.
std::string invokeFailedLine(const se::Object* function) {
    // The text starts at the closing bracket because the log puts something between the file name
    // and that bracket; tests match the part before it separately and leave the middle open. The
    // fixed text and a 64-bit pointer take about 50 characters, so 96 is not truncated.
    char line[96];
    snprintf(line, sizeof line, "): Invoking function (%p) failed!\n",
             static_cast<const void*>(function));
    return line;
}

// One character over the limit is enough to make V8 refuse the string, and ASCII keeps bytes and
// characters equal in number. The cast comes first so that the addition is done in size_t. Each
// call allocates the full limit, so the tests make the string once and reuse it.
std::string tooLongForV8() {
    return std::string(static_cast<size_t>(v8::String::kMaxLength) + 1, 'a');
}

} // namespace

TEST_F(ObjectOperationsTest, GetPropertyOwnInheritedAndAbsent) {
    se::Object* object = evalObject(
        "var o = Object.create({ inherited: 1 }); o.own = 2; "
        "o.nothing = undefined; o");
    se::Value v;
    EXPECT_TRUE(object->getProperty("inherited", &v));
    EXPECT_EQ(v.toInt32(), 1);
    EXPECT_TRUE(object->getProperty("own", &v, true));
    EXPECT_EQ(v.toInt32(), 2);
    // The return value says whether the property exists, not whether it has a useful value: a
    // property set to undefined still gives true.
    EXPECT_TRUE(object->getProperty("nothing", &v));
    EXPECT_TRUE(v.isUndefined());
    // A leftover 5 makes the next read meaningful: a failed lookup has to overwrite the output
    // with undefined, not leave the previous value in place.
    v.setInt32(5);
    EXPECT_FALSE(object->getProperty("absent", &v));
    EXPECT_TRUE(v.isUndefined());
    EXPECT_TRUE(object->setProperty("written", se::Value("yes")));
    EXPECT_EQ(evalValue("o.written").toString(), "yes");
    object->decRef();
}

TEST_F(ObjectOperationsTest, ThrowingAccessorsAndProxiesFailQuietly) {
    // The `has` trap runs when the engine asks whether a property exists. Its exception must end
    // as a plain false and not stay pending for the script calls that follow.
    se::Object* object = evalObject("new Proxy({}, { has() { throw new Error('trap'); } })");
    se::Value v;
    EXPECT_TRUE(object->isProxy());
    EXPECT_FALSE(object->getProperty("x", &v));
    object->decRef();

    se::Object* proxy = evalObject("var target = { t: 7 }; new Proxy(target, {})");
    // The target comes back as an object of its own with a reference for the caller, so target and
    // proxy are released separately.
    se::Object* target = se::Object::createProxyTarget(proxy);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->getProperty("t", &v));
    EXPECT_EQ(v.toInt32(), 7);
    target->decRef();
    proxy->decRef();

    // Revoking a proxy clears its target, so there is nothing to wrap. The null result carries no
    // reference to release.
    se::Object* revoked = evalObject("var r = Proxy.revocable({}, {}); r.revoke(); r.proxy");
    EXPECT_EQ(se::Object::createProxyTarget(revoked), nullptr);
    revoked->decRef();
}

TEST_F(ObjectOperationsTest, CachedKeysAreOneScriptString) {
    // Local handles need an open handle scope, and it has to outlive both strings for the
    // comparison at the end.
    se::HandleScopeGuard scope;
    v8::Local<v8::String> first = kstest::engine()->getCachedKey("position");
    // The std::string keeps its text at another address than the literal, so a match shows that
    // the lookup goes by content. Comparing the handles tests identity, which equal but separate
    // strings would not pass.
    v8::Local<v8::String> second = kstest::engine()->getCachedKey(std::string("position"));
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_TRUE(first == second); // the same heap string
}

// Keys are found again by the address of their text, but a buffer reused for another name must
// never give the old name's key.
TEST_F(ObjectOperationsTest, CachedKeysFollowTheTextNotItsAddress) {
    se::Object* object = se::Object::createPlainObject();
    // One buffer serves every name, so the address stays the same while the text changes. The
    // longest name has 28 characters and fits with its terminator.
    char name[48];
    // Short texts are compared in the slot, long ones against the cached text.
    for (const char* text : {"alpha", "beta", "alphabet", "alpha", "a_name_longer_than_its_slot",
                             "a_name_longer_than_its_slots", "alpha"}) {
        std::strcpy(name, text);
        // The value stored is the length of the name, and these lengths all differ: 5, 4, 8, 27
        // and 28. Reading 5 under "alphabet" would mean that the key of "alpha" was used for it.
        ASSERT_TRUE(object->setProperty(name, se::Value(static_cast<int32_t>(std::strlen(text)))));
        se::Value v;
        ASSERT_TRUE(object->getProperty(name, &v, true)) << text;
        EXPECT_EQ(v.toInt32(), static_cast<int32_t>(std::strlen(text))) << text;
    }
    // A second pass after all the writes, with keys that do not live in the reused buffer. A write
    // that landed under a stale key would pass the immediate read above, since that uses the same
    // wrong key, but fails here.
    for (const char* text : {"alpha", "beta", "alphabet", "a_name_longer_than_its_slot",
                             "a_name_longer_than_its_slots"}) {
        se::Value v;
        ASSERT_TRUE(object->getProperty(std::string(text), &v)) << text;
        EXPECT_EQ(v.toInt32(), static_cast<int32_t>(std::strlen(text))) << text;
    }
    object->decRef();
}

// A key's text is read no further than its page when it ends right before unmapped memory, and
// texts that share the cached key's first bytes, or its address, are told apart.
TEST_F(ObjectOperationsTest, CachedKeysReadTheirTextNoFurtherThanItsPage) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<char*>(mapped);
    // Both pages are mapped writable first and the second is then closed, which guarantees that
    // the inaccessible page directly follows the readable one.
    ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0); // a read past the page faults
    se::Object* object = se::Object::createPlainObject();
    struct Case {
        size_t fromPageEnd; // where the text starts, counted back from the unmapped page
        const char* text;
    };
    // Each text goes through the same address twice in a row: the second read is a slot hit.
    const Case cases[] = {
        {6, "alpha"},
        {6, "alphb"},
        {16, "fifteen_chars_"},
        {16, "fifteen_chars_!"},
        {17, "sixteen_chars_!!"},
        {32, "alpha"},
        {32, "alph"},
        {32, "alphab"},
        {32, "fifteen_chars_!"},
        {32, "fifteen_chars_?"},
        {2, "a"},
    };
    int32_t n = 0;
    for (const Case& c : cases) {
        // With a 4096-byte page, "alpha" at 6 from the end starts at offset 4090 and its
        // terminator is at 4095, the last readable byte. The 32-byte cases start further back, so
        // bytes after the terminator can be read there but must not count as part of the name.
        char* text = bytes + page - c.fromPageEnd;
        // The fill must come before the copy. It replaces the remains of the previous text with
        // non-zero bytes, so a comparison that runs past the terminator meets 'z' and not
        // convenient zeros.
        std::memset(text, 'z', c.fromPageEnd);
        std::memcpy(text, c.text, std::strlen(c.text) + 1);
        // A new number for each case means that a value left by an earlier case cannot pass for
        // the current one, even where a text such as "alpha" comes up again.
        ++n;
        ASSERT_TRUE(object->setProperty(text, se::Value(n))) << c.text;
        se::Value v;
        ASSERT_TRUE(object->getProperty(text, &v, true)) << c.text;
        EXPECT_EQ(v.toInt32(), n) << c.text;
        // The temporary string has a different address, so this read finds the property by its
        // text alone.
        ASSERT_TRUE(object->getProperty(std::string(c.text), &v)) << c.text;
        EXPECT_EQ(v.toInt32(), n) << c.text; // written under its own name, no other
    }
    object->decRef();
    munmap(mapped, 2 * page);
}

// Small arrays live in V8's own allocation, large ones in a buffer of ours: both hold a copy.
TEST_F(ObjectOperationsTest, TypedArraysCopyTheirBytesOnBothSidesOfTheAllocationSwitch) {
    // The sizes are 16 bytes, exactly 1 MiB and 16 bytes more, to cover both kinds of storage and
    // the boundary itself. All are multiples of four, so they hold whole floats.
    for (size_t bytes : {size_t{16}, size_t{1} << 20, (size_t{1} << 20) + 16}) {
        std::vector<float> floats(bytes / sizeof(float));
        for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(i) + 0.5F;
        se::Object* array =
            se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32, floats.data(), bytes);
        ASSERT_NE(array, nullptr) << bytes;
        // Only the source changes here, which is why element 0 is checked against 0.5 on its own
        // and the memcmp below starts at the second float, four bytes in on both sides.
        floats[0] = -1.0F; // the array holds a copy
        uint8_t* data = nullptr;
        size_t length = 0;
        ASSERT_TRUE(array->getTypedArrayData(&data, &length));
        ASSERT_EQ(length, bytes);
        float first = 0;
        // Copying the bytes out reads a float from a byte pointer without an aliasing cast. The
        // pointer leads into the array's storage, so it is used before decRef.
        std::memcpy(&first, data, sizeof first);
        EXPECT_EQ(first, 0.5F);
        EXPECT_EQ(std::memcmp(data + 4, floats.data() + 1, bytes - 4), 0) << bytes;
        array->decRef();
    }
}

TEST_F(ObjectOperationsTest, CallsWithAnyNumberOfArguments) {
    // The function is sloppy, so a null receiver makes `this` the global object. That has no
    // `base`, and the `|| 0` starts the sum at zero.
    se::Object* sum = evalObject(
        "(function () { var s = this && this.base || 0; "
        "for (var i = 0; i < arguments.length; ++i) s += arguments[i]; "
        "return s; })");
    EXPECT_TRUE(sum->isFunction());
    se::ValueVector args;
    // 1 + 2 + ... + 11 = 66, so a dropped, repeated or misread argument changes the sum.
    for (int i = 1; i <= 11; ++i) args.emplace_back(i);
    se::Value result;
    ASSERT_TRUE(sum->call(args, nullptr, &result));
    EXPECT_EQ(result.toInt32(), 66);

    // The receiver contributes 100 and the argument 1, so 101 shows that both arrived.
    se::Object* self = evalObject("({ base: 100 })");
    ASSERT_TRUE(sum->call({se::Value(1)}, self, &result));
    EXPECT_EQ(result.toInt32(), 101);
    self->decRef();

    // A string V8 cannot make: no call, no log line.
    se::ValueVector huge(1);
    huge[0].setString(tooLongForV8());
    CapturedLog capture;
    EXPECT_FALSE(sum->call(huge, nullptr, &result));
    EXPECT_EQ(capture.stop(), "");
    sum->decRef();
}

TEST_F(ObjectOperationsTest, CallThatThrowsReportsFailure) {
    se::Object* thrower = evalObject("(function () { throw new Error('inside'); })");
    // Capturing has to start before the call, as the failure is logged while the call runs.
    CapturedLog capture;
    EXPECT_FALSE(thrower->call({}, nullptr));
    const std::string expected = invokeFailedLine(thrower);
    const std::string out = capture.stop();
    EXPECT_THAT(out, HasSubstr("[ERROR]: [SE_ERROR]  (kestrel/bindings/jswrapper/v8/Object, "));
    EXPECT_THAT(out, HasSubstr(expected));
    thrower->decRef();
    se::Object* plain = evalObject("({})");
    {
        CapturedLog quiet;
        EXPECT_FALSE(plain->call({}, nullptr)); // not callable: a script TypeError, same failure
        EXPECT_THAT(quiet.stop(), HasSubstr("Invoking function"));
    }
    plain->decRef();
}

TEST_F(ObjectOperationsTest, CallsWithATextObjectMadeForTheCall) {
    // Each call leaves a record in the global `calls`, so the checks can run later as script.
    // `keys` and `plain` are worked out during the call, when the object is just as the callee
    // received it.
    se::Object* record = evalObject(
        "var calls = [];"
        "(function (t, a, b, c) { calls.push({t: t, self: this, rest: [a, b, c],"
        " keys: Object.keys(t).join(','), plain: Object.getPrototypeOf(t) === Object.prototype,"
        " count: arguments.length}); })");
    se::Object* self = evalObject("({ name: 'owner' })");
    // Publishing the owner as a global lets a script check compare it with the recorded `this` by
    // identity.
    global()->setProperty("owner", se::Value(self));
    // The explicit length keeps the embedded zero; without it the string would end after "a". The
    // script then checks for three characters.
    const std::string zero("a\0b", 3);
    const std::string accented = "caf\xC3\xA9";
    const std::string ascii = "https://cdn.example.com/levels/level-3.bin";
    // The entries hold pointers to the strings, so the strings must stay alive and unchanged
    // through every call that uses this array.
    const se::TextProperty fields[] = {{"zero", &zero}, {"accented", &accented}, {"ascii", &ascii}};
    const se::Value rest[] = {se::Value(7), se::Value("text"), se::Value(true)};

    // No script-object wrapper is made for the object or its texts.
    const uint32_t live = se::Object::getLiveCount();
    ASSERT_TRUE(se::callWithTextObject(record, self, fields, 3, rest, 3));
    ASSERT_TRUE(se::callWithTextObject(record, nullptr, fields, 1, nullptr, 0));
    EXPECT_EQ(se::Object::getLiveCount(), live);

    const char* checks[] = {
        "calls.length === 2",
        "calls[0].keys === 'zero,accented,ascii' && calls[0].plain && calls[0].count === 4",
        "calls[0].t.zero === 'a\\0b' && calls[0].t.zero.length === 3",
        "calls[0].t.accented === 'caf\\u00e9'",
        "calls[0].t.ascii === 'https://cdn.example.com/levels/level-3.bin'",
        "calls[0].self === owner",
        "calls[0].rest[0] === 7 && calls[0].rest[1] === 'text' && calls[0].rest[2] === true",
        // A fresh object each call, and no `this` without an owner (sloppy mode: the global).
        "calls[1].t !== calls[0].t && calls[1].keys === 'zero' && calls[1].count === 1",
        "calls[1].self === globalThis",
    };
    for (const char* check : checks) EXPECT_TRUE(evalValue(check).toBoolean()) << check;

    // A text V8 cannot make leaves its property out; a rest value it cannot make stops the call.
    const std::string huge = tooLongForV8();
    // The good text stands first, so `keys` being 'zero' shows that one refused text costs only
    // its own property.
    const se::TextProperty tooLong[] = {{"zero", &zero}, {"huge", &huge}};
    {
        CapturedLog quiet;
        EXPECT_TRUE(se::callWithTextObject(record, nullptr, tooLong, 2, nullptr, 0));
        se::Value hugeValue(huge);
        // This call never reaches the script, so `calls` grows by one in this block, from two to
        // three, and not by two.
        EXPECT_FALSE(se::callWithTextObject(record, nullptr, fields, 1, &hugeValue, 1));
        EXPECT_EQ(quiet.stop(), "");
    }
    EXPECT_TRUE(evalValue("calls.length === 3 && calls[2].keys === 'zero'").toBoolean());

    // A script setter of the same name on Object.prototype runs and throws: the property is left
    // out and the process goes on.
    eval(
        "Object.defineProperty(Object.prototype, 'ascii', {set(v) { throw new Error('no'); },"
        " configurable: true});");
    {
        CapturedLog quiet;
        // The result is not checked because either outcome is accepted: the check after the delete
        // passes if no call was recorded, or if the recorded object lacks just 'ascii'.
        se::callWithTextObject(record, nullptr, fields, 3, nullptr, 0);
    }
    eval("delete Object.prototype.ascii;");
    EXPECT_TRUE(evalValue("calls.length < 4 || calls[3].keys === 'zero,accented'").toBoolean());

    // A throw is reported as Object::call reports it.
    se::Object* thrower = evalObject("(function (t) { throw new Error(t.zero); })");
    CapturedLog capture;
    EXPECT_FALSE(se::callWithTextObject(thrower, self, fields, 1, nullptr, 0));
    const std::string expected = invokeFailedLine(thrower);
    EXPECT_THAT(capture.stop(), HasSubstr(expected));
    thrower->decRef();
    self->decRef();
    record->decRef();
}

// The tick's call passes what Object::call with the one number passes, `this` included, and a
// throw is reported the same way.
TEST_F(ObjectOperationsTest, CallWithNumberPassesWhatCallPasses) {
    eval("var seen = [];");
    // The two functions differ in how they see a missing receiver: strict code gets undefined,
    // sloppy code gets the global object. Both record the argument count as well.
    se::Object* strict = evalObject(
        "(function (n) { 'use strict'; seen.push([n, this, arguments.length]); return 1; })");
    se::Object* sloppy = evalObject("(function (n) { seen.push([n, this, arguments.length]); })");
    // The values include both zeros, a fraction, integers within and beyond 32 bits, NaN and an
    // infinity, so a shortcut for small integers must not alter sign, range or kind.
    const double numbers[] = {0.0,
                              -0.0,
                              1.5,
                              16.0,
                              -7.0,
                              4294967296.0,
                              1e300,
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::infinity()};
    for (se::Object* function : {strict, sloppy}) {
        for (double number : numbers) {
            SCOPED_TRACE(number);
            const se::ValueVector args{se::Value(number)};
            // The order matters for the indices below: each number is recorded first by call, at
            // an even index, then by callWithNumber, at the odd index after it.
            ASSERT_TRUE(function->call(args, nullptr));
            ASSERT_TRUE(se::callWithNumber(function, number));
        }
    }
    // Two functions, nine numbers and two calls each give 36 records. Object.is is used for the
    // number because === would treat 0 and -0 as equal and NaN as different from itself.
    EXPECT_TRUE(evalValue("seen.length === 36 && seen.every((s, i) => i % 2 === 0 || ("
                          "Object.is(s[0], seen[i - 1][0]) && s[1] === seen[i - 1][1] && "
                          "s[2] === 1 && seen[i - 1][2] === 1))")
                    .toBoolean());
    // Strict records fill 0 to 17 and sloppy ones 18 to 35, so 1 and 19 are the first
    // callWithNumber record of each. The second number, -0, is at 3 and the eighth, NaN, at 15.
    // These fixed checks catch an error that both ways of calling share.
    EXPECT_TRUE(evalValue("seen[1][1] === undefined && seen[19][1] === globalThis && "
                          "Object.is(seen[3][0], -0) && Number.isNaN(seen[15][0])")
                    .toBoolean());

    EXPECT_FALSE(se::callWithNumber(nullptr, 1.0));
    se::Object* thrower = evalObject("(function (n) { throw new Error('tick ' + n); })");
    CapturedLog capture;
    EXPECT_FALSE(se::callWithNumber(thrower, 3.0));
    const std::string expected = invokeFailedLine(thrower);
    EXPECT_THAT(capture.stop(), HasSubstr(expected));
    thrower->decRef();
    sloppy->decRef();
    strict->decRef();
}

TEST_F(ObjectOperationsTest, ArraysAndKeys) {
    se::Object* array = se::Object::createArrayObject(2);
    EXPECT_TRUE(array->isArray());
    EXPECT_TRUE(array->setArrayElement(0, se::Value("zero")));
    // Writing index 2 of an array made with length 2 extends it to 3, while index 1 stays
    // unwritten.
    EXPECT_TRUE(array->setArrayElement(2, se::Value(2)));
    uint32_t length = 0;
    EXPECT_TRUE(array->getArrayLength(&length));
    EXPECT_EQ(length, 3U);
    se::Value element;
    EXPECT_TRUE(array->getArrayElement(0, &element));
    EXPECT_EQ(element.toString(), "zero");
    EXPECT_TRUE(array->getArrayElement(1, &element)); // a hole reads as undefined
    EXPECT_TRUE(element.isUndefined());
    array->decRef();

    // Integer keys are reported as strings and ahead of the named one, and the symbol key is left
    // out.
    se::Object* object = evalObject("({ 0: 'a', 1: 'b', name: 'c', [Symbol('s')]: 1 })");
    std::vector<std::string> keys;
    EXPECT_TRUE(object->getAllKeys(&keys));
    EXPECT_THAT(keys, ElementsAre("0", "1", "name"));
    // Not an array: a checked failure, not a bad cast.
    EXPECT_FALSE(object->getArrayLength(&length));
    EXPECT_EQ(length, 0U);
    EXPECT_EQ(object->toString(), "[object Object]");
    object->decRef();
}

TEST_F(ObjectOperationsTest, TypedArraysOverNewAndGivenBuffers) {
    uint8_t bytes[10] = {};
    const int32_t values[] = {7, -7};
    std::memcpy(bytes, values, sizeof values); // 10 bytes: the last 2 are no whole element
    // The array has 10 / 4 = 2 elements over a buffer that keeps all 10 bytes, so the script sees
    // a byteLength of 10 while getTypedArrayData reports the 8 bytes covered by elements.
    se::Object* ints = se::Object::createTypedArray(se::Object::TypedArrayType::INT32, bytes, 10);
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(ints->getTypedArrayType(), se::Object::TypedArrayType::INT32);
    ASSERT_TRUE(global()->setProperty("ints", se::Value(ints)));
    EXPECT_EQ(evalValue("ints.length").toInt32(), 2);
    EXPECT_EQ(evalValue("ints.buffer.byteLength").toInt32(), 10);
    EXPECT_EQ(evalValue("ints[1]").toInt32(), -7);
    uint8_t* data = nullptr;
    size_t length = 0;
    EXPECT_TRUE(ints->getTypedArrayData(&data, &length));
    EXPECT_EQ(length, 8U);
    EXPECT_EQ(std::memcmp(data, values, 8), 0);
    ints->decRef();

    // With no source data the buffer starts out zeroed; the last of its 32 bytes is checked below.
    se::Object* buffer = se::Object::createArrayBufferObject(nullptr, 32);
    EXPECT_TRUE(buffer->isArrayBuffer());
    uint8_t* bufferData = nullptr;
    EXPECT_TRUE(buffer->getArrayBufferData(&bufferData, &length));
    EXPECT_EQ(length, 32U);
    EXPECT_EQ(bufferData[31], 0);
    // Offset and length are both in bytes, so this view covers 4 floats from byte 8. It shares the
    // buffer's memory, which the pointer comparison confirms.
    se::Object* view =
        se::Object::createTypedArrayWithBuffer(se::Object::TypedArrayType::FLOAT32, buffer, 8, 16);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->getTypedArrayData(&data, &length));
    EXPECT_EQ(data, bufferData + 8);
    EXPECT_EQ(length, 16U);
    view->decRef();

    struct Refused {
        se::Object::TypedArrayType type;
        size_t offset;
        size_t length;
        const char* log;
    };
    // The ranges are refused for different reasons: 30 + 4 = 34 exceeds 32; offset 40 lies past
    // the end even with nothing to read; and bytes 4 to 12 are inside the buffer, but 4 is not a
    // multiple of the 8 bytes of a FLOAT64.
    const Refused refused[] = {
        {se::Object::TypedArrayType::NONE, 0, 4,
         "E/ Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!\n"},
        {se::Object::TypedArrayType::UINT8, 30, 4, "does not fit a buffer of 32 bytes"},
        {se::Object::TypedArrayType::UINT8, 40, 0, "does not fit a buffer of 32 bytes"},
        {se::Object::TypedArrayType::FLOAT64, 4, 8, "does not fit a buffer of 32 bytes"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.log);
        CapturedLog capture;
        EXPECT_EQ(se::Object::createTypedArrayWithBuffer(r.type, buffer, r.offset, r.length),
                  nullptr);
        EXPECT_THAT(capture.stop(), HasSubstr(r.log));
    }
    CapturedLog capture;
    EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::NONE, nullptr, 4), nullptr);
    EXPECT_THAT(
        capture.stop(),
        HasSubstr("E/ Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!"));
    // Readers of the wrong kind fail instead of casting.
    EXPECT_FALSE(buffer->getTypedArrayData(&data, &length));
    EXPECT_EQ(buffer->getTypedArrayType(), se::Object::TypedArrayType::NONE);
    buffer->decRef();
}

namespace {
// Atomic because V8 may release a buffer's memory from a thread other than the one running the
// test.
std::atomic<int> gFreedBuffers{0};
// The count goes up only if the engine hands back the exact hint and length given at creation. The
// memory is freed either way, since it came from malloc.
void countFree(void* data, size_t length, void* hint) {
    if (hint == &gFreedBuffers && length == 64) ++gFreedBuffers;
    std::free(data);
}
} // namespace

TEST_F(ObjectOperationsTest, ExternalBufferIsFreedByTheEngine) {
    gFreedBuffers = 0; // counted per run, so a repeated run reads its own buffer
    void* memory = std::malloc(64);
    std::memset(memory, 0xAB, 64);
    se::Object* buffer =
        se::Object::createExternalArrayBufferObject(memory, 64, countFree, &gFreedBuffers);
    uint8_t* data = nullptr;
    size_t length = 0;
    EXPECT_TRUE(buffer->getArrayBufferData(&data, &length));
    EXPECT_EQ(data, memory); // no copy
    // Gives up the test's reference only. The script-side buffer may live on until a collection or
    // teardown, so the count is not read until after cleanup.
    buffer->decRef();
    kstest::engine()->cleanup(); // the isolate's teardown frees every buffer it still had
    EXPECT_EQ(gFreedBuffers.load(), 1);
}

TEST_F(ObjectOperationsTest, JSONKeepsNonAsciiText) {
    // The accented letter fits in one Latin-1 byte but the last character, U+2603, does not, so
    // the name needs a two-byte string. The 64 filler characters make the text longer than a
    // trivial one.
    const std::string text =
        "{\"name\":\"caf\xC3\xA9 \xE2\x98\x83\",\"list\":[1,\"" + std::string(64, 'x') + "\"]}";
    struct Case {
        const char* what;
        bool moved;
    };
    for (const Case& c : {Case{"copied", false}, Case{"moved", true}}) {
        SCOPED_TRACE(c.what);
        // A new copy each round, because the moving case may leave its string empty.
        std::string json = text;
        se::Object* object = c.moved ? se::Object::createJSONObject(std::move(json))
                                     : se::Object::createJSONObject(json);
        ASSERT_NE(object, nullptr);
        se::Value name;
        ASSERT_TRUE(object->getProperty("name", &name));
        EXPECT_EQ(name.toString(), "caf\xC3\xA9 \xE2\x98\x83");
        object->decRef();
    }
    // ASCII text takes the no-copy path; the parsed strings stay readable after a collection.
    se::Object* ascii = se::Object::createJSONObject(std::string("{\"a\":\"b\"}"));
    ASSERT_NE(ascii, nullptr);
    std::string longJson = "{\"long\":\"" + std::string(100, 'y') + "\"}";
    se::Object* longObject = se::Object::createJSONObject(std::move(longJson));
    longObject->root(); // a plain object's script side lives only while rooted
    collectGarbage();
    se::Value v;
    ASSERT_TRUE(longObject->getProperty("long", &v));
    EXPECT_EQ(v.toString(), std::string(100, 'y'));
    ascii->decRef();
    longObject->unroot();
    longObject->decRef();

    // These are a truncated object, text that is not JSON, valid JSON whose value is not an
    // object, and empty input. All must give null.
    for (const char* bad : {"{\"a\":", "not json", "5", ""}) {
        SCOPED_TRACE(bad);
        CapturedLog capture;
        EXPECT_EQ(se::Object::createJSONObject(std::string(bad)), nullptr);
        // The cast selects the copying overload, since a bare temporary would go to the moving one
        // again.
        EXPECT_EQ(se::Object::createJSONObject(static_cast<const std::string&>(std::string(bad))),
                  nullptr);
        capture.stop();
    }
}

TEST_F(ObjectOperationsTest, RegisterNativeRefGoesThroughTheScript) {
    se::Object* owner = se::Object::createPlainObject();
    se::Object* other = se::Object::createPlainObject();
    EXPECT_FALSE(owner->registerNativeRef(other)); // no jsb yet
    // The method names `jsb.refs` instead of `this.refs` because it is called with the global
    // object as receiver, which the third recorded entry confirms.
    ASSERT_TRUE(
        eval("var jsb = { refs: [], registerNativeRef(a, b) { jsb.refs.push([a, b, this === "
             "globalThis]); } };"));
    EXPECT_TRUE(owner->registerNativeRef(other));
    EXPECT_EQ(evalValue("jsb.refs.length").toInt32(), 1);
    se::Value pair;
    ASSERT_TRUE(eval("jsb.refs[0]", &pair));
    se::Value first;
    se::Value second;
    se::Value receiverWasGlobal;
    ASSERT_TRUE(pair.toObject()->getArrayElement(0, &first));
    ASSERT_TRUE(pair.toObject()->getArrayElement(1, &second));
    ASSERT_TRUE(pair.toObject()->getArrayElement(2, &receiverWasGlobal));
    se::HandleScopeGuard scope; // for the handles compared below
    // Handle equality means the same script object, so this shows that the script received the two
    // objects themselves, in the order owner then other.
    EXPECT_EQ(first.toObject()->getHandle() == owner->getHandle(), true);
    EXPECT_EQ(second.toObject()->getHandle() == other->getHandle(), true);
    EXPECT_TRUE(receiverWasGlobal.toBoolean());
    owner->decRef();
    other->decRef();
}

TEST_F(ObjectOperationsTest, FunctionsAndAccessorsOnPlainObjects) {
    // The object is also stored as a global, so the scripts below reach the same one that the
    // native definitions change.
    se::Object* object = evalObject("var target = {}; target");
    EXPECT_TRUE(
        object->defineFunction("twice", [](const v8::FunctionCallbackInfo<v8::Value>& info) {
            // FromJust aborts the process if the conversion failed, which cannot happen with the
            // number 21 passed below.
            info.GetReturnValue().Set(
                info[0]->NumberValue(info.GetIsolate()->GetCurrentContext()).FromJust() * 2);
        }));
    EXPECT_EQ(evalValue("target.twice(21)").toInt32(), 42);
    // The accessor has a getter and a null setter, and defining it this way must still succeed.
    EXPECT_TRUE(object->defineAccessorProperty(
        "answer",
        [](const v8::FunctionCallbackInfo<v8::Value>& info) { info.GetReturnValue().Set(42); },
        nullptr));
    EXPECT_EQ(evalValue("target.answer").toInt32(), 42);
    object->decRef();
}
