#include "kestrel/foundation/WeakLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using ks::WeakLink;
using ks::WeakLinks;

struct Target {
    WeakLinks& weakLinks() { return links; }
    WeakLinks links;
};

// Links outlive their target here, so a link that still touched the freed list on its way out
// would show under AddressSanitizer.
TEST(WeakLink, ReadsNullOnceItsTargetGoes) {
    auto target = std::make_unique<Target>();
    WeakLink<Target> assigned;
    WeakLink<Target> set;
    assigned = target.get();
    set.set(target.get());
    EXPECT_EQ(target->links.size(), 2U);

    target.reset();
    EXPECT_EQ(assigned.get(), nullptr);
    EXPECT_EQ(static_cast<Target*>(set), nullptr);
    EXPECT_EQ(set.operator->(), nullptr);

    // A cleared link names a new target as a fresh one does.
    Target next;
    assigned = &next;
    EXPECT_EQ(assigned.get(), &next);
    EXPECT_EQ(next.links.size(), 1U);
}

// Links are threaded newest first: each place in the list is a different unlink.
struct GoesFirstCase {
    size_t index; // in the order linked
    const char* what;
};
constexpr GoesFirstCase GOES_FIRST_CASES[] = {
    {0, "oldest, the end of the list"},
    {1, "a middle one"},
    {2, "newest, the head of the list"},
};

TEST(WeakLink, ALinkThatGoesFirstLeavesTheListWhole) {
    for (const GoesFirstCase& c : GOES_FIRST_CASES) {
        SCOPED_TRACE(c.what);
        auto target = std::make_unique<Target>();
        std::vector<std::unique_ptr<WeakLink<Target>>> links;
        for (int i = 0; i < 3; ++i) {
            links.push_back(std::make_unique<WeakLink<Target>>());
            *links.back() = target.get();
        }
        links[c.index].reset();
        EXPECT_EQ(target->links.size(), 2U);
        for (const auto& link : links) {
            if (link) {
                EXPECT_EQ(link->get(), target.get());
            }
        }
        // The list is walked as the target goes: a dangling entry would be written through.
        target.reset();
        for (const auto& link : links) {
            if (link) {
                EXPECT_EQ(link->get(), nullptr);
            }
        }
    }
}

TEST(WeakLink, RetargetingMovesTheLinkBetweenTargets) {
    auto first = std::make_unique<Target>();
    auto second = std::make_unique<Target>();
    WeakLink<Target> link;
    link = first.get();
    link = first.get(); // the same target: still one entry
    EXPECT_EQ(first->links.size(), 1U);

    link = second.get();
    EXPECT_EQ(first->links.size(), 0U);
    EXPECT_EQ(second->links.size(), 1U);
    first.reset(); // no longer names the link
    EXPECT_EQ(link.get(), second.get());

    link = nullptr;
    EXPECT_EQ(second->links.size(), 0U);
    link = second.get();
    second.reset();
    EXPECT_EQ(link.get(), nullptr);
}

// Random steps checked against a plain record of what each link names. The 100,000-link case
// unlinks in shuffled order, as a level's models leave their scene.
struct RandomCase {
    uint32_t links;
    uint32_t targets;
    uint32_t steps;
    uint32_t seed;
};
constexpr RandomCase RANDOM_CASES[] = {
    {1, 1, 2000, 1},
    {8, 2, 5000, 2},
    {64, 5, 20000, 3},
    {100000, 3, 300000, 4},
};

TEST(WeakLink, ManyLinksAndTargetsAgreeWithAPlainRecord) {
    constexpr int NONE = -1;
    for (const RandomCase& c : RANDOM_CASES) {
        SCOPED_TRACE(testing::Message() << c.links << " links, seed " << c.seed);
        std::mt19937 random(c.seed);
        const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
        std::vector<std::unique_ptr<Target>> targets;
        for (uint32_t t = 0; t < c.targets; ++t) targets.push_back(std::make_unique<Target>());
        std::vector<std::unique_ptr<WeakLink<Target>>> links;
        for (uint32_t l = 0; l < c.links; ++l) {
            links.push_back(std::make_unique<WeakLink<Target>>());
        }
        std::vector<int> named(c.links, NONE); // the record: which target each link names

        const auto checkCounts = [&] {
            std::vector<size_t> expected(c.targets, 0);
            for (int t : named) {
                if (t != NONE) ++expected[t];
            }
            for (uint32_t t = 0; t < c.targets; ++t) {
                ASSERT_EQ(targets[t]->links.size(), expected[t]) << "target " << t;
            }
        };
        const auto checkLinks = [&] {
            for (uint32_t l = 0; l < c.links; ++l) {
                const Target* expected = named[l] == NONE ? nullptr : targets[named[l]].get();
                ASSERT_EQ(links[l]->get(), expected) << "link " << l;
            }
        };

        for (uint32_t l = 0; l < c.links; ++l) {
            const uint32_t t = pick(c.targets);
            *links[l] = targets[t].get();
            named[l] = static_cast<int>(t);
        }
        for (uint32_t step = 0; step < c.steps; ++step) {
            const uint32_t l = pick(c.links);
            const uint32_t kind = pick(1000);
            if (kind < 450) { // retarget, or set again to the same target
                const uint32_t t = pick(c.targets);
                links[l]->set(targets[t].get());
                named[l] = static_cast<int>(t);
            } else if (kind < 700) {
                *links[l] = nullptr;
                named[l] = NONE;
            } else if (kind < 998) { // the link goes and a new one takes its place
                links[l] = std::make_unique<WeakLink<Target>>();
                named[l] = NONE;
            } else { // a target is cleared, or goes and another takes its place
                const uint32_t t = pick(c.targets);
                if (kind == 998) {
                    targets[t]->links.clear();
                } else {
                    targets[t] = std::make_unique<Target>();
                }
                for (int& n : named) {
                    if (n == static_cast<int>(t)) n = NONE;
                }
            }
            if (c.links <= 64 || step % 4096 == 0) {
                ASSERT_NO_FATAL_FAILURE(checkCounts());
                ASSERT_NO_FATAL_FAILURE(checkLinks());
            }
        }
        ASSERT_NO_FATAL_FAILURE(checkCounts());
        ASSERT_NO_FATAL_FAILURE(checkLinks());

        // Every link leaves in shuffled order; the counts follow one by one.
        std::vector<uint32_t> order(c.links);
        for (uint32_t l = 0; l < c.links; ++l) order[l] = l;
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i = 0; i < order.size(); ++i) {
            const uint32_t l = order[i];
            if (named[l] != NONE && i % 2 == 0) {
                links[l].reset();
            } else {
                *links[l] = nullptr;
            }
            named[l] = NONE;
            if (c.links <= 64 || i % 4096 == 0) {
                ASSERT_NO_FATAL_FAILURE(checkCounts());
            }
        }
        ASSERT_NO_FATAL_FAILURE(checkCounts());
    }
}

} // namespace
