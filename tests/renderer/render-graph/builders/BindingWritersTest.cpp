#include "kestrel/renderer/render-graph/builders/BindingWriters.h"

#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec4.h"
#include "tests/renderer/render-graph/builders/BuiltinUniformsFixture.h"
#include "tests/support/CountingMemoryResource.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ks::render::test {
namespace {

using BindingWriters = BuiltinFixture;

TEST_F(BindingWriters, StoreTheExactByteImageOfEachValue) {
    Mat4 m;
    for (int i = 0; i != 16; ++i) m.m[i] = static_cast<float>(i + 1);
    struct Case {
        const char* what;
        std::function<void()> write;
        std::vector<float> floats;
    };
    const Case cases[] = {
        {"mat4, column-major",
         [&] { writeMat4Constant(data, lg, "u", m); },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"quaternion x y z w",
         [&] { writeQuaternionConstant(data, lg, "u", Quaternion(1, 2, 3, 4)); },
         {1, 2, 3, 4}},
        {"colour",
         [&] {
             writeColorConstant(data, lg, "u", gfx::Color{5, 6, 7, 8});
         },
         {5, 6, 7, 8}},
        {"vec4", [&] { writeVec4Constant(data, lg, "u", Vec4(1, 2, 3, 4)); }, {1, 2, 3, 4}},
        {"vec2", [&] { writeVec2Constant(data, lg, "u", Vec2(9, 10)); }, {9, 10}},
        {"float", [&] { writeFloatConstant(data, lg, "u", 0.5F); }, {0.5F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data.constants.clear();
        c.write();
        EXPECT_EQ(at("u"), c.floats);
    }
}

TEST_F(BindingWriters, ALaterWriteOfAnotherTypeChangesTheStoredSize) {
    writeMat4Constant(data, lg, "u", Mat4());
    writeVec4Constant(data, lg, "u", Vec4(1, 2, 3, 4));
    writeFloatConstant(data, lg, "u", 7.0F);
    EXPECT_EQ(at("u"), vec({7.0F})); // 4 bytes, nothing of the vec4 or mat4 left behind
    ASSERT_EQ(data.constants.size(), 1U);

    // An array buffer without bytes leaves an empty list under the id (not no entry).
    IntrusivePtr<ArrayBuffer> empty = new ArrayBuffer();
    writeArrayBufferConstant(data, lg, "u", empty.get());
    ASSERT_EQ(data.constants.size(), 1U);
    EXPECT_TRUE(data.constants.begin()->second.empty());
}

// Ids that come after the last one held are appended, others inserted in order: either way the
// constants stay sorted by id, each keeps its own bytes, and the bytes are held on the data's
// own resource, through the growth of the first appends.
TEST(BindingWritersStorage, AppendsAndInsertsKeepIdOrderBytesAndTheDataResource) {
    kstest::CountingMemoryResource counting;
    BindingData data{PmrAllocator(&counting)};
    const uint32_t order[] = {4, 9, 2, 10, 11, 12, 13, 14, 15, 16, 17, 0, 9, 30, 1};
    for (const uint32_t id : order) {
        const float value = static_cast<float>(id) + 0.5F;
        storeConstantBytes(data, id, &value, sizeof(value));
    }
    std::vector<uint32_t> ids;
    for (const auto& [id, bytes] : data.constants) {
        SCOPED_TRACE(id);
        ids.push_back(id);
        ASSERT_EQ(bytes.size(), sizeof(float));
        float value = 0.0F;
        std::memcpy(&value, bytes.data(), sizeof(value));
        EXPECT_EQ(value, static_cast<float>(id) + 0.5F);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 4, 9, 10, 11, 12, 13, 14, 15, 16, 17, 30}));
    EXPECT_EQ(data.constants.get_allocator().resource(), &counting);
}

// One byte array holds every value: a value that grows moves or grows in place, and neither may
// change the bytes of another, keep stale bytes past a shrink, or lose its order by id.
TEST(BindingWritersStorage, ValuesSharingOneByteArrayKeepTheirOwnBytes) {
    kstest::CountingMemoryResource counting;
    BindingData data{PmrAllocator(&counting)};
    auto& table = data.constants;
    const auto bytesOf = [&](uint32_t id) {
        const auto held = table.at(id);
        return std::string(held.data(), held.size());
    };
    const auto zeros = [](size_t n) { return std::string(n, '\0'); };
    struct Step {
        const char* what;
        std::function<void()> write;
        std::vector<std::pair<uint32_t, std::string>> expected; // in id order
    };
    const std::vector<Step> steps = {
        {"two values",
         [&] {
             table.assign(2, "bbbb", 4);
             table.assign(1, "aaaa", 4);
         },
         {{1, "aaaa"}, {2, "bbbb"}}},
        // 1 was written last, so it grows where it is; 2 is then not the last and must move.
        {"the last grows in place",
         [&] { table.resize(1, 8); },
         {{1, "aaaa" + zeros(4)}, {2, "bbbb"}}},
        {"another grows by moving",
         [&] { table.assign(2, "cccccccccccc", 12); },
         {{1, "aaaa" + zeros(4)}, {2, "cccccccccccc"}}},
        {"a moved value grows again",
         [&] { table.resize(2, 14); },
         {{1, "aaaa" + zeros(4)}, {2, "cccccccccccc" + zeros(2)}}},
        {"a shrink then a growth reads zeros",
         [&] {
             table.resize(2, 3);
             table.resize(2, 5);
         },
         {{1, "aaaa" + zeros(4)}, {2, "ccc" + zeros(2)}}},
        {"a shrink of a value inside the array",
         [&] {
             table.resize(1, 2);
             table.resize(1, 3);
         },
         {{1, "aa" + zeros(1)}, {2, "ccc" + zeros(2)}}},
        {"a smaller write replaces the size",
         [&] { table.assign(2, "d", 1); },
         {{1, "aa" + zeros(1)}, {2, "d"}}},
        {"a look-up for elements makes an empty value",
         [&] { EXPECT_TRUE(table.bytes(0).empty()); },
         {{0, ""}, {1, "aa" + zeros(1)}, {2, "d"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        std::vector<std::pair<uint32_t, std::string>> held;
        for (const auto& [id, bytes] : table) held.emplace_back(id, std::string(bytes));
        EXPECT_EQ(held, step.expected);
        for (const auto& [id, bytes] : step.expected) EXPECT_EQ(bytesOf(id), bytes);
    }
    EXPECT_EQ(table.count(7), 0U);
    EXPECT_EQ(table.find(7), table.end());
    EXPECT_THROW(table.at(7), std::out_of_range);
    EXPECT_EQ(table.get_allocator().resource(), &counting);
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.begin(), table.end());
}

// A table past its own room, copied or moved onto another resource, keeps its values and its
// memory comes from and goes back to that resource alone; the source's resource gets back all
// it gave.
TEST(BindingWritersStorage, TablesTakenOntoAnotherResourceUseOnlyThatResource) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved" : "copied");
        kstest::CountingMemoryResource source;
        kstest::CountingMemoryResource target;
        {
            ConstantTable table{PmrAllocator(&source)};
            std::vector<std::pair<uint32_t, std::string>> expected;
            for (uint32_t id = 0; id != 20; ++id) {
                const std::string bytes(16, static_cast<char>('a' + id));
                table.assign(id, bytes.data(), bytes.size());
                expected.emplace_back(id, bytes);
            }
            ASSERT_GT(source.allocations, 0U); // past the room inside the table
            ConstantTable taken = move ? ConstantTable(std::move(table), PmrAllocator(&target))
                                       : ConstantTable(table, PmrAllocator(&target));
            EXPECT_EQ(taken.get_allocator().resource(), &target);
            taken.resize(19, 4000); // grows, so the old block is given back
            std::vector<std::pair<uint32_t, std::string>> held;
            for (const auto& [id, bytes] : taken) held.emplace_back(id, std::string(bytes));
            expected.back().second.resize(4000, '\0');
            EXPECT_EQ(held, expected);
        }
        EXPECT_EQ(source.allocations, source.deallocations);
        EXPECT_EQ(source.bytesOut, 0U);
        EXPECT_EQ(target.allocations, target.deallocations);
        EXPECT_EQ(target.bytesOut, 0U);
    }
}

// A table moved away, by construction or assignment, onto its own resource or another, hands
// over every value and is left empty and writable; on its own resource its blocks go along
// (nothing new is taken), onto another they are copied there and the source gives its back.
TEST(BindingWritersStorage, MovedTablesHandOverTheirValuesAndStayUsable) {
    struct Case {
        const char* name;
        bool sameResource;
        bool assign;
        size_t values; // 4 fit inside the table, 20 take blocks of the resource
    };
    const Case cases[] = {
        {"constructed, same resource, inside", true, false, 4},
        {"constructed, same resource, blocks", true, false, 20},
        {"assigned, same resource, blocks", true, true, 20},
        {"assigned, other resource, inside", false, true, 4},
        {"assigned, other resource, blocks", false, true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kstest::CountingMemoryResource source;
        kstest::CountingMemoryResource other;
        {
            ConstantTable table{PmrAllocator(&source)};
            std::vector<std::pair<uint32_t, std::string>> expected;
            for (uint32_t id = 0; id != c.values; ++id) {
                const std::string bytes(16, static_cast<char>('a' + id));
                table.assign(id, bytes.data(), bytes.size());
                expected.emplace_back(id, bytes);
            }
            kstest::CountingMemoryResource& resource = c.sameResource ? source : other;
            std::optional<ConstantTable> taken;
            size_t before = 0;
            if (c.assign) {
                taken.emplace(PmrAllocator(&resource));
                taken->assign(99, "old", 3); // replaced by the assignment
                before = source.allocations + other.allocations;
                *taken = std::move(table);
            } else {
                before = source.allocations + other.allocations;
                taken.emplace(std::move(table));
            }
            if (c.sameResource) {
                EXPECT_EQ(source.allocations + other.allocations, before);
            }
            EXPECT_EQ(taken->get_allocator().resource(), &resource);
            std::vector<std::pair<uint32_t, std::string>> held;
            for (const auto& [id, bytes] : *taken) held.emplace_back(id, std::string(bytes));
            EXPECT_EQ(held, expected);
            EXPECT_TRUE(table.empty()); // NOLINT(bugprone-use-after-move): left empty on purpose
            table.assign(3, "abcd", 4);
            ASSERT_EQ(table.size(), 1U);
            EXPECT_EQ(table.at(3), "abcd");
        }
        EXPECT_EQ(source.allocations, source.deallocations);
        EXPECT_EQ(other.allocations, other.deallocations);
    }
}

// Writes in id order append while the table has room, and take the general path at its edges:
// the inline room running out (for entries and for bytes), an empty value, a lower id, rewrites
// of the last id and of ids inside. Each keeps every value's bytes and the id order.
TEST(BindingWritersStorage, InOrderWritesAcrossTheRoomKeepEveryValue) {
    kstest::CountingMemoryResource counting;
    ConstantTable table{PmrAllocator(&counting)};
    std::vector<std::pair<uint32_t, std::string>> expected; // kept in id order
    const auto write = [&](uint32_t id, std::string bytes) {
        table.assign(id, bytes.data(), bytes.size());
        const auto at = std::find_if(expected.begin(), expected.end(),
                                     [&](const auto& held) { return held.first >= id; });
        if (at != expected.end() && at->first == id) {
            at->second = std::move(bytes);
        } else {
            expected.emplace(at, id, std::move(bytes));
        }
    };
    struct Step {
        const char* what;
        std::function<void()> writes;
    };
    const Step steps[] = {
        {"ten vec4s in order, past the inline entries",
         [&] {
             for (uint32_t id = 0; id != 10; ++id) write(id * 2, std::string(16, char('a' + id)));
         }},
        {"an empty value in order", [&] { write(30, ""); }},
        {"a value after the empty one", [&] { write(31, "xyz"); }},
        {"a lower id between two", [&] { write(5, "lower"); }},
        {"the last id rewritten larger", [&] { write(31, std::string(40, 'L')); }},
        {"ids inside rewritten with as many bytes",
         [&] {
             write(4, std::string(16, 'R'));
             write(5, "LOWER");
             write(30, "");
         }},
        {"an id inside rewritten smaller, then as many again",
         [&] {
             write(6, "s");
             write(6, "t");
         }},
        {"a matrix in order past the bytes held", [&] { write(40, std::string(64, 'M')); }},
        {"more in order after the growth",
         [&] {
             for (uint32_t id = 41; id != 45; ++id) write(id, std::string(4, char('0' + id % 10)));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.writes();
        std::vector<std::pair<uint32_t, std::string>> held;
        for (const auto& [id, bytes] : table) held.emplace_back(id, std::string(bytes));
        EXPECT_EQ(held, expected);
    }
    EXPECT_EQ(table.count(30), 1U);
    EXPECT_TRUE(table.at(30).empty());
    EXPECT_GT(counting.allocations, 0U); // the steps went past the room inside the table
}

// Lookups remember a name by a hash of its bytes: names that share that hash's words or their
// ends must still tell apart, by every byte and by their length, and what is remembered must
// follow the index when its keys move.
TEST(BindingWritersLookup, NamesSharingTheirEndsOrLengthStayApart) {
    LayoutGraph lg;
    const std::string longA = "cc_long_prefix_A_middle_suffix_end";
    const std::string longB = "cc_long_prefix_B_middle_suffix_end";
    const std::vector<std::pair<std::string, uint32_t>> declared = {
        {"", 1},
        {"a", 2},
        {"ab", 3},
        {"aab", 4},
        {"abb", 5},
        {"abcd", 6},
        {"abxd", 7},
        {"abcdefg", 8},
        {"abcXefg", 9},
        {"abcdefgh", 10},
        {"abcdefgX", 11},
        {"abcdefghijklmnop", 12},
        {"abcdefgZijklmnop", 13},
        {longA, 14},
        {longB, 15},
        // Apart only between their head and tail words.
        {"abcdefghXjklmnopq", 16},
        {"abcdefghYjklmnopq", 17},
        {"abcdefghijklmnoXqrstuvwx", 18},
        {"abcdefghijklmnoYqrstuvwx", 19},
    };
    for (const auto& [name, id] : declared) {
        lg.valueIndex.emplace(ksstd::pmr::string(name.c_str()), id);
    }
    const auto lookup = [&](const std::string& text) {
        uint32_t id = 0;
        return findConstantID(lg, text, id) ? static_cast<int64_t>(id) : -1;
    };
    // Twice each, so the second answer comes from what the first remembered.
    for (int round = 0; round != 2; ++round) {
        for (const auto& [name, id] : declared) {
            SCOPED_TRACE(name);
            EXPECT_EQ(lookup(name), id);
        }
        for (const char* absent : {"b", "abc", "aaab", "abcdefghX", "abcdefghijklmnoq"}) {
            SCOPED_TRACE(absent);
            EXPECT_EQ(lookup(absent), -1);
        }
        EXPECT_EQ(lookup(longA.substr(0, longA.size() - 1)), -1);
    }
    // A growth of the index moves its keys; a remembered name is still answered from the index.
    lg.valueIndex.reserve(lg.valueIndex.size() * 4);
    for (const auto& [name, id] : declared) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lookup(name), id);
    }
    // An id written through operator[] after the name was remembered.
    uint32_t& held = lg.valueIndex[ksstd::pmr::string("abcd")];
    EXPECT_EQ(lookup("abcd"), 6);
    held = 60;
    EXPECT_EQ(lookup("abcd"), 60);
}

TEST_F(BindingWriters, AnUndeclaredNameWritesAndLogsNothing) {
    const auto lines = kstest::captureLogLines([&] {
        writeVec4Constant(data, lg, "notDeclared", Vec4(1, 2, 3, 4));
        // A prefix or an extension of a declared name is not that name.
        writeFloatConstant(data, lg, "ks_tim", 1.0F);
        writeFloatConstant(data, lg, "ks_timeX", 1.0F);
        resizeVec4Array(data, lg, "nope", 4);
        bindTextureByName(data, lg, "ks_environmentX", nullptr);
        // A constant name is not a descriptor name and the other way round.
        bindSamplerByName(data, lg, "tint", nullptr);
        writeFloatConstant(data, lg, "mainTexture", 1.0F);
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(data.constants.empty());
    EXPECT_TRUE(data.textures.empty());
    EXPECT_TRUE(data.samplers.empty());
}

// Lookups remember where a name stood; what they answer must follow the index as it is now
// and the characters the name holds now, not the ones it held at the same address before.
TEST(BindingWritersLookup, AnswersFollowTheIndexAndTheCharactersNow) {
    LayoutGraph lg;
    lg.valueIndex.emplace(ksstd::pmr::string("b_mid"), 10U);
    lg.valueIndex.emplace(ksstd::pmr::string("d_last"), 11U);
    char name[8] = "b_mid";
    const auto lookup = [&](std::string_view text) {
        uint32_t id = 0;
        return findConstantID(lg, text, id) ? static_cast<int64_t>(id) : -1;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* text; // written into the same buffer before the lookup
        int64_t expected;
    };
    const Step steps[] = {
        {"found", [] {}, "b_mid", 10},
        {"found again", [] {}, "b_mid", 10},
        {"other characters at the same address", [] {}, "d_last", 11},
        {"absent, between two names", [] {}, "c_none", -1},
        {"absent again", [] {}, "c_none", -1},
        {"added where the absent name would stand",
         [&] { lg.valueIndex.emplace(ksstd::pmr::string("c_none"), 12U); }, "c_none", 12},
        {"a name before it moves the places",
         [&] { lg.valueIndex.emplace(ksstd::pmr::string("a_first"), 13U); }, "c_none", 12},
        {"the first name", [] {}, "a_first", 13},
        {"removed", [&] { lg.valueIndex.erase(ksstd::pmr::string("c_none")); }, "c_none", -1},
        {"renumbered", [&] { lg.valueIndex[ksstd::pmr::string("b_mid")] = 20U; }, "b_mid", 20},
        {"past the last name", [] {}, "z_end", -1},
        {"past the last name again", [] {}, "z_end", -1},
        {"added past the last name",
         [&] { lg.valueIndex.emplace(ksstd::pmr::string("z_end"), 14U); }, "z_end", 14},
        {"a name before it, the last one still",
         [&] { lg.valueIndex.emplace(ksstd::pmr::string("a_zero"), 15U); }, "z_end", 14},
        {"index emptied", [&] { lg.valueIndex.clear(); }, "b_mid", -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        std::snprintf(name, sizeof(name), "%s", step.text);
        EXPECT_EQ(lookup(std::string_view(name)), step.expected);
    }
}

TEST_F(BindingWriters, ArrayElementsStayInsideTheSizedCount) {
    resizeVec4Array(data, lg, "u", 2);
    writeVec4ArrayElement(data, lg, "u", Vec4(1, 1, 1, 1), 0);
    writeVec4ArrayElement(data, lg, "u", Vec4(2, 2, 2, 2), 1);
    writeVec4ArrayElement(data, lg, "u", Vec4(9, 9, 9, 9), 2); // past the count: ignored
    EXPECT_EQ(at("u"), vec({1, 1, 1, 1, 2, 2, 2, 2}));

    // Growing keeps the elements below the old count, new ones start at zero.
    resizeVec4Array(data, lg, "u", 3);
    EXPECT_EQ(at("u"), vec({1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}));
    resizeVec4Array(data, lg, "u", 1);
    EXPECT_EQ(at("u"), vec({1, 1, 1, 1}));

    // Matrices: 64 bytes per element; an unsized array takes no element at all.
    writeMat4ArrayElement(data, lg, "tint", Mat4(), 0);
    EXPECT_TRUE(at("tint").empty());
    resizeMat4Array(data, lg, "tint", 2);
    Mat4 m;
    m.m[12] = 5.0F;
    writeMat4ArrayElement(data, lg, "tint", m, 1);
    writeMat4ArrayElement(data, lg, "tint", m, 0xFFFFFFFFU);
    const auto floats = at("tint");
    ASSERT_EQ(floats.size(), 32U);
    EXPECT_EQ(floats[0], 0.0F); // element 0 untouched (zeroed by the resize)
    EXPECT_EQ(floats[16], 1.0F);
    EXPECT_EQ(floats[28], 5.0F);
}

TEST_F(BindingWriters, TexturesAndBuffersAreCountedSamplersNever) {
    IntrusivePtr<gfx::Texture> first = device.createTexture(gfx::TextureInfo());
    IntrusivePtr<gfx::Texture> second = device.createTexture(gfx::TextureInfo());
    const auto base = first->getRefCount();
    bindTextureByName(data, lg, "mainTexture", first.get());
    bindTextureByName(data, lg, "mainTexture", first.get());
    EXPECT_EQ(first->getRefCount(), base + 1); // the same texture twice: one reference
    bindTextureByName(data, lg, "mainTexture", second.get());
    EXPECT_EQ(first->getRefCount(), base); // replaced: released
    EXPECT_EQ(second->getRefCount(), base + 1);

    IntrusivePtr<gfx::Buffer> buffer = device.createBuffer(gfx::BufferInfo());
    const auto bufferBase = buffer->getRefCount();
    bindBufferByName(data, lg, "cc", buffer.get());
    EXPECT_EQ(buffer->getRefCount(), bufferBase + 1);
    bindBufferByName(data, lg, "cc", nullptr); // null: an empty entry, the buffer released
    EXPECT_EQ(buffer->getRefCount(), bufferBase);
    ASSERT_EQ(data.buffers.size(), 1U);
    EXPECT_EQ(data.buffers.begin()->second.get(), nullptr);

    gfx::Sampler* sampler = device.getSampler(gfx::SamplerInfo());
    // Samplers belong to the device's cache: stored as plain pointers.
    bindSamplerByName(data, lg, "mainTexture", sampler);
    EXPECT_EQ(data.samplers.at(descriptorID(lg, "mainTexture")), sampler);
    bindSamplerByName(data, lg, "mainTexture", nullptr);
    EXPECT_EQ(data.samplers.at(descriptorID(lg, "mainTexture")), nullptr);

    data = BindingData(); // dropping the record releases what it held
    EXPECT_EQ(second->getRefCount(), base);
}

} // namespace
} // namespace ks::render::test
