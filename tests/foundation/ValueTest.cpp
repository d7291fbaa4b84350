/*
 * Checks a variant type's conversions, its number parsing and the ownership of the containers it
 * holds. A table lists what seven getters return for values of each kind, and further tests cover
 * where the parser cuts a number and how out-of-range numbers are clamped. The remaining tests
 * look at identity as well as content: a move hands over the same container and leaves the source
 * NONE, while an assignment of the same kind refills the container already there.
 */
#include "kestrel/foundation/Value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using ks::Value;
using ks::ValueMap;
using ks::ValueMapIntKey;
using ks::ValueVector;

namespace {

struct Conversions {
    unsigned char byte;
    int integer;
    unsigned int unsignedInt;
    float floatValue;
    double doubleValue;
    bool boolean;
    // Compared with a std::string, so the characters are matched and not the pointers.
    const char* text;
};

struct ConversionCase {
    const char* what;
    Value value;
    Conversions expected;
};

} // namespace

TEST(Value, ConvertsEveryKindToEveryScalar) {
    // The byte is the low byte of the int result: 300 is 256 + 44 and gives 44, and 258.9 is cut
    // to 258 and gives 2. Negative integers and strings wrap as unsigned, so "-5" gives
    // 4294967291, but the negative float -2.7 clamps to 0. A string is true whatever it says, even
    // "false" or the empty one. Floats print seven decimals and doubles sixteen. Containers
    // convert to zero, false and empty text.
    const ConversionCase cases[] = {
        {"none", Value(), {0, 0, 0u, 0.0f, 0.0, false, ""}},
        {"byte 65", Value(static_cast<unsigned char>(65)), {65, 65, 65u, 65.0f, 65.0, true, "A"}},
        {"integer 300", Value(300), {44, 300, 300u, 300.0f, 300.0, true, "300"}},
        {"integer -1", Value(-1), {255, -1, 4294967295u, -1.0f, -1.0, true, "-1"}},
        {"unsigned max",
         Value(4294967295u),
         {255, -1, 4294967295u, 4294967296.0f, 4294967295.0, true, "4294967295"}},
        {"float 1.5", Value(1.5f), {1, 1, 1u, 1.5f, 1.5, true, "1.5000000"}},
        {"float -2.7", Value(-2.7f), {254, -2, 0u, -2.7f, double(-2.7f), true, "-2.7000000"}},
        {"float 0", Value(0.0f), {0, 0, 0u, 0.0f, 0.0, false, "0.0000000"}},
        {"double 0.25", Value(0.25), {0, 0, 0u, 0.25f, 0.25, true, "0.2500000000000000"}},
        {"double 258.9", Value(258.9), {2, 258, 258u, 258.9f, 258.9, true, "258.8999999999999773"}},
        {"bool true", Value(true), {1, 1, 1u, 1.0f, 1.0, true, "true"}},
        {"bool false", Value(false), {0, 0, 0u, 0.0f, 0.0, false, "false"}},
        {"string 300", Value("300"), {44, 300, 300u, 300.0f, 300.0, true, "300"}},
        {"string 12abc", Value("12abc"), {12, 12, 12u, 12.0f, 12.0, true, "12abc"}},
        {"string -5", Value("-5"), {251, -5, 4294967291u, -5.0f, -5.0, true, "-5"}},
        {"string false", Value("false"), {0, 0, 0u, 0.0f, 0.0, true, "false"}},
        {"string 0", Value("0"), {0, 0, 0u, 0.0f, 0.0, true, "0"}},
        {"empty string", Value(""), {0, 0, 0u, 0.0f, 0.0, true, ""}},
        {"vector", Value(ValueVector{Value(1)}), {0, 0, 0u, 0.0f, 0.0, false, ""}},
        {"map", Value(ValueMap{{"k", Value(1)}}), {0, 0, 0u, 0.0f, 0.0, false, ""}},
        {"int key map", Value(ValueMapIntKey{{3, Value(1)}}), {0, 0, 0u, 0.0f, 0.0, false, ""}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.asByte(), c.expected.byte);
        EXPECT_EQ(c.value.asInt(), c.expected.integer);
        EXPECT_EQ(c.value.asUnsignedInt(), c.expected.unsignedInt);
        EXPECT_EQ(c.value.asFloat(), c.expected.floatValue);
        // Equality is exact, which is why the -2.7f row expects double(-2.7f): the float widened,
        // not the double -2.7.
        EXPECT_EQ(c.value.asDouble(), c.expected.doubleValue);
        EXPECT_EQ(c.value.asBool(), c.expected.boolean);
        EXPECT_EQ(c.value.asString(), c.expected.text);
    }
}

TEST(Value, StringToFloatKeepsSevenDigitsAfterThePoint) {
    // The digits are cut and not rounded: rounding at the seventh place would give 3.1415927.
    EXPECT_EQ(Value("3.14159265358979").asDouble(), 3.1415926);
    EXPECT_EQ(Value("3.14159265358979").asFloat(), 3.1415926f);
    EXPECT_EQ(Value("  -0.5e2").asDouble(), -50.0); // blanks skipped; no cut before 7 digits
    EXPECT_EQ(Value("abc").asDouble(), 0.0);
}

TEST(Value, TruncatedAtofCutsOnlyNearThePoint) {
    EXPECT_EQ(ks::truncatedAtof(nullptr), 0.0);
    // Seven digits after the point are kept, so "89e5" is dropped and the result is not
    // 123456.789.
    EXPECT_EQ(ks::truncatedAtof("1.23456789e5"), 1.2345678); // the exponent is cut away
    // Without a point nothing is cut, even though there are eleven digits.
    EXPECT_EQ(ks::truncatedAtof("12345678901"), 12345678901.0);

    // Leading zeros push the point around: inside the first 248 characters it cuts, beyond
    // them it does not, and only the first 256 characters take part at all.
    std::string inside(247, '0');
    // The point is at index 247, the last place where it still cuts, so seven of the nine digits
    // remain.
    inside += ".123456789";
    EXPECT_EQ(ks::truncatedAtof(inside.c_str()), 0.1234567);
    std::string beyond(250, '0');
    // The point is at index 250, past the cutting range. The 256-character limit then leaves room
    // for five digits, at indexes 251 to 255.
    beyond += ".1234567891";
    EXPECT_EQ(ks::truncatedAtof(beyond.c_str()), 0.12345);
}

TEST(Value, OutOfRangeNumbersSaturateInsteadOfOverflowing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Value(1e20f).asInt(), INT32_MAX);
    EXPECT_EQ(Value(-1e20f).asInt(), INT32_MIN);
    EXPECT_EQ(Value(nan).asInt(), 0);
    EXPECT_EQ(Value(nan).asUnsignedInt(), 0u);
    EXPECT_EQ(Value(1e300).asUnsignedInt(), UINT32_MAX);
    EXPECT_EQ(Value(-1e300).asUnsignedInt(), 0u);
    EXPECT_EQ(Value(1e300).asByte(), 255); // low byte of INT32_MAX
    // FLT_MAX has 39 digits before the point, so its text is far longer than that of ordinary
    // values. The first ten digits are enough to show it was written out in full notation.
    EXPECT_EQ(Value(FLT_MAX).asString().substr(0, 10), "3402823466");
}

TEST(Value, NullPointerStringIsEmpty) {
    // The cast gives the null a char pointer type. The result is a STRING with no characters, not
    // a NONE value.
    const Value v(static_cast<const char*>(nullptr));
    EXPECT_EQ(v.getType(), Value::Type::STRING);
    EXPECT_EQ(v.asString(), "");
}

TEST(Value, CopyIsDeepAndMoveLeavesSourceNone) {
    ValueMap inner{{"n", Value(7)}};
    Value original(ValueMap{{"inner", Value(inner)}, {"list", Value(ValueVector{Value("x")})}});

    Value copy(original);
    // Writes two levels down, so a copy that shared the inner map would change the original's 7 as
    // well.
    copy.asValueMap()["inner"].asValueMap()["n"] = 8;
    EXPECT_EQ(original.asValueMap().at("inner").asValueMap().at("n").asInt(), 7);

    // Kept for comparing addresses: the same map object must turn up in each new owner after both
    // moves.
    const ValueMap* held = &original.asValueMap();
    Value target(std::move(original));
    EXPECT_EQ(original.getType(), Value::Type::NONE);
    EXPECT_EQ(target.getType(), Value::Type::MAP);
    EXPECT_EQ(&target.asValueMap(), held); // taken over, not copied

    Value assigned(1);
    assigned = std::move(target);
    EXPECT_EQ(target.getType(), Value::Type::NONE);
    EXPECT_EQ(&assigned.asValueMap(), held);
    EXPECT_EQ(assigned.asValueMap().at("list").asValueVector()[0].asString(), "x");
}

TEST(Value, SelfAssignmentChangesNothing) {
    Value v(ValueVector{Value(1), Value("two")});
    Value& alias = v;
    // Source and destination are one object here. Releasing the old vector before reading the
    // source would lose both elements.
    v = alias;
    ASSERT_EQ(v.getType(), Value::Type::VECTOR);
    ASSERT_EQ(v.asValueVector().size(), 2u);
    EXPECT_EQ(v.asValueVector()[1].asString(), "two");
    // A move that emptied its source without checking for itself would leave v as NONE.
    v = std::move(alias);
    EXPECT_EQ(v.asValueVector().size(), 2u);
}

TEST(Value, AssignmentOfSameTypeReusesHeapMember) {
    Value vec(ValueVector{Value(1), Value(2)});
    // A pointer to the held container stays valid across an assignment of the same kind, but the
    // elements inside are replaced.
    const ValueVector* heldVector = &vec.asValueVector();
    const Value three(ValueVector{Value(3)});
    vec = three;
    EXPECT_EQ(&vec.asValueVector(), heldVector);

    Value map(ValueMap{{"a", Value(1)}});
    const ValueMap* heldMap = &map.asValueMap();
    const Value other(ValueMap{{"b", Value(2)}});
    map = other;
    EXPECT_EQ(&map.asValueMap(), heldMap);
    // The old entries are gone: assignment replaces the content and does not merge the maps.
    EXPECT_EQ(map.asValueMap().count("a"), 0u);
    EXPECT_EQ(map.asValueMap().at("b").asInt(), 2);
    EXPECT_EQ(map.asValueMap().max_load_factor(), 1.0f);
}

TEST(Value, AssignmentChangesKind) {
    Value v(ValueVector{Value(1)});
    v = 2.5;
    EXPECT_EQ(v.getType(), Value::Type::DOUBLE);
    v = true;
    EXPECT_EQ(v.getType(), Value::Type::BOOLEAN);
    // A string literal converts to bool by a built-in conversion, which overload resolution
    // prefers to one through a class. The STRING check shows that the text is not stored as true.
    v = "text";
    EXPECT_EQ(v.getType(), Value::Type::STRING);
    EXPECT_EQ(v.asString(), "text");
    v = std::string("again");
    EXPECT_EQ(v.asString(), "again");
    v.clear();
    EXPECT_TRUE(v.isNull());
}

TEST(Value, ResetMakesEmptyContainers) {
    Value v(5);
    v.reset(Value::Type::INT_KEY_MAP);
    ASSERT_EQ(v.getType(), Value::Type::INT_KEY_MAP);
    EXPECT_TRUE(v.asIntKeyMap().empty());
    EXPECT_EQ(v.asIntKeyMap().max_load_factor(), 1.0f);
    // This entry tells the two resets apart: had the second one built a new map, the size would be
    // 0.
    v.asIntKeyMap()[4] = Value("x");
    v.reset(Value::Type::INT_KEY_MAP); // same type: kept
    EXPECT_EQ(v.asIntKeyMap().size(), 1u);
    EXPECT_TRUE(Value::Null.isNull());
}

TEST(Value, AssigningAnElementOfItselfIsSafe) {
    // The source lives inside the container that the assignment replaces.
    Value moved(ValueVector{Value(ValueMap{{"k", Value(1)}})});
    // The element has to be taken out before the old vector is freed, because freeing the vector
    // destroys the element too.
    moved = std::move(moved.asValueVector()[0]);
    ASSERT_EQ(moved.getType(), Value::Type::MAP);
    EXPECT_EQ(moved.asValueMap().at("k").asInt(), 1);

    Value copied(ValueMap{{"k", Value(9)}});
    // The same holds for copying: the right side is a reference into the map being dropped, and
    // the kind changes from map to integer.
    copied = copied.asValueMap()["k"];
    EXPECT_EQ(copied.asInt(), 9);
}
