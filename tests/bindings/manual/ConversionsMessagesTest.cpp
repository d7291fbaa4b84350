/*
 * Pins the exact wording of the conversion messages with a table that pairs a script input with a
 * target type, the expected return value and the text that must be logged. Each row is evaluated,
 * converted inside a log capture and searched for its text and, where one is given, for the
 * function named in the position line. The table covers inputs that fail outright as well as ones
 * that succeed with a complaint. A last check covers the opposite direction, from a native value
 * to a script.
 */
#include "kestrel/bindings/manual/jsb_conversions.h"

#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <typeinfo>

using testing::HasSubstr;

namespace {

class ConversionsMessagesTest : public kstest::ScriptTest {};

// Wraps the conversion to T in a std::function, so rows for unrelated target types fit one array.
// Each call converts into a fresh target that is then dropped; a row checks the return value and
// the log, not the converted data.
template <typename T>
std::function<bool(const se::Value&)> into() {
    return [](const se::Value& v) {
        T target{};
        return sevalue_to_native(v, &target);
    };
}

// Does the same for Matrix3 but declares the target without braces.
std::function<bool(const se::Value&)> intoMat3() {
    return [](const se::Value& v) {
        ks::Mat3 target;
        return sevalue_to_native(v, &target);
    };
}

} // namespace

// Every text scripts and tools may match on, with the input that produces it.
TEST_F(ConversionsMessagesTest, TextsArePinned) {
    // Stops right before the line number, so moving code within the conversions source does not
    // break these checks.
    const std::string position =
        "[ERROR]: jsb: ERROR: File kestrel/bindings/manual/"
        "jsb_conversions_spec: Line: ";
    // result and line are independent: several rows expect true together with an error line, since
    // a missing member, a member that fails or a bad list element is logged without failing the
    // whole conversion.
    struct MessageCase {
        const char* input;
        std::function<bool(const se::Value&)> convert;
        bool result;
        std::string line;     // the message line as printed
        const char* function; // the position line's function, or null for a short warning
    };
    // The number 5 serves as input for the struct types because it is no object at all and so
    // fails before any member is read. 1n is a BigInt, which the variant conversion does not
    // support. Texts that end in two newlines carry one of their own in addition to the one the
    // log adds.
    const MessageCase cases[] = {
        {"5", into<ks::Vec2>(), false, "[ERROR]: Convert parameter to Vec2 failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::Vec3>(), false, "[ERROR]: Convert parameter to Vec3 failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::Vec4>(), false, "[ERROR]: Convert parameter to Vec4 failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::Quaternion>(), false, "[ERROR]: Convert parameter to Quaternion failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::Color>(), false, "[ERROR]: Convert parameter to Color failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::Size>(), false, "[ERROR]: Convert parameter to Size failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::Rect>(), false, "[ERROR]: Convert parameter to Rect failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::gfx::Rect>(), false, "[ERROR]: Convert parameter to Rect failed!\n",
         "sevalue_to_native"},
        {"5", intoMat3(), false, "[ERROR]: Convert parameter to Matrix3 failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::Mat4>(), false, "[ERROR]: Convert parameter to Matrix4 failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::geometry::AABB>(), false, "[ERROR]: Convert parameter to AABB failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::geometry::Plane>(), false, "[ERROR]: Convert parameter to Plane failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::geometry::Frustum>(), false,
         "[ERROR]: Convert parameter to Frustum failed!\n", "sevalue_to_native"},
        {"5", into<ks::geometry::Spline>(), false, "[ERROR]: Convert parameter to Spline failed!\n",
         "sevalue_to_native"},
        {"5", into<ks::Data>(), false, "[ERROR]: Convert parameter to Data failed!\n",
         "sevalue_to_native"},
        {"1n", into<ks::Value>(), false, "[ERROR]: type not supported!\n", "sevalue_to_native"},
        {"({x: 1})", into<ks::Vec2>(), true, "[ERROR]: Property 'y' is not set\n",
         "set_member_field"},
        {"({n: 1, d: 0})", into<ks::geometry::Plane>(), true,
         "[ERROR]: Convert property 'n' failed\n", "set_member_field"},
        {"7", into<ks::ValueVector>(), false,
         "[ERROR]: E/ [warn] failed to convert to ksstd::vector\n\n", nullptr},
        {"[1n]", into<ks::ValueVector>(), true,
         std::string("[ERROR]: E/ vector ") + typeid(ks::Value).name() + " convert error at 0\n\n",
         nullptr},
        {"7", into<std::vector<uint8_t>>(), false,
         "[ERROR]: E/ type error, ArrayBuffer/TypedArray/Array expected!\n", nullptr},
        {"({m00: null})", intoMat3(), false, "): 0, not supported type in matrix\n", nullptr},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.line);
        se::Value input;
        // Evaluated before the capture opens, so the captured text comes from the conversion
        // alone.
        ASSERT_TRUE(eval(c.input, &input));
        kstest::CapturedLog log;
        EXPECT_EQ(c.convert(input), c.result);
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr(c.line));
        // Short warnings have no position line, so their rows skip these checks.
        if (c.function) {
            EXPECT_THAT(out, HasSubstr(position));
            // The position line ends in a blank line, which keeps a longer function name that
            // merely starts the same from matching.
            EXPECT_THAT(out, HasSubstr(std::string(", Function: ") + c.function + "\n\n"));
            EXPECT_LT(out.find(position), out.find(c.line)); // the position comes first
        }
    }

    // The one native-to-script failure text.
    se::Value out;
    kstest::CapturedLog log;
    // The 1 in the message is the type number of a byte value, not its content, which is 3 here.
    EXPECT_FALSE(native_to_sevalue(ks::Value(static_cast<unsigned char>(3)), &out));
    EXPECT_THAT(log.stop(),
                HasSubstr("[ERROR]: E/ Could not the way to convert ks::Value::Type (1) type!\n"));
}
