/*
 * Pins how ids are numbered, that the random helper hands out one engine, and which part of a URL
 * counts as its extension. A generator joins a category, a dot and a 32-bit counter. The access
 * class fixes that counter where exact ids matter, while the other tests read the number back out
 * of the id.
 */
#include "kestrel/foundation/IdGenerator.h"
#include "kestrel/foundation/Random.h"
#include "kestrel/foundation/UrlExtension.h"

#include <gtest/gtest.h>

#include <string>

namespace ks {
// Sets a generator's counter, which is otherwise random.
class IdGeneratorTestAccess {
public:
    // The counter holds the last number given out, not the next one: 41 makes the next id end in
    // 42.
    static void setCounter(IdGenerator& generator, uint32_t counter) {
        generator._counter = counter;
    }
};
} // namespace ks

namespace {

// Searching backwards from position 0 can match only at the start. A mismatch is recorded without
// stopping, so the number is still parsed, and std::stoul throws if no digits follow.
uint32_t numberOf(const std::string& id, const std::string& prefix) {
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    return static_cast<uint32_t>(std::stoul(id.substr(prefix.size())));
}

TEST(IdGenerator, CountsOnFromItsStart) {
    struct Case {
        uint32_t start;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {41, "Node.42", "Node.43"}, {4294967294u, "Node.4294967295", "Node.0"}, // wraps around
    };
    for (const Case& c : cases) {
        ks::IdGenerator generator("Node");
        ks::IdGeneratorTestAccess::setCounter(generator, c.start);
        EXPECT_EQ(generator.nextId(), c.first);
        EXPECT_EQ(generator.nextId(), c.second);
    }
}

TEST(IdGenerator, FirstNumberLiesBetween1And999) {
    for (int i = 0; i < 200; ++i) {
        ks::IdGenerator generator("X");
        const uint32_t first = numberOf(generator.nextId(), "X.");
        EXPECT_GE(first, 1u);
        EXPECT_LE(first, 999u);
    }
}

TEST(IdGenerator, ProcessWideGeneratorsHaveTheirCategories) {
    // The generator is shared by the whole process, so only the step from one call to the next is
    // checked, not the number itself.
    const uint32_t tex = numberOf(ks::IdGenerator::texture().nextId(), "Tex.");
    EXPECT_EQ(numberOf(ks::IdGenerator::texture().nextId(), "Tex."), tex + 1);
    numberOf(ks::IdGenerator::node().nextId(), "Node.");
    numberOf(ks::IdGenerator::global().nextId(), "global.");
}

TEST(RandomHelper, SharesOneEngine) {
    EXPECT_EQ(&ks::RandomHelper::getEngine(), &ks::RandomHelper::getEngine());
}

TEST(UrlExtension, TakesTheLastDotBeforeTheQuery) {
    struct Case {
        const char* url;
        const char* extension;
    };
    const Case cases[] = {
        {"", ""},
        {"a/b.png?v=1", ".png"},
        {"a/b", ""},
        {"?x.y", ".y"}, // a query at the first character is kept
        {"a/B.PNG", ".PNG"},
        {"dir.v2/file", ".v2/file"}, // a dot in a directory counts too
        {"a/b.tar.gz", ".gz"},
        {"file.js?x=1.2", ".js"},
        {"noext?x.y", ""},
        {".", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ks::urlExtension(c.url), c.extension) << c.url;
    }
}

} // namespace
