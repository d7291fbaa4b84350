/*
 * Runs the conversions between script values and native records through a live script engine and
 * checks results, reference counts and logged errors. Each test evaluates a script snippet, hands
 * the value to sevalue_to_native (or a native one to native_to_sevalue) and compares the target
 * with what it held before. The fixture registers script classes and publishes wrapped natives as
 * script globals, so snippets can name textures and a vector directly. Many checks reuse a target
 * filled by an earlier step of the same test, so the order of steps inside a test matters.
 */
#include "kestrel/bindings/manual/jsb_conversions_records.h"

#include "extensions/assets-manager/Manifest.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/gfx/null/EmptyTexture.h"
#include "kestrel/network/Downloader.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"

#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace {

// Script classes under the engine's class names, each for one native type, so that wrapped
// objects of the right and the wrong class can be handed to the conversions.
bool registerTestClasses(se::Object* global) {
    // Creates one class, installs it and enters it under the typeid name, which is also set as its
    // native type. The calls below are joined with &&, so the first failure ends the registration
    // and false goes back to the caller.
    const auto add = [global](const char* name, const char* typeName) {
        se::Class* cls =
            se::Class::create(name, global, nullptr, se::Class::emptyConstructorCallback);
        if (!cls->install()) return false;
        cls->setNativeType(typeName, nullptr);
        return se::ClassTypeRegistry::add(typeName, cls);
    };
    return add("TextureCube", typeid(ks::TextureCube).name()) &&
           add("Texture2D", typeid(ks::Texture2D).name()) &&
           add("Texture", typeid(ks::gfx::Texture).name()) &&
           add("MiddlewareTexture", typeid(ks::middleware::Texture2D).name()) &&
           add("Vec3", typeid(ks::Vec3).name());
}

// "[ERROR]: jsb: ERROR: File <conversions>: Line: N, Function: <function>" and, as the next
// error line, the message.
MATCHER_P2(HasReport, function, message, "") {
    // Walks every report header in the log. For each, the header line must end with the function
    // name, and the next "[ERROR]: " after that line must begin the exact message followed by a
    // newline. The line number between the two header parts is skipped, so moving code in the
    // conversions does not break a test.
    const std::string& out = arg;
    const std::string head =
        "[ERROR]: jsb: ERROR: File kestrel/bindings/manual/"
        "jsb_conversions_spec: Line: ";
    const std::string fn = std::string(", Function: ") + function;
    const std::string line = std::string("[ERROR]: ") + message + "\n";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const size_t end = out.find('\n', at);
        // A header without a newline cannot be followed by a message, so the search ends. The size
        // test keeps end - fn.size() below from wrapping around, as both are unsigned.
        if (end == std::string::npos || end < fn.size()) return false;
        // The same message may be logged by several functions, so a header of another function is
        // passed over and the search goes on.
        if (out.compare(end - fn.size(), fn.size(), fn) != 0) continue;
        const size_t next = out.find("[ERROR]: ", end);
        // The newline at the end of line makes this a comparison of the whole message: a longer
        // text that merely starts with the expected one does not match.
        if (next != std::string::npos && out.compare(next, line.size(), line) == 0) return true;
    }
    return false;
}

// The keys "Property '%s' is not set" names, in the order the log shows them.
std::vector<std::string> keysNotSet(const std::string& out) {
    std::vector<std::string> keys;
    // The capital P right after the prefix keeps "Convert property '...' failed" lines out of the
    // result. From "[ERROR]: Property 'fogEnd' is not set" the loop takes fogEnd, the text between
    // the two quotes.
    const std::string head = "[ERROR]: Property '";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const size_t start = at + head.size();
        keys.push_back(out.substr(start, out.find('\'', start) - start));
    }
    return keys;
}

// Fixture that gives each test an engine with the test classes registered and seven wrapped
// natives as globals. It holds its own reference to every texture, so the tests can measure what a
// conversion adds or releases against that base.
class RecordConversionsTest : public kstest::ScriptTest {
protected:
    // Set in the constructor because googletest runs it before SetUp, and the wrapping in SetUp
    // needs the classes to be registered by then.
    RecordConversionsTest() { _registerCallbacks = {registerTestClasses}; }

    void SetUp() override {
        // Must come first: wrap stores into the script global object, which the base fixture
        // provides.
        kstest::ScriptTest::SetUp();
        // Wrapped natives, reachable from scripts under these names.
        wrap("cube", _cube.get());
        wrap("cube2", _cube2.get());
        wrap("tex2d", _tex2d.get());
        wrap("gfxTex", _gfxTex.get());
        wrap("mwTex", _mwTex.get());
        wrap("mwTex2", _mwTex2.get());
        // The vector is wrapped by the address of a member, with no reference count behind it, so
        // _vec has to live as long as any script can reach it.
        wrap("vec", &_vec);
    }

    // T is deduced from the pointer's static type. A failed ASSERT leaves just this function, so
    // SetUp goes on with the next object, but googletest then skips the test body because of the
    // fatal failure.
    template <typename T>
    static void wrap(const char* name, T* native) {
        se::Value wrapped;
        ASSERT_TRUE(native_to_sevalue(native, &wrapped));
        ASSERT_TRUE(global()->setProperty(name, wrapped));
    }

    // Evaluates a snippet and returns its result. Object literals are passed in parentheses, since
    // a script that starts with a brace would be parsed as a block rather than an object.
    static se::Value value(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v;
    }

    // Turns a value into text by storing it as the global "handed" and running JSON.stringify on
    // it. The text follows the object's key order, so comparing it also checks that order.
    // Properties that are undefined are left out, so these need a separate check.
    static std::string json(const se::Value& v) {
        EXPECT_TRUE(global()->setProperty("handed", v));
        se::Value text;
        EXPECT_TRUE(eval("JSON.stringify(handed)", &text));
        return text.toString();
    }

    // Members outlive the script engine's clean-up (TearDown runs first).
    ks::IntrusivePtr<ks::TextureCube> _cube{new ks::TextureCube()};
    ks::IntrusivePtr<ks::TextureCube> _cube2{new ks::TextureCube()};
    ks::IntrusivePtr<ks::Texture2D> _tex2d{new ks::Texture2D()};
    // Held as the base type, so wrap deduces ks::gfx::Texture and not the empty implementation
    // behind it.
    ks::IntrusivePtr<ks::gfx::Texture> _gfxTex{new ks::gfx::EmptyTexture()};
    // The tests expect a count of 1 for this texture while no map holds it: the fixture's own
    // reference. Wrapping it must therefore not add one.
    ks::IntrusivePtr<ks::middleware::Texture2D> _mwTex{new ks::middleware::Texture2D()};
    ks::IntrusivePtr<ks::middleware::Texture2D> _mwTex2{new ks::middleware::Texture2D()};
    ks::Vec3 _vec{1, 2, 3};
};

// ---------------------------------------------------------------------------------------------
// Environment records.

TEST_F(RecordConversionsTest, FogTakesPresentPropertiesInOrderAndReportsTheRest) {
    ks::scene::FogInfo fog;
    kstest::CapturedLog log;
    // Two of the ten properties are given. The other eight are reported, yet the conversion still
    // returns true: a missing property is not a failure of the record.
    EXPECT_TRUE(sevalue_to_native(value("({type: 1, fogDensity: 0.5})"), &fog));
    const std::string out = log.stop();
    EXPECT_EQ(fog.getType(), 1U);
    EXPECT_FLOAT_EQ(fog.getFogDensity(), 0.5F);
    EXPECT_FLOAT_EQ(fog.getFogStart(), 0.5F); // untouched default
    EXPECT_EQ(fog.getFogColor(), ks::Color(200, 200, 200, 255));
    EXPECT_EQ(keysNotSet(out),
              (std::vector<std::string>{"fogColor", "enabled", "fogStart", "fogEnd", "fogAtten",
                                        "fogTop", "fogRange", "accurate"}));
    EXPECT_THAT(out, HasReport("set_member_field", "Property 'accurate' is not set"));

    // "accurate" is a number test; a colour that fails is reported, its setter not called, and
    // the properties after it are still read.
    EXPECT_TRUE(
        sevalue_to_native(value("({accurate: true, fogColor: {r: 1, g: 2, b: 3, a: 4}})"), &fog));
    EXPECT_TRUE(fog.isAccurate());
    EXPECT_EQ(fog.getFogColor(), ks::Color(1, 2, 3, 4));
    kstest::CapturedLog second;
    EXPECT_TRUE(sevalue_to_native(
        value("({accurate: 0, fogColor: 7, enabled: 1, fogEnd: 9, fogRange: '2'})"), &fog));
    // The setter's report names the property, and true was still returned above: a property that
    // fails to convert does not fail the record either.
    EXPECT_THAT(second.stop(), HasReport("set_member_field", "Convert property 'fogColor' failed"));
    EXPECT_FALSE(fog.isAccurate());
    EXPECT_EQ(fog.getFogColor(), ks::Color(1, 2, 3, 4));
    EXPECT_TRUE(fog.isEnabled());
    EXPECT_FLOAT_EQ(fog.getFogEnd(), 9.0F);
    // The String '2' arrives as the number 2. This property and fogEnd come after the failed
    // fogColor, so they also show that reading went on.
    EXPECT_FLOAT_EQ(fog.getFogRange(), 2.0F);

    // A colour given in part starts from zero, not from the fog's colour.
    EXPECT_TRUE(sevalue_to_native(value("({fogColor: {r: 10}})"), &fog));
    // The fog held (1, 2, 3, 4) up to here. Merging into that colour would give (10, 2, 3, 4); the
    // expected zeros show that the colour is built anew.
    EXPECT_EQ(fog.getFogColor(), ks::Color(10, 0, 0, 0));
}

TEST_F(RecordConversionsTest, ShadowsConvertCountsAndSizes) {
    ks::scene::ShadowsInfo shadows;
    struct Case {
        const char* input;
        // The last case, 4294967040, is 2^32 - 256, the largest float below 2^32. It still fits
        // and must come through unchanged, while 1e20 lies beyond the range and becomes
        // 4294967295.
        uint32_t maxReceived;
    };
    // A float made a count: cut toward zero; a negative, NaN or huge count cannot be cast as it
    // is and is clamped.
    const Case cases[] = {
        {"({maxReceived: 3.9})", 3},
        {"({maxReceived: 0})", 0},
        {"({maxReceived: -2})", 0},
        {"({maxReceived: NaN})", 0},
        {"({maxReceived: 1e20})", std::numeric_limits<uint32_t>::max()},
        {"({maxReceived: 4294967040})", 4294967040U},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // A marker that no case expects, so a conversion that leaves the count alone cannot pass
        // by chance, not even for the cases that expect 0.
        shadows.setMaxReceived(77);
        EXPECT_TRUE(sevalue_to_native(value(c.input), &shadows));
        EXPECT_EQ(shadows.getMaxReceived(), c.maxReceived);
    }

    kstest::CapturedLog log;
    EXPECT_TRUE(sevalue_to_native(
        value("({type: 1, enabled: true, planeDirection: {x: 0, z: 1}, planeHeight: 2,"
              " shadowColor: {a: 9}, size: 512})"),
        &shadows));
    const std::string out = log.stop();
    // Nested records report under their own short keys, at the point where they are read: y
    // belongs to planeDirection, and r, g and b to shadowColor. The missing maxReceived is
    // reported after them.
    EXPECT_EQ(keysNotSet(out), (std::vector<std::string>{"y", "r", "g", "b", "maxReceived"}));
    EXPECT_EQ(shadows.getType(), 1U);
    EXPECT_TRUE(shadows.isEnabled());
    EXPECT_EQ(shadows.getPlaneDirection(), ks::Vec3(0, 0, 1)); // from zero, not from (0, 1, 0)
    EXPECT_FLOAT_EQ(shadows.getPlaneHeight(), 2.0F);
    // Just the alpha was given, so the other three channels are zero, as with the fog's colour.
    EXPECT_EQ(shadows.getShadowColor(), ks::Color(0, 0, 0, 9));
    EXPECT_FLOAT_EQ(shadows.getShadowMapSize(), 512.0F);

    // A vector that fails leaves the direction.
    EXPECT_TRUE(sevalue_to_native(value("({planeDirection: 'up'})"), &shadows));
    EXPECT_EQ(shadows.getPlaneDirection(), ks::Vec3(0, 0, 1));
}

TEST_F(RecordConversionsTest, SkyboxTakesCubeTexturesOnly) {
    ks::scene::SkyboxInfo sky;
    // Taken before the conversion, so that the checks below measure what the skybox itself holds,
    // whatever references exist already.
    const int32_t cubeRefs = _cube->getRefCount();
    EXPECT_TRUE(sevalue_to_native(value("({envmap: cube, diffuseMap: cube2, enabled: 1})"), &sky));
    EXPECT_EQ(sky.getEnvmap(), _cube.get());
    EXPECT_EQ(sky.getDiffuseMap(), _cube2.get());
    EXPECT_TRUE(sky.isEnabled());
    // Exactly one more: the skybox keeps its own reference to the map it was given.
    EXPECT_EQ(_cube->getRefCount(), cubeRefs + 1);

    // A wrapped object of another class is a failed property: no reference, the map stays.
    const int32_t tex2dRefs = _tex2d->getRefCount();
    // A texture of the wrong class, a wrapped object that is no texture, and a number. All three
    // end in the same property report, and the record still returns true.
    for (const char* input : {"({envmap: tex2d})", "({envmap: vec})", "({envmap: 5})"}) {
        SCOPED_TRACE(input);
        kstest::CapturedLog log;
        EXPECT_TRUE(sevalue_to_native(value(input), &sky));
        EXPECT_THAT(log.stop(), HasReport("set_member_field", "Convert property 'envmap' failed"));
        EXPECT_EQ(sky.getEnvmap(), _cube.get());
        EXPECT_EQ(_tex2d->getRefCount(), tex2dRefs);
    }
    kstest::CapturedLog log;
    // A wrong class produces two reports: the texture conversion names the class it met, and the
    // property setter names the property. The loop above checks the second, this step the first.
    EXPECT_TRUE(sevalue_to_native(value("({envmap: tex2d})"), &sky));
    EXPECT_THAT(log.stop(), HasReport("sevalue_to_native",
                                      "Convert parameter to TextureCube failed: the object is a "
                                      "Texture2D"));

    // null, and an object that wraps nothing, are no texture.
    EXPECT_TRUE(sevalue_to_native(value("({envmap: null})"), &sky));
    EXPECT_EQ(sky.getEnvmap(), nullptr);
    // Back at the starting count: replacing the map with null released the reference taken above.
    EXPECT_EQ(_cube->getRefCount(), cubeRefs);
    EXPECT_TRUE(sevalue_to_native(value("({diffuseMap: {}})"), &sky));
    // diffuseMap held cube2 until now, so null here means the map was cleared, not that it was
    // left alone.
    EXPECT_EQ(sky.getDiffuseMap(), nullptr);
}

TEST_F(RecordConversionsTest, EnvironmentRecordsRefuseNonObjects) {
    struct Case {
        // Wrapping each conversion in the same function type lets the three record types share one
        // table. Each call converts into a fresh record, so nothing carries over between inputs.
        std::function<bool(const se::Value&)> convert;
        const char* message;
    };
    const Case cases[] = {
        {[](const se::Value& v) {
             ks::scene::FogInfo fog;
             return sevalue_to_native(v, &fog);
         },
         "Convert parameter to FogInfo failed!"},
        {[](const se::Value& v) {
             ks::scene::ShadowsInfo shadows;
             return sevalue_to_native(v, &shadows);
         },
         "Convert parameter to ShadowInfo failed!"},
        {[](const se::Value& v) {
             ks::scene::SkyboxInfo sky;
             return sevalue_to_native(v, &sky);
         },
         "Convert parameter to SkyboxInfo failed!"},
    };
    for (const Case& c : cases) {
        for (const char* input : {"5", "null", "undefined", "'fog'", "true"}) {
            SCOPED_TRACE(std::string(c.message) + " " + input);
            kstest::CapturedLog log;
            EXPECT_FALSE(c.convert(value(input)));
            const std::string out = log.stop();
            EXPECT_THAT(out, HasReport("sevalue_to_native", c.message));
            // No property report may appear: the value has to be refused before a single property
            // is looked up, or the log would fill with "is not set" lines.
            EXPECT_THAT(out, Not(HasSubstr("Property '")));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Shader macros.

TEST_F(RecordConversionsTest, MacroValuesByKind) {
    struct Case {
        const char* input;
        bool result;
        // For the failing inputs this is "old", the value set before the call. Numbers are cut
        // toward zero, so 2.7 gives 2 and -2.7 gives -2, while a String and a Boolean keep their
        // kind.
        ks::MacroValue expected;
    };
    const ks::MacroValue untouched = std::string("old");
    const Case cases[] = {
        {"2.7", true, int32_t{2}},  {"-2.7", true, int32_t{-2}}, {"'ON'", true, std::string("ON")},
        {"true", true, true},       {"null", false, untouched},  {"undefined", false, untouched},
        {"({})", false, untouched}, {"1n", false, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Copied anew for each case, so one case's result cannot pass for the next one's.
        ks::MacroValue macro = untouched;
        EXPECT_EQ(sevalue_to_native(value(c.input), &macro), c.result);
        EXPECT_EQ(macro, c.expected);
    }
}

TEST_F(RecordConversionsTest, MacroRecordsMergeEveryKeyOfTheObject) {
    // Keys join the record; values of another kind leave their entry (a new one stays empty).
    ks::MacroRecord record{{"KEPT", int32_t{3}}, {"B", std::string("old")}};
    // True although X and B do not convert. N is cut to 1, S stays the String "1", and the number
    // key 7 becomes "7". X is new and stays empty, B keeps "old", and KEPT survives because the
    // object does not mention it.
    EXPECT_TRUE(sevalue_to_native(value("({N: 1.9, S: '1', X: null, B: {}, 7: true})"), &record));
    EXPECT_EQ(record, (ks::MacroRecord{{"KEPT", int32_t{3}},
                                       {"N", int32_t{1}},
                                       {"S", std::string("1")},
                                       {"X", std::monostate{}},
                                       {"B", std::string("old")},
                                       {"7", true}}));
    // Not an object: refused untouched.
    for (const char* input : {"null", "undefined", "5", "'x'", "true", "1n"}) {
        SCOPED_TRACE(input);
        // Given an entry before each call, so that a refusal which clears the record would be
        // noticed.
        ks::MacroRecord untouched{{"A", true}};
        EXPECT_FALSE(sevalue_to_native(value(input), &untouched));
        EXPECT_EQ(untouched, (ks::MacroRecord{{"A", true}}));
    }
    // Read back as a new plain object; an empty entry reads undefined.
    se::Value out;
    ASSERT_TRUE(
        native_to_sevalue(ks::MacroRecord{{"I", int32_t{-2}}, {"X", std::monostate{}}}, &out));
    // JSON.stringify drops undefined values, so X cannot show up in this text. The script below
    // checks that the key exists all the same.
    EXPECT_EQ(json(out), "{\"I\":-2}");
    ASSERT_TRUE(global()->setProperty("macros", out));
    se::Value hasX;
    ASSERT_TRUE(eval("'X' in macros && macros.X === undefined", &hasX));
    EXPECT_TRUE(hasX.toBoolean());
}

TEST_F(RecordConversionsTest, MacroListsReplaceRecordsOfObjectElements) {
    std::vector<ks::MacroRecord> list;
    EXPECT_TRUE(sevalue_to_native(value("[{A: 1, B: true}, 5, {C: 'x'}]"), &list));
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0], (ks::MacroRecord{{"A", int32_t{1}}, {"B", true}}));
    // The 5 at index 1 is no object, but it still takes its place as an empty record, so {C: 'x'}
    // stays at index 2.
    EXPECT_TRUE(list[1].empty());
    EXPECT_EQ(list[2], (ks::MacroRecord{{"C", std::string("x")}}));

    // A non-object element keeps the record at its place; a value that does not convert is
    // kept as none; the list takes the array's length.
    EXPECT_TRUE(sevalue_to_native(value("[7, {D: null, E: {}}]"), &list));
    ASSERT_EQ(list.size(), 2U);
    // Index 0 met the number 7 and still holds the record from the first call. The list went from
    // three elements to two without its front being rebuilt, so this check depends on the earlier
    // conversion.
    EXPECT_EQ(list[0], (ks::MacroRecord{{"A", int32_t{1}}, {"B", true}}));
    EXPECT_EQ(list[1], (ks::MacroRecord{{"D", std::monostate{}}, {"E", std::monostate{}}}));

    // An object that is no array leaves the list; absent empties it.
    EXPECT_TRUE(sevalue_to_native(value("({0: {F: 1}})"), &list));
    EXPECT_EQ(list.size(), 2U);
    // Null counts as "no list" and succeeds by emptying it, whereas a single macro record refuses
    // null and stays as it was.
    EXPECT_TRUE(sevalue_to_native(value("null"), &list));
    EXPECT_TRUE(list.empty());

    // One element is put back so that the size check in the loop can tell a refusal that leaves
    // the list from one that clears it.
    list.resize(1);
    for (const char* input : {"5", "'list'", "true"}) {
        SCOPED_TRACE(input);
        kstest::CapturedLog log;
        EXPECT_FALSE(sevalue_to_native(value(input), &list));
        EXPECT_THAT(log.stop(),
                    HasReport("sevalue_to_native",
                              "sevalue_to_native(ksstd::vector<ks::MacroRecord>), not an object"));
        EXPECT_EQ(list.size(), 1U);
    }
}

// ---------------------------------------------------------------------------------------------
// Material properties.

TEST_F(RecordConversionsTest, MaterialPropertySelectsItsAlternative) {
    // The expected matrices rely on both types starting as the identity. Only changed cells are
    // set here, while the inputs spell out all cells. The script keys are flat indices: m04 is
    // m[4], and m15 is m[15].
    ks::Mat3 mat3;
    mat3.m[4] = 5;
    ks::Mat4 mat4;
    mat4.m[15] = 2;
    mat4.m[8] = 3;
    struct Case {
        const char* input;
        // The kind follows from the value's shape. A whole number gives int32_t and 3.5 a float; z
        // and w step from Vec2 to Vec3 to Vec4, and getEulerAngles turns four components into a
        // Quaternion. "_val" wins over x and y and packs red in the lowest byte: 0x80402010 gives
        // red 0x10, green 0x20, blue 0x40 and alpha 0x80.
        ks::MaterialProperty expected;
    };
    const Case cases[] = {
        {"null", std::monostate{}},
        {"3", int32_t{3}},
        {"-0", int32_t{0}},
        {"3.5", 3.5F},
        {"({x: 1, y: 2})", ks::Vec2(1, 2)},
        {"({x: 1, y: 2, z: 3})", ks::Vec3(1, 2, 3)},
        {"({x: 1, y: 2, z: 3, w: 4})", ks::Vec4(1, 2, 3, 4)},
        {"({x: 1, y: 2, z: 3, w: 4, getEulerAngles() {}})", ks::Quaternion(1, 2, 3, 4)},
        // An inherited method counts: a script quaternion has it on its prototype.
        {"Object.create({getEulerAngles() {}}, {x: {value: 0}, y: {value: 0}, z: {value: 0},"
         " w: {value: 1}})",
         ks::Quaternion(0, 0, 0, 1)},
        {"({_val: 255})", ks::Color(255, 0, 0, 0)},
        {"({_val: 0x80402010, x: 1, y: 2})", ks::Color(0x10, 0x20, 0x40, 0x80)},
        {"({m00: 1, m01: 0, m02: 0, m03: 0, m04: 5, m05: 0, m06: 0, m07: 0, m08: 1})", mat3},
        {"({m00: 1, m01: 0, m02: 0, m03: 0, m04: 0, m05: 1, m06: 0, m07: 0, m08: 3, m09: 0,"
         " m10: 1, m11: 0, m12: 0, m13: 0, m14: 0, m15: 2})",
         mat4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Starts with a value that no case expects, so each input, null included, has to replace
        // it.
        ks::MaterialProperty property = 9.0F;
        EXPECT_TRUE(sevalue_to_native(value(c.input), &property));
        // Equality of variants already covers the index. Checked by itself, it tells a wrong kind,
        // such as 3.0F in place of int32_t 3, from a wrong number.
        EXPECT_EQ(property.index(), c.expected.index());
        EXPECT_EQ(property, c.expected);
    }

    // String, Boolean and BigInt fail and leave the property.
    for (const char* input : {"'red'", "true", "1n"}) {
        SCOPED_TRACE(input);
        ks::MaterialProperty property = ks::Vec2(7, 7);
        EXPECT_FALSE(sevalue_to_native(value(input), &property));
        EXPECT_EQ(property, ks::MaterialProperty(ks::Vec2(7, 7)));
    }
}

TEST_F(RecordConversionsTest, MaterialTexturesAreCheckedAndReferenced) {
    using TexturePtr = ks::IntrusivePtr<ks::TextureBase>;
    using GfxTexturePtr = ks::IntrusivePtr<ks::gfx::Texture>;
    ks::MaterialProperty property;
    const int32_t tex2dRefs = _tex2d->getRefCount();
    const int32_t cubeRefs = _cube->getRefCount();

    // A texture class by name; then "_id" on an object of a texture class.
    EXPECT_TRUE(sevalue_to_native(value("tex2d"), &property));
    // Has to be fatal: std::get throws std::bad_variant_access when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<TexturePtr>(property));
    EXPECT_EQ(std::get<TexturePtr>(property).get(), _tex2d.get());
    EXPECT_EQ(_tex2d->getRefCount(), tex2dRefs + 1);
    // The comma expression marks the wrapped cube with "_id" and then yields the cube itself. The
    // mark stays on that script object for the rest of the test.
    EXPECT_TRUE(sevalue_to_native(value("(cube._id = 'c', cube)"), &property));
    EXPECT_EQ(std::get<TexturePtr>(property).get(), _cube.get());
    EXPECT_EQ(_tex2d->getRefCount(), tex2dRefs); // the one held before is released
    EXPECT_EQ(_cube->getRefCount(), cubeRefs + 1);

    // Any other object is a graphics texture.
    EXPECT_TRUE(sevalue_to_native(value("gfxTex"), &property));
    ASSERT_TRUE(std::holds_alternative<GfxTexturePtr>(property));
    EXPECT_EQ(std::get<GfxTexturePtr>(property).get(), _gfxTex.get());
    // Moving to the other texture alternative destroys the pointer held before, so the cube's
    // count returns to its start.
    EXPECT_EQ(_cube->getRefCount(), cubeRefs);

    // Plain objects wrap nothing: an empty texture of the kind their shape names.
    EXPECT_TRUE(sevalue_to_native(value("({_id: 'uuid'})"), &property));
    ASSERT_TRUE(std::holds_alternative<TexturePtr>(property));
    EXPECT_EQ(std::get<TexturePtr>(property).get(), nullptr);
    EXPECT_TRUE(sevalue_to_native(value("({})"), &property));
    ASSERT_TRUE(std::holds_alternative<GfxTexturePtr>(property));
    EXPECT_EQ(std::get<GfxTexturePtr>(property).get(), nullptr);

    // A native of another class is never taken as a texture: failure, a log line, the property
    // and every count as they were.
    property = ks::IntrusivePtr<ks::gfx::Texture>(_gfxTex.get());
    // Read after the property has taken its reference, so this count includes it. That is why the
    // last check of the test expects gfxRefs - 1.
    const int32_t gfxRefs = _gfxTex->getRefCount();
    struct Case {
        const char* input;
        const char* message;
    };
    // The shape picks the target class, then the native's class is compared with it. With "_id",
    // gfxTex is tried as a TextureBase and refused; mwTex has no such mark, so it is tried as a
    // graphics texture and refused.
    const Case cases[] = {
        {"(gfxTex._id = 'g', gfxTex)",
         "Convert parameter to TextureBase failed: the object is a Texture"},
        {"mwTex", "Convert parameter to gfx.Texture failed: the object is a MiddlewareTexture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        kstest::CapturedLog log;
        EXPECT_FALSE(sevalue_to_native(value(c.input), &property));
        EXPECT_THAT(log.stop(), HasReport("sevalue_to_native", c.message));
        ASSERT_TRUE(std::holds_alternative<GfxTexturePtr>(property));
        EXPECT_EQ(std::get<GfxTexturePtr>(property).get(), _gfxTex.get());
        EXPECT_EQ(_gfxTex->getRefCount(), gfxRefs);
    }
    // The count is the fixture's own reference: the refused conversion did not keep one.
    EXPECT_EQ(_mwTex->getRefCount(), 1);

    // A bound maths object carries its value natively: it is that value, "_id" or not.
    for (const char* input : {"vec", "(vec._id = 'v', vec)"}) {
        SCOPED_TRACE(input);
        // Puts the texture back before each input, so both rounds have a held reference to
        // release: the count goes up to gfxRefs here and down by one when the vector takes its
        // place.
        property = ks::IntrusivePtr<ks::gfx::Texture>(_gfxTex.get());
        EXPECT_TRUE(sevalue_to_native(value(input), &property));
        ASSERT_TRUE(std::holds_alternative<ks::Vec3>(property));
        EXPECT_EQ(std::get<ks::Vec3>(property), _vec);
    }
    EXPECT_EQ(_gfxTex->getRefCount(), gfxRefs - 1); // the property no longer holds it
}

// ---------------------------------------------------------------------------------------------
// Effect records' variant fields.

TEST_F(RecordConversionsTest, PreCompileValuesTakeTheirKindFromTheFirstElement) {
    using Values = ks::IPreCompileInfoValueType;
    struct Case {
        const char* input;
        bool result;
        // The first element decides the list's kind and the rest are converted to it: [1, 2.5]
        // gives {1, 2}, and ['a', 3] gives {"a", "3"}. An empty array has no first element; it
        // returns false but still leaves an empty bool list, unlike the other failures, which keep
        // {42}.
        Values expected;
    };
    const Values untouched = std::vector<int32_t>{42};
    const Case cases[] = {
        {"[]", false, std::vector<bool>{}},
        {"[1, 2.5]", true, std::vector<int32_t>{1, 2}},
        {"['a', 3]", true, std::vector<std::string>{"a", "3"}},
        {"[true, false]", true, std::vector<bool>{true, false}},
        {"[{}]", false, untouched},
        {"[null, 1]", false, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Values values = untouched;
        EXPECT_EQ(sevalue_to_native(value(c.input), &values), c.result);
        EXPECT_EQ(values, c.expected);
    }
    // The last input has an index and a length but is no array, so it is refused like the number
    // and null.
    for (const char* input : {"5", "null", "({0: 1, length: 1})"}) {
        SCOPED_TRACE(input);
        Values values = untouched;
        kstest::CapturedLog log;
        EXPECT_FALSE(sevalue_to_native(value(input), &values));
        EXPECT_THAT(log.stop(),
                    HasReport("sevalue_to_native", "faild to convert to IPreCompileInfoValueType"));
        EXPECT_EQ(values, untouched);
    }
}

TEST_F(RecordConversionsTest, PropertyAndEditorValues) {
    // Declared property value: an array of numbers (others 0) or a String; always true.
    ks::IPropertyValue declared = std::string("keep");
    EXPECT_TRUE(sevalue_to_native(value("[1, 'x', 2.5, null]"), &declared));
    // Elements that are not numbers do not fail the list. They become 0 and keep their place, so
    // the length stays 4.
    EXPECT_EQ(declared, ks::IPropertyValue(std::vector<float>{1, 0, 2.5F, 0}));
    EXPECT_TRUE(sevalue_to_native(value("'#fff'"), &declared));
    EXPECT_EQ(declared, ks::IPropertyValue(std::string("#fff")));
    // These succeed without changing anything, so a caller cannot tell from the result whether a
    // value was taken. "#fff" from the step before must still be there.
    for (const char* input : {"5", "true", "null", "({})"}) {
        EXPECT_TRUE(sevalue_to_native(value(input), &declared)) << input;
        EXPECT_EQ(declared, ks::IPropertyValue(std::string("#fff"))) << input;
    }

    // Editor value of a declared property, by kind.
    struct EditorCase {
        const char* input;
        bool result;
        // Null and a BigInt succeed and reset the value to empty, while the plain object fails and
        // leaves "old".
        ks::IPropertyEditorValue expected;
    };
    const ks::IPropertyEditorValue old = std::string("old");
    const EditorCase editorCases[] = {
        {"0.5", true, 0.5F},
        {"false", true, false},
        {"'slider'", true, std::string("slider")},
        {"[0, 1, 0.25]", true, std::vector<float>{0, 1, 0.25F}},
        {"null", true, std::monostate{}},
        {"1n", true, std::monostate{}},
        {"({min: 0})", false, old}, // not a list: the list conversion fails
    };
    for (const EditorCase& c : editorCases) {
        SCOPED_TRACE(c.input);
        ks::IPropertyEditorValue editor = old;
        EXPECT_EQ(sevalue_to_native(value(c.input), &editor), c.result);
        EXPECT_EQ(editor, c.expected);
    }

    // Editor value of a define: String or Boolean, anything else leaves it.
    ks::IDefineEditorInfo::mapped_type define = std::string("x");
    EXPECT_TRUE(sevalue_to_native(value("true"), &define));
    EXPECT_EQ(define, ks::IDefineEditorInfo::mapped_type(true));
    EXPECT_TRUE(sevalue_to_native(value("3"), &define));
    EXPECT_EQ(define, ks::IDefineEditorInfo::mapped_type(true));
    EXPECT_TRUE(sevalue_to_native(value("'tip'"), &define));
    EXPECT_EQ(define, ks::IDefineEditorInfo::mapped_type(std::string("tip")));
}

TEST_F(RecordConversionsTest, EditorAndPreCompileMapsFillEveryKey) {
    ks::IPropertyEditorInfo editor{{"kept", std::string("k")}};
    EXPECT_TRUE(sevalue_to_native(value("({type: 'color', range: [0, 1], bad: {a: 1}})"), &editor));
    // Checked before the lookups below, because operator[] on a map inserts a missing key and
    // would hide one that the conversion failed to create.
    EXPECT_EQ(editor.size(), 4U);
    EXPECT_EQ(editor["type"], ks::IPropertyEditorValue(std::string("color")));
    EXPECT_EQ(editor["range"], ks::IPropertyEditorValue(std::vector<float>{0, 1}));
    EXPECT_EQ(editor["bad"], ks::IPropertyEditorValue()); // made, its conversion failed
    EXPECT_EQ(editor["kept"], ks::IPropertyEditorValue(std::string("k")));

    ks::IDefineEditorInfo defines;
    EXPECT_TRUE(sevalue_to_native(value("({tooltip: 'on', hide: true, n: 4})"), &defines));
    EXPECT_EQ(defines.size(), 3U);
    EXPECT_EQ(defines["tooltip"], ks::IDefineEditorInfo::mapped_type(std::string("on")));
    EXPECT_EQ(defines["hide"], ks::IDefineEditorInfo::mapped_type(true));
    // The number 4 leaves the entry as it was made. A new entry starts as the empty String, the
    // default of this value type.
    EXPECT_EQ(defines["n"], ks::IDefineEditorInfo::mapped_type(std::string())); // default

    ks::IPreCompileInfo combos;
    {
        // The value 5 for BAD is no list and logs an error. Nothing in this capture is checked;
        // the entries below show the outcome.
        kstest::CapturedLog log;
        EXPECT_TRUE(
            sevalue_to_native(value("({USE_A: [true, false], MODE: [1, 2], BAD: 5})"), &combos));
    }
    EXPECT_EQ(combos.size(), 3U);
    EXPECT_EQ(combos["USE_A"], ks::IPreCompileInfoValueType(std::vector<bool>{true, false}));
    EXPECT_EQ(combos["MODE"], ks::IPreCompileInfoValueType(std::vector<int32_t>{1, 2}));
    EXPECT_EQ(combos["BAD"], ks::IPreCompileInfoValueType());

    EXPECT_FALSE(sevalue_to_native(value("5"), &combos));
    // An absent value succeeds and empties the map, while the number just before is refused.
    EXPECT_TRUE(sevalue_to_native(value("undefined"), &combos));
    EXPECT_TRUE(combos.empty());
}

// ---------------------------------------------------------------------------------------------
// The skeleton loader's texture map.

TEST_F(RecordConversionsTest, TextureMapHoldsPngKeysAllOrNothing) {
    SkeletonTextureMap map;
    EXPECT_TRUE(sevalue_to_native(value("({'a.png': mwTex, 'b.jpg': mwTex2, 'png': 5,"
                                        " 'x.png.bak': mwTex2})"),
                                  &map));
    // Keys count when they contain ".png", wherever it stands: "x.png.bak" is taken, "b.jpg" and
    // "png" are not. The skipped keys' values are not judged, or the 5 under "png" would have
    // failed the call.
    ASSERT_EQ(map.size(), 2U);
    EXPECT_EQ(map["a.png"].get(), _mwTex.get());
    EXPECT_EQ(map["x.png.bak"].get(), _mwTex2.get());
    // One reference from the fixture and one from the map.
    EXPECT_EQ(_mwTex->getRefCount(), 2);
    EXPECT_EQ(_mwTex2->getRefCount(), 2);

    // A new texture under a held key releases the old one.
    EXPECT_TRUE(sevalue_to_native(value("({'a.png': mwTex2})"), &map));
    EXPECT_EQ(map["a.png"].get(), _mwTex2.get());
    EXPECT_EQ(_mwTex->getRefCount(), 1);
    // Now held by the fixture, by "a.png" and by "x.png.bak". The call merged into the map, so the
    // entry that its object does not mention is still there.
    EXPECT_EQ(_mwTex2->getRefCount(), 3);

    // One bad value empties the map: a non-object, an object that wraps nothing (nothing to
    // reference) or a native of another class (never referenced).
    struct Case {
        const char* input;
        const char* message; // null: no class report
    };
    const Case cases[] = {
        {"({'a.png': mwTex, 'b.png': 5})", nullptr},
        {"({'a.png': null})", nullptr},
        {"({'a.png': {}})",
         "Convert parameter to middleware.Texture2D failed: the object is a plain object"},
        {"({'a.png': mwTex, 'c.png': tex2d})",
         "Convert parameter to middleware.Texture2D failed: the object is a Texture2D"},
        {"7", nullptr},
    };
    const int32_t tex2dRefs = _tex2d->getRefCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Refills the map before each bad input, so there is an entry to drop and a reference to
        // release. With an empty map, the checks below would prove nothing about clearing.
        EXPECT_TRUE(sevalue_to_native(value("({'a.png': mwTex})"), &map));
        kstest::CapturedLog log;
        EXPECT_FALSE(sevalue_to_native(value(c.input), &map));
        const std::string out = log.stop();
        EXPECT_TRUE(map.empty());
        if (c.message) {
            EXPECT_THAT(out, HasReport("sevalue_to_native", c.message));
        }
        // Both ways of holding mwTex must be undone: the entry from the refill, and the valid
        // 'a.png' that some inputs list before the bad one.
        EXPECT_EQ(_mwTex->getRefCount(), 1);
        EXPECT_EQ(_tex2d->getRefCount(), tex2dRefs);
    }
}

// ---------------------------------------------------------------------------------------------
// Skeleton runtime strings.

TEST_F(RecordConversionsTest, SkeletonStringsBothWays) {
    spine::String text("keep");
    EXPECT_TRUE(sevalue_to_native(value("'walk'"), &text));
    EXPECT_STREQ(text.buffer(), "walk");
    // Other kinds fail quietly (the member that converts names itself) and change nothing.
    for (const char* input : {"5", "({})", "true", "10n"}) {
        SCOPED_TRACE(input);
        kstest::CapturedLog log;
        EXPECT_FALSE(sevalue_to_native(value(input), &text));
        EXPECT_EQ(log.stop(), "");
        EXPECT_STREQ(text.buffer(), "walk");
    }
    // Absent values leave no text, which differs from the empty text.
    for (const char* input : {"null", "undefined"}) {
        SCOPED_TRACE(input);
        // A fresh text each time, so that null and undefined each have to remove "keep"
        // themselves.
        spine::String absent("keep");
        EXPECT_TRUE(sevalue_to_native(value(input), &absent));
        EXPECT_EQ(absent.buffer(), nullptr);
    }
    spine::String empty;
    EXPECT_TRUE(sevalue_to_native(value("''"), &empty));
    // A script's empty String must give a real, empty buffer. A null buffer is how this type shows
    // that there is no text, so the two must stay apart.
    ASSERT_NE(empty.buffer(), nullptr);
    EXPECT_EQ(empty.length(), 0U);
    // The doubled backslash passes \0 on to the script, so the string there contains a NUL
    // character. Read back as a C string, the text ends at it.
    EXPECT_TRUE(sevalue_to_native(value("'cut\\0here'"), &empty));
    EXPECT_STREQ(empty.buffer(), "cut");

    se::Value out;
    EXPECT_TRUE(native_to_sevalue(spine::String(), &out));
    // A default-made text has no buffer and becomes null, the counterpart of null being read as no
    // text above.
    EXPECT_TRUE(out.isNull());
    EXPECT_TRUE(native_to_sevalue(spine::String("run"), &out));
    EXPECT_EQ(out.toString(), "run");

    spine::Vector<spine::String> names;
    names.add(spine::String("idle"));
    names.add(spine::String());
    names.add(spine::String(""));
    EXPECT_TRUE(native_to_sevalue(names, &out));
    // The three names cover text, no text and empty text. The missing one stays null in its place,
    // so the indices match the native list.
    EXPECT_EQ(json(out), R"(["idle",null,""])");
    EXPECT_EQ(names.size(), 3U);
    // An empty list becomes an empty array, not null, even though a text without a buffer does
    // become null.
    EXPECT_TRUE(native_to_sevalue(spine::Vector<spine::String>(), &out));
    EXPECT_EQ(json(out), "[]");
}

// ---------------------------------------------------------------------------------------------
// Plain records handed to scripts: keys in order, values of their kinds.

TEST_F(RecordConversionsTest, PlainRecordsKeepTheirKeyOrder) {
    se::Value out;
    ks::Asset::NativeDep dep{"9f2a", ".png", true};
    EXPECT_TRUE(native_to_sevalue(dep, &out));
    // The keys must appear in exactly this order, since the comparison is made on text. The flag
    // travels under the script name __isNative__.
    EXPECT_EQ(json(out), R"({"uuid":"9f2a","ext":".png","__isNative__":true})");

    ks::extension::ManifestAsset asset;
    asset.md5 = "d41d";
    asset.path = "res/a.json";
    asset.compressed = true;
    // 1536.5 has an exact binary form, so it prints the same after going from float to a script
    // number. A value such as 0.1F would show extra digits.
    asset.size = 1536.5F;
    asset.downloadState = -1;
    EXPECT_TRUE(native_to_sevalue(asset, &out));
    EXPECT_EQ(json(out), R"({"md5":"d41d","path":"res/a.json","compressed":true,"size":1536.5,)"
                         R"("downloadState":-1})");

    ks::network::DownloadTask task;
    task.identifier = "t1";
    task.requestURL = "http://127.0.0.1/x";
    task.header["Accept"] = "*/*"; // not part of the record
    EXPECT_TRUE(native_to_sevalue(task, &out));
    // storagePath was not set, yet it appears as an empty String: the record writes its three keys
    // whether or not they hold text.
    EXPECT_EQ(json(out),
              R"({"identifier":"t1","requestURL":"http://127.0.0.1/x","storagePath":""})");
}

} // namespace
