/*
 * Checks how script values become render-graph structs and how native objects are handed to
 * script, using natives whose deletions and reference counts can be watched. The fixture registers
 * the script classes, then publishes a wrapped sun, spot and probe as globals that the script
 * snippets name directly. Record and list tests convert a snippet's result and look at the
 * returned flag, the fields and the log. Holder tests let the script values go, force a collection
 * and read the deletion counters, which are shared by the whole process and so are set to 0 by a
 * test before it relies on them.
 */
#include "kestrel/bindings/manual/RenderCommonJsb.h"

#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/SpotLight.h"

#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace ks::render {

// Bumped by the CountingQueueBuilder destructor. The lookup test makes such a builder too and
// never resets the count, so a test that reads it has to start from 0 itself.
inline int buildersDeleted = 0;

// A queue builder that counts its deletion; registered under the interface's type name, as the
// render graph's script module registers the real one.
class CountingQueueBuilder final : public RenderQueueBuilder, public NativeSetter {
public:
    using NativeSetter::NativeSetter;
    ~CountingQueueBuilder() override { ++buildersDeleted; }
    KS_NATIVE_SETTER_OVERRIDES

    void addSceneOfCamera(const scene::Camera* /*camera*/, const LightInfo& /*light*/,
                          SceneFilterFlags /*flags*/) override {}
    // Null is enough here: the tests hand the builder over and look at its lifetime, and none of
    // them adds a scene through it.
    SceneBuilder* addScene(const scene::Camera* /*camera*/, SceneFilterFlags /*flags*/,
                           scene::Light* /*light*/, scene::RenderScene* /*scene*/) override {
        return nullptr;
    }
    void addFullscreenQuad(Material* /*material*/, uint32_t /*passID*/,
                           SceneFilterFlags /*flags*/) override {}
    void addCameraQuad(const scene::Camera* /*camera*/, Material* /*material*/, uint32_t /*passID*/,
                       SceneFilterFlags /*flags*/) override {}
    void clearRenderTarget(const std::string& /*name*/, const gfx::Color& /*color*/) override {}
    void setViewport(const gfx::Viewport& /*viewport*/) override {}
    void addCustomCommand(const std::string& /*customBehavior*/) override {}
};

} // namespace ks::render

namespace {

using ks::render::CountingQueueBuilder;
// The same kind of counter for CountingModule, used both by a fixture test and by the plain holder
// test at the end.
int gModulesDeleted = 0;

// The smallest concrete module. Its ids are all 0 because the tests look only at when the object
// is destroyed.
class CountingModule final : public ks::render::RenderingModule {
public:
    ~CountingModule() noexcept override { ++gModulesDeleted; }
    uint32_t getPassID(const std::string& /*name*/) const override { return 0; }
    uint32_t getSubpassID(uint32_t /*passID*/, const std::string& /*name*/) const override {
        return 0;
    }
    uint32_t getPhaseID(uint32_t /*id*/, const std::string& /*name*/) const override { return 0; }
};

// Set while registerRenderClasses runs, so it means nothing before SetUp. The holder tests compare
// it by address with the class that a handed object reports.
se::Class* gQueueClass = nullptr;
// Serves the lookup test as the class that does not match the builder.
se::Class* gBlockClass = nullptr;

// Creates a script class for each native type and files it under the type's typeid name, the key
// that attach() looks up. SpotLight gets no class of its own, which is why the fixture wraps the
// spot under the name of Light.
bool registerRenderClasses(se::Object* global) {
    const auto add = [global](const char* name, const char* typeName) -> se::Class* {
        se::Class* cls =
            se::Class::create(name, global, nullptr, se::Class::emptyConstructorCallback);
        // Returning before the registry call keeps a class that failed to install from being found
        // later; the null then turns the result of the whole registration into false.
        if (!cls->install()) return nullptr;
        cls->setNativeType(typeName, nullptr);
        se::ClassTypeRegistry::add(typeName, cls);
        return cls;
    };
    gQueueClass = add("RenderQueueBuilder", typeid(ks::render::RenderQueueBuilder).name());
    gBlockClass = add("UniformBlock", typeid(ks::gfx::UniformBlock).name());
    // The chain stops at the first class that fails, so the ones after it are not created.
    return gQueueClass && gBlockClass && add("Light", typeid(ks::scene::Light).name()) &&
           add("DirectionalLight", typeid(ks::scene::DirectionalLight).name()) &&
           add("ReflectionProbe", typeid(ks::scene::ReflectionProbe).name()) &&
           add("RenderingModule", typeid(ks::render::RenderingModule).name());
}

// Runs each test against a script engine that knows the render classes. The natives are members,
// built before SetUp wraps them, and tests read a reference count as a baseline instead of
// assuming a number, since the script wrappers have their part in it.
class RenderCommonJsbTest : public kstest::ScriptTest {
protected:
    // The callback has to be in place before the base SetUp runs, because the attach() calls
    // straight after it already look up the registered classes.
    RenderCommonJsbTest() { _registerCallbacks = {registerRenderClasses}; }

    void SetUp() override {
        // Must come first: attach() needs a global object and a filled class registry.
        kstest::ScriptTest::SetUp();
        // Lights are held by the engine's count, probes shared, as their bindings hold them.
        attach("sun", new se::KSIntrusivePtrPrivateObject<ks::scene::DirectionalLight>(_sun.get()),
               typeid(ks::scene::DirectionalLight).name());
        // Found through the Light class; a lookup by the typeid name of SpotLight would have no
        // registered class to give.
        attach("spot", new se::KSIntrusivePtrPrivateObject<ks::scene::SpotLight>(_spot.get()),
               typeid(ks::scene::Light).name());
        attach("probe", new se::SharedPtrPrivateObject<ks::scene::ReflectionProbe>(_probe),
               typeid(ks::scene::ReflectionProbe).name());
    }

    // A script object of the class registered for typeName, holding the native. Its creation
    // reference is the object's own (its weak finalization drops it).
    static void attach(const char* name, se::PrivateObjectBase* holder, const char* typeName) {
        se::Object* object =
            se::Object::createObjectWithClass(se::ClassTypeRegistry::find(typeName));
        // A fatal failure leaves only attach(), so SetUp goes on with its next call; googletest
        // then skips the test body because of the recorded failure.
        ASSERT_NE(object, nullptr);
        object->setPrivateObject(holder);
        ASSERT_TRUE(global()->setProperty(name, se::Value(object)));
    }

    // Evaluates a snippet and returns its result. An object literal has to stand in parentheses,
    // as in ({}), or the script would read its braces as a block. EXPECT is used because the
    // ASSERT macros return without a value and so cannot stand in a function that has a result.
    static se::Value value(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v;
    }

    // Outlive the script engine's clean-up.
    ks::IntrusivePtr<ks::scene::DirectionalLight> _sun{new ks::scene::DirectionalLight()};
    ks::IntrusivePtr<ks::scene::SpotLight> _spot{new ks::scene::SpotLight()};
    ks::IntrusivePtr<ks::scene::DirectionalLight> _other{new ks::scene::DirectionalLight()};
    std::shared_ptr<ks::scene::ReflectionProbe> _probe{
        std::make_shared<ks::scene::ReflectionProbe>(7)};
};

// ---------------------------------------------------------------------------------------------
// Records.

TEST_F(RenderCommonJsbTest, RecordsTakePresentPropertiesAndLeaveTheRest) {
    // The struct starts with values that an empty script object cannot supply, so a conversion
    // that reset missing fields would lose "keep" and 9.
    ks::render::ResolvePair resolve;
    resolve.source = "keep";
    resolve.mode = 9;
    EXPECT_TRUE(sevalue_to_native(value("({})"), &resolve));
    EXPECT_EQ(resolve.source, "keep");
    EXPECT_EQ(resolve.mode, 9U);
    // Neither null nor undefined fails the record: target is still empty and mode1 still 0
    // afterwards. The number 1.9 is cut to 1, not rounded to 2.
    EXPECT_TRUE(sevalue_to_native(
        value("({source: 'ms', target: null, resolveFlags: 3, mode: 1.9, mode1: undefined})"),
        &resolve));
    EXPECT_EQ(resolve.source, "ms");
    EXPECT_EQ(resolve.target, "");
    EXPECT_EQ(resolve.resolveFlags, 3U);
    EXPECT_EQ(resolve.mode, 1U);
    EXPECT_EQ(resolve.mode1, 0U);

    ks::render::CopyPair copy;
    // Each number is the field's place in the list compared below, so two fields mixed up by the
    // conversion would show as a changed order, for example 1, 2, 4, 3.
    EXPECT_TRUE(sevalue_to_native(
        value("({source: 'a', target: 'b', mipLevels: 1, numSlices: 2, sourceMostDetailedMip: 3,"
              " sourceFirstSlice: 4, sourcePlaneSlice: 5, targetMostDetailedMip: 6,"
              " targetFirstSlice: 7, targetPlaneSlice: 8})"),
        &copy));
    EXPECT_EQ(copy.source, "a");
    EXPECT_EQ(copy.target, "b");
    EXPECT_EQ((std::vector<uint32_t>{copy.mipLevels, copy.numSlices, copy.sourceMostDetailedMip,
                                     copy.sourceFirstSlice, copy.sourcePlaneSlice,
                                     copy.targetMostDetailedMip, copy.targetFirstSlice,
                                     copy.targetPlaneSlice}),
              (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    ks::render::MovePair move;
    EXPECT_TRUE(sevalue_to_native(value("({source: 'a', target: 'b', numSlices: 6,"
                                        " targetFirstSlice: 2, targetPlaneSlice: 1})"),
                                  &move));
    EXPECT_EQ(move.source, "a");
    EXPECT_EQ(move.mipLevels, 0xFFFFFFFFU); // absent: the default stays
    EXPECT_EQ(move.numSlices, 6U);
    EXPECT_EQ(move.targetFirstSlice, 2U);
    EXPECT_EQ(move.targetPlaneSlice, 1U);

    // The upload's result is its bytes'; the other fields convert all the same.
    ks::render::UploadPair upload;
    EXPECT_TRUE(sevalue_to_native(
        value("({source: new Uint8Array([1, 2, 3]), target: 't', mipLevels: 2})"), &upload));
    EXPECT_EQ(std::vector<uint8_t>(upload.source.begin(), upload.source.end()),
              (std::vector<uint8_t>{1, 2, 3}));
    // A plain array is accepted as bytes as well. The struct is reused, so the size going from 3
    // to 2 shows that the old bytes are replaced, not appended to.
    EXPECT_TRUE(sevalue_to_native(value("({source: [4, 5]})"), &upload));
    EXPECT_EQ(upload.source.size(), 2U);
    kstest::CapturedLog log;
    // A string is no source of bytes, so the result is false and the two bytes of the previous
    // call stay. The target, mipLevels and targetPlaneSlice of the same object are written
    // nevertheless.
    EXPECT_FALSE(sevalue_to_native(
        value("({source: 'bytes', target: 'u', mipLevels: 4, targetPlaneSlice: 1})"), &upload));
    EXPECT_THAT(log.stop(), HasSubstr("type error, ArrayBuffer/TypedArray/Array expected!"));
    EXPECT_EQ(upload.source.size(), 2U);
    EXPECT_EQ(upload.target, "u");
    EXPECT_EQ(upload.mipLevels, 4U);
    EXPECT_EQ(upload.targetPlaneSlice, 1U);
    EXPECT_TRUE(sevalue_to_native(value("({target: 'v'})"), &upload)); // no source: true
}

TEST_F(RenderCommonJsbTest, LightInfoChecksWhatItHolds) {
    // One struct is carried through the whole test, so each step is judged against what the step
    // before left in it: first the sun, then the spot, then inputs that must change neither light
    // nor probe.
    ks::render::LightInfo info;
    // Read after SetUp has wrapped the sun, so the check below measures only the single reference
    // that info adds.
    const int32_t sunRefs = _sun->getRefCount();
    // The level 3.7 loses its fraction and becomes 3, and a number other than 0 counts as true for
    // culledByLight.
    EXPECT_TRUE(sevalue_to_native(
        value("({light: sun, probe: probe, level: 3.7, culledByLight: 2})"), &info));
    EXPECT_EQ(info.light.get(), _sun.get());
    EXPECT_EQ(_sun->getRefCount(), sunRefs + 1);
    EXPECT_EQ(info.probe, _probe.get());
    EXPECT_EQ(info.level, 3U);
    EXPECT_TRUE(info.culledByLight);

    struct FlagCase {
        const char* input;
        bool expected;
    };
    // The order matters. The null case follows one that set true, so a conversion that took null
    // for false would be caught; the flag goes false, true, true, false.
    const FlagCase flags[] = {{"({culledByLight: 0})", false},
                              {"({culledByLight: true})", true},
                              {"({culledByLight: null})", true}, // left as it was
                              {"({culledByLight: false})", false}};
    for (const FlagCase& c : flags) {
        EXPECT_TRUE(sevalue_to_native(value(c.input), &info)) << c.input;
        EXPECT_EQ(info.culledByLight, c.expected) << c.input;
    }

    // A light of any kind replaces the held one, which loses its reference.
    EXPECT_TRUE(sevalue_to_native(value("({light: spot, level: undefined})"), &info));
    EXPECT_EQ(info.light.get(), _spot.get());
    EXPECT_EQ(_sun->getRefCount(), sunRefs);
    // Still the 3 of the first conversion, since an undefined property counts as absent.
    EXPECT_EQ(info.level, 3U);

    // Anything but a wrapped light or probe fails and leaves its field; the rest converts.
    const int32_t spotRefs = _spot->getRefCount();
    // Covers a wrapped object of the wrong type in both directions, an object that wraps nothing,
    // and plain values. Each carries level: 5 to show that the failure does not stop the other
    // fields.
    const char* wrong[] = {"({light: probe, level: 5})", "({light: {}, level: 5})",
                           "({light: 5, level: 5})", "({probe: sun, level: 5})",
                           "({probe: 'p', level: 5})"};
    for (const char* input : wrong) {
        SCOPED_TRACE(input);
        // Cleared in each round, or the 5 written for the previous input would satisfy the check
        // below.
        info.level = 0;
        kstest::CapturedLog log;
        EXPECT_FALSE(sevalue_to_native(value(input), &info));
        EXPECT_THAT(log.stop(), HasSubstr("Convert property '"));
        EXPECT_EQ(info.light.get(), _spot.get());
        EXPECT_EQ(info.probe, _probe.get());
        EXPECT_EQ(info.level, 5U);
        // A failed conversion must neither drop the held light's reference nor leave an extra one
        // behind.
        EXPECT_EQ(_spot->getRefCount(), spotRefs);
    }
}

TEST_F(RenderCommonJsbTest, NonObjectsReportThePinnedLines) {
    // Pairs a conversion with the log position and message expected from it. The numbers are
    // compared as text with what the conversion prints, so the two have to be changed together.
    struct Case {
        std::function<bool(const se::Value&)> convert;
        int line;
        const char* message;
    };
    // Each lambda gives true if the conversion claims success or if it changed a field it should
    // have left alone, so false is the only good result. For the input 5 the first one sees a
    // failed conversion and a level that is still 4: false || false.
    const Case cases[] = {
        {[](const se::Value& v) {
             ks::render::LightInfo r;
             r.level = 4;
             return sevalue_to_native(v, &r) || r.level != 4;
         },
         238, " Convert parameter to LightInfo failed !"},
        {[](const se::Value& v) {
             ks::render::ResolvePair r;
             r.mode = 4;
             return sevalue_to_native(v, &r) || r.mode != 4;
         },
         342, " Convert parameter to ResolvePair failed !"},
        {[](const se::Value& v) {
             // The default 0xFFFFFFFF is the marker here, so no field has to be set beforehand.
             ks::render::CopyPair r;
             return sevalue_to_native(v, &r) || r.mipLevels != 0xFFFFFFFFU;
         },
         372, " Convert parameter to CopyPair failed !"},
        {[](const se::Value& v) {
             ks::render::UploadPair r;
             return sevalue_to_native(v, &r) || !r.target.empty();
         },
         422, " Convert parameter to UploadPair failed !"},
        {[](const se::Value& v) {
             ks::render::MovePair r;
             return sevalue_to_native(v, &r) || r.numSlices != 0xFFFFFFFFU;
         },
         460, " Convert parameter to MovePair failed !"},
    };
    for (const Case& c : cases) {
        // The string is included because it is neither a number nor empty, yet still not an object
        // with properties to read.
        for (const char* input : {"5", "null", "undefined", "'pair'"}) {
            SCOPED_TRACE(std::string(c.message) + input);
            kstest::CapturedLog log;
            EXPECT_FALSE(c.convert(value(input)));
            const std::string out = log.stop();
            const std::string position =
                "[ERROR]: jsb: ERROR: File kestrel/renderer/pipeline/custom/RenderCommonJsb: "
                "Line: " +
                std::to_string(c.line) + ", Function: sevalue_to_native\n";
            const std::string message = std::string("[ERROR]: ") + c.message + "\n";
            // Fatal, because find() gives npos for missing text and the order check after it would
            // then compare meaningless positions.
            ASSERT_THAT(out, HasSubstr(position));
            ASSERT_THAT(out, HasSubstr(message));
            EXPECT_LT(out.find(position), out.find(message));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Uniform-block lists.

TEST_F(RenderCommonJsbTest, BlockListsFromScripts) {
    // Starts with two elements so that the effect of null shows: it is accepted and empties the
    // list.
    std::vector<ks::gfx::UniformBlock> blocks(2);
    EXPECT_TRUE(sevalue_to_native(value("null"), &blocks));
    EXPECT_TRUE(blocks.empty());

    blocks.resize(1);
    {
        // An object with an index key is still not an array, so it is refused and the one element
        // stays. The inner scope ends this capture before the next one begins.
        kstest::CapturedLog log;
        EXPECT_FALSE(sevalue_to_native(value("({0: {}})"), &blocks));
        EXPECT_THAT(log.stop(), HasSubstr("[warn] failed to convert to ksstd::vector\n"));
        EXPECT_EQ(blocks.size(), 1U);
    }

    kstest::CapturedLog log;
    // Of the three elements only the first is good: the second is a number, and the third has a
    // number where its members should be. The call still returns true and the list gets all three
    // places, so the log is the only sign of the two failures.
    EXPECT_TRUE(sevalue_to_native(
        value("[{set: 1, binding: 2, name: 'CCGlobal', members: [{name: 'cc_time', type: 16,"
              " count: 1}], count: 1, flattened: 3}, 7, {name: 'Broken', members: 5, count: 2}]"),
        &blocks));
    const std::string out = log.stop();
    ASSERT_EQ(blocks.size(), 3U);
    EXPECT_EQ(blocks[0].set, 1U);
    EXPECT_EQ(blocks[0].binding, 2U);
    EXPECT_EQ(blocks[0].name, "CCGlobal");
    ASSERT_EQ(blocks[0].members.size(), 1U);
    EXPECT_EQ(blocks[0].members[0].name, "cc_time");
    EXPECT_EQ(blocks[0].members[0].type, static_cast<ks::gfx::Type>(16));
    EXPECT_EQ(blocks[0].count, 1U);
    EXPECT_EQ(blocks[0].flattened, 3U);
    // The bad elements are reported and keep what their conversion wrote.
    const std::string element =
        std::string("vector ") + typeid(ks::gfx::UniformBlock).name() + " convert error at ";
    EXPECT_THAT(out, HasSubstr(element + "1\n"));
    EXPECT_THAT(out, HasSubstr(element + "2\n"));
    EXPECT_THAT(out, HasSubstr("Convert property 'members' failed"));
    // The newline closes the index, so a search for 0 cannot be met by a longer number that begins
    // with it.
    EXPECT_THAT(out, Not(HasSubstr(element + "0\n")));
    EXPECT_EQ(blocks[2].name, "Broken");
    EXPECT_EQ(blocks[2].count, 2U);
}

TEST_F(RenderCommonJsbTest, BlockListsToScriptsOwnTheirCopies) {
    std::vector<ks::gfx::UniformBlock> blocks(2);
    blocks[0].name = "A";
    blocks[0].members = {{"a", static_cast<ks::gfx::Type>(16), 2}};
    blocks[1].name = "B";
    blocks[1].set = 2;

    // The same vector is converted twice, so a conversion that reused script objects by block
    // address would make first[0] and second[0] the same object.
    se::Value first;
    se::Value second;
    ASSERT_TRUE(native_to_sevalue(blocks, &first));
    ASSERT_TRUE(native_to_sevalue(blocks, &second));
    // Published as globals because identity and instanceof are judged by a script expression.
    ASSERT_TRUE(global()->setProperty("first", first));
    ASSERT_TRUE(global()->setProperty("second", second));
    se::Value check;
    ASSERT_TRUE(
        eval("first.length === 2 && first[0] !== first[1] && first[0] !== second[0] &&"
             " first[0] instanceof UniformBlock",
             &check));
    EXPECT_TRUE(check.toBoolean());

    // Each element is its own heap copy, not the caller's block.
    se::Value element;
    first.toObject()->getArrayElement(0, &element);
    const auto* copy = element.toObject()->findTypedPrivateData<ks::gfx::UniformBlock>();
    // Fatal, since the checks that follow read through the pointer.
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &blocks[0]);
    EXPECT_EQ(copy->name, "A");
    EXPECT_EQ(copy->members, blocks[0].members);

    // A wrapped block converts back as a copy.
    std::vector<ks::gfx::UniformBlock> back;
    EXPECT_TRUE(sevalue_to_native(second, &back));
    ASSERT_EQ(back.size(), 2U);
    EXPECT_EQ(back[1].name, "B");
    EXPECT_EQ(back[1].set, 2U);

    // Collecting the arrays frees the copies (the sanitized run checks nothing leaks).
    ASSERT_TRUE(eval("first = undefined; second = undefined;"));
    // The natively held values refer to the arrays and to one element just as the globals did;
    // while one of them remained, the collector would have to keep what it refers to.
    first.setUndefined();
    second.setUndefined();
    element.setUndefined();
    collectGarbage();
}

// ---------------------------------------------------------------------------------------------
// Holders.

TEST_F(RenderCommonJsbTest, HandedBuildersBelongToTheirScriptObjects) {
    ks::render::buildersDeleted = 0;
    // Deliberately in no smart pointer: the hand-over makes the script object the owner, so a
    // delete in this test would be a second one.
    auto* builder = new CountingQueueBuilder(nullptr, nullptr, 0, nullptr, 0);
    // The hand-over goes through the interface pointer, so the static type, which has a registered
    // class, differs from the dynamic type, which has none yet.
    ks::render::RenderQueueBuilder* asInterface = builder;
    {
        se::Value out;
        // Starts as true so that the false written by the first call can be seen.
        bool cached = true;
        ASSERT_TRUE(ks::render::handToScript(asInterface, &out, &cached));
        EXPECT_FALSE(cached);
        EXPECT_EQ(out.toObject()->getClass(), gQueueClass);
        // The class is now found under the dynamic type's name directly.
        EXPECT_EQ(se::ClassTypeRegistry::find(typeid(CountingQueueBuilder).name()), gQueueClass);

        se::Value again;
        // The second hand-over of the same address has to return the existing script object. A new
        // one would be a second owner of the builder.
        ASSERT_TRUE(ks::render::handToScript(asInterface, &again, &cached));
        EXPECT_TRUE(cached);
        EXPECT_EQ(again.toObject(), out.toObject());
    }
    // The scope above has ended, so no value refers to the script object any more and the
    // collection can finalize it. A count of 1 after two hand-overs confirms that there was a
    // single owner.
    collectGarbage();
    EXPECT_EQ(ks::render::buildersDeleted, 1);

    // Null makes nothing.
    se::Value none;
    // The cast gives the null pointer a type from which the template argument can be deduced. The
    // call succeeds and yields a script null.
    EXPECT_TRUE(
        ks::render::handToScript(static_cast<ks::render::RenderQueueBuilder*>(nullptr), &none));
    EXPECT_TRUE(none.isNull());
}

TEST_F(RenderCommonJsbTest, HandedModulesStayTheFactorys) {
    gModulesDeleted = 0;
    auto module = std::make_unique<CountingModule>();
    {
        se::Value out;
        // Naming the template argument converts the pointer to the interface type, the one with a
        // registered class; deduction would start from CountingModule.
        ASSERT_TRUE(ks::render::handToScript<ks::render::RenderingModule>(module.get(), &out));
    }
    collectGarbage();
    // Unlike a builder, a module outlives its script object. The unique_ptr still owns it, so the
    // count goes from 0 to 1 only at reset(), and a deletion by the script side would have made
    // that the second.
    EXPECT_EQ(gModulesDeleted, 0);
    module.reset();
    EXPECT_EQ(gModulesDeleted, 1);
}

TEST_F(RenderCommonJsbTest, LookupTakesTheLastObjectMappedWithTheClass) {
    // Two script objects of the class for one address, and one of another class after them.
    auto* builder = new CountingQueueBuilder(nullptr, nullptr, 0, nullptr, 0);
    ks::render::RenderQueueBuilder* asInterface = builder;
    // Wraps the builder by hand, because handToScript() would return the object that already
    // exists for the address instead of making another.
    const auto make = [asInterface](se::Class* cls) {
        se::Object* object = se::Object::createObjectWithClass(cls);
        object->setPrivateObject(
            new se::RawRefPrivateObject<ks::render::RenderQueueBuilder>(asInterface));
        // Until it is unrooted the object is known only through a raw C++ pointer, which the
        // collector does not see.
        object->root();
        return object;
    };
    se::Object* older = make(gQueueClass);
    se::Object* newer = make(gQueueClass);
    // Made last, so a lookup that took the newest object without comparing its class would return
    // this one.
    se::Object* otherClass = make(gBlockClass);
    // Three holders point at one builder. They start with deletion disallowed, and allowing it on
    // two of them would delete the builder twice.
    newer->getPrivateObject()->allowDelete(); // one owner only

    se::Value out;
    bool cached = false;
    ASSERT_TRUE(ks::render::handToScript(asInterface, &out, &cached));
    EXPECT_TRUE(cached);
    EXPECT_EQ(out.toObject(), newer);
    EXPECT_NE(out.toObject(), older);

    out.setUndefined();
    // Matches the root() that make() took on each object, which leaves them to the collector.
    for (se::Object* object : {older, newer, otherClass}) object->unroot();
}

// Raw-reference holders start with deletion disallowed; either allow-deletion slot allows it.
TEST(RenderHolders, RawReferenceDeletionNeedsTheHandOver) {
    gModulesDeleted = 0;
    auto* kept = new CountingModule();
    // Deletes the holder alone. The module behind it survives, so the test has to delete it itself
    // at the end.
    delete new se::RawRefPrivateObject<ks::render::RenderingModule>(kept);
    EXPECT_EQ(gModulesDeleted, 0);
    // One round for each way of allowing deletion: false goes through allowDelete(), true through
    // allowDeleteIfRaw(). Each round deletes one module, which takes the count from 0 to 2.
    for (const bool viaRawSlot : {false, true}) {
        auto* holder =
            new se::RawRefPrivateObject<ks::render::RenderingModule>(new CountingModule());
        if (viaRawSlot) {
            holder->allowDeleteIfRaw();
        } else {
            holder->allowDelete();
        }
        delete holder;
    }
    EXPECT_EQ(gModulesDeleted, 2);
    // Comes after the last check, so this deletion is not part of the 2.
    delete kept;
}

} // namespace
