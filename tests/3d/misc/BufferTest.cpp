/*
 * Checks how mapBuffer walks a view: it reads one component at a time, hands it to a callback and
 * stores the answer in a fresh copy or in a view the caller supplies. Small byte buffers with
 * known contents show which offsets were visited and which bytes had to stay as they were. Errors
 * are observed through the captured log, since a refused call returns a view without a buffer
 * instead of throwing.
 */
#include "kestrel/3d/misc/Buffer.h"

#include "kestrel/core/data/ArrayBuffer.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/MeshFixtures.h"

#include <gmock/gmock.h>

#include <tuple>

namespace {

using ks::gfx::Format;
using kstest::CapturedLog;
using kstest::get;
using testing::ElementsAre;
using testing::HasSubstr;

class MapBufferTest : public kstest::ScriptTest {
protected:
    ks::IntrusivePtr<ks::ArrayBuffer> bytes(std::vector<uint8_t> values) {
        return new ks::ArrayBuffer(values.data(), static_cast<uint32_t>(values.size()));
    }
};

TEST_F(MapBufferTest, AccessorNamesFollowTheFormat) {
    // A name joins the kind of number with the bits of one component, not of the whole element:
    // RGBA8 gives "Uint8". UNKNOWN has no bits and still yields a name, "Uint0".
    const std::pair<Format, const char*> cases[] = {
        {Format::R16UI, "Uint16"},  {Format::RGBA8, "Uint8"},   {Format::RGB32F, "Float32"},
        {Format::RGBA8SN, "Int8"},  {Format::R32I, "Int32"},    {Format::RG16F, "Float16"},
        {Format::DEPTH, "Float32"}, {Format::UNKNOWN, "Uint0"},
    };
    for (const auto& [format, name] : cases) EXPECT_EQ(ks::dataViewTypeName(format), name);
    EXPECT_EQ(ks::dataViewTypeNames().at(ks::gfx::FormatType::SNORM), "Int");
}

TEST_F(MapBufferTest, MapsACopyElementByElement) {
    std::vector<uint8_t> raw;
    for (int i = 0; i < 4; ++i) kstest::put(raw, raw.size(), float(i));
    ks::IntrusivePtr<ks::ArrayBuffer> buffer = bytes(raw);
    const ks::DataView source(buffer.get());
    std::vector<std::tuple<float, uint32_t, const ks::DataView*>> seen;
    // No format is passed, and the values arrive as single floats, so the component is 0
    // throughout. The offset of 4 skips the first of the four floats; the result still spans the
    // whole source, which is why the last answer, 3 * 10, is read at byte 12.
    const ks::DataView result = ks::mapBuffer(
        source,
        [&](const ks::MapBufferValue& value, uint32_t component, const ks::DataView& view) {
            seen.emplace_back(std::get<float>(value), component, &view);
            return ks::MapBufferValue(std::get<float>(value) * 10.0F);
        },
        std::nullopt, 4U);
    ASSERT_EQ(seen.size(), 3U); // elements at 4, 8 and 12
    EXPECT_EQ(std::get<0>(seen[0]), 1.0F);
    EXPECT_EQ(std::get<1>(seen[2]), 0U);
    EXPECT_EQ(std::get<2>(seen[1]), &source);
    ASSERT_NE(result.getBuffer(), nullptr);
    EXPECT_NE(result.getBuffer(), buffer.get());
    EXPECT_EQ(result.getFloat32(0), 0.0F);
    EXPECT_EQ(result.getFloat32(12), 30.0F);
    EXPECT_EQ(get<float>(buffer->getData(), 12), 3.0F); // the source is untouched
}

TEST_F(MapBufferTest, RemapsJointsInPlace) {
    std::vector<uint8_t> raw(60);
    for (uint8_t i = 0; i < 60; ++i) raw[i] = i;
    ks::IntrusivePtr<ks::ArrayBuffer> buffer = bytes(raw);
    ks::DataView view(buffer.get());
    std::vector<uint32_t> components;
    // The stride of 20 over 60 bytes gives elements at 0, 20 and 40, each with four one-byte
    // components. Bytes 0 to 3 become 100 to 103 and byte 40 becomes 140, while bytes 4 and 44 lie
    // between elements and stay. Because the output is the source view, the returned view has no
    // buffer.
    const ks::DataView result = ks::mapBuffer(
        view,
        [&](const ks::MapBufferValue& value, uint32_t component, const ks::DataView&) {
            components.push_back(component);
            return ks::MapBufferValue(std::get<int32_t>(value) + 100);
        },
        Format::RGBA8, 0U, std::nullopt, 20U, &view);
    EXPECT_EQ(result.getBuffer(), nullptr);
    EXPECT_THAT(components, ElementsAre(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3));
    const uint8_t* out = buffer->getData();
    EXPECT_THAT(std::vector<uint8_t>(out, out + 5), ElementsAre(100, 101, 102, 103, 4));
    EXPECT_EQ(out[40], 140);
    EXPECT_EQ(out[44], 44);

    // A stride longer than the range maps nothing.
    int calls = 0;
    ks::mapBuffer(
        view,
        [&](const ks::MapBufferValue& v, uint32_t, const ks::DataView&) {
            ++calls;
            return v;
        },
        Format::R32F, 0U, 8U, 12U, &view);
    EXPECT_EQ(calls, 0);
}

TEST_F(MapBufferTest, AnswersOfTheWrongKindAreLoggedPerComponent) {
    ks::IntrusivePtr<ks::ArrayBuffer> buffer = bytes(std::vector<uint8_t>(8, 7));
    ks::DataView view(buffer.get());
    CapturedLog log;
    ks::mapBuffer(
        view,
        [](const ks::MapBufferValue&, uint32_t, const ks::DataView&) {
            return ks::MapBufferValue(1.5F);
        },
        Format::RGBA16UI, std::nullopt, std::nullopt, std::nullopt, &view);
    ks::mapBuffer(
        view,
        [](const ks::MapBufferValue&, uint32_t, const ks::DataView&) {
            return ks::MapBufferValue();
        },
        Format::R32F, std::nullopt, std::nullopt, std::nullopt, &view);
    const std::vector<std::string> lines = kstest::logLines(log.stop());
    // Eight bytes hold one RGBA16UI element of four components, then two R32F elements of one.
    // Each bad answer logs two lines, the file position and then the message, so messages sit at
    // odd indices, from 1 to 11.
    ASSERT_EQ(lines.size(), 2U * (4 + 2));
    EXPECT_EQ(lines[1], "[ERROR]: mapBuffer, wrong data type, expect int32_t");
    EXPECT_EQ(lines[11], "[ERROR]: mapBuffer, wrong data type, expect float");
    EXPECT_THAT(lines[0], HasSubstr("[ERROR] file"));
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(buffer->getData()[i], 7);
}

TEST_F(MapBufferTest, RefusesWhatItCannotServe) {
    ks::IntrusivePtr<ks::ArrayBuffer> buffer = bytes(std::vector<uint8_t>(16, 1));
    ks::DataView view(buffer.get());
    ks::IntrusivePtr<ks::ArrayBuffer> smallBuffer = bytes(std::vector<uint8_t>(8, 0));
    ks::DataView small(smallBuffer.get());
    struct Case {
        Format format;
        std::optional<uint32_t> offset;
        ks::DataView* out;
        const char* message;
    };
    // RG16F is refused here although dataViewTypeName gives it a name, so having a name does not
    // mean a format can be read. The last row needs an output at least as large as the 16-byte
    // source.
    const Case cases[] = {
        {Format::UNKNOWN, std::nullopt, nullptr, "has no component accessors"},
        {Format::RG16F, std::nullopt, nullptr, "has no component accessors"},
        {Format::R5G6B5, std::nullopt, nullptr, "has no component accessors"},
        {Format::R32F, 20U, nullptr, "offset 20 past a view of 16 bytes"},
        {Format::R32F, std::nullopt, &small, "pass the views (16 and 8 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        int calls = 0;
        CapturedLog log;
        const ks::DataView result = ks::mapBuffer(
            view,
            [&](const ks::MapBufferValue& v, uint32_t, const ks::DataView&) {
                ++calls;
                return v;
            },
            c.format, c.offset, std::nullopt, std::nullopt, c.out);
        EXPECT_THAT(log.stop(), HasSubstr(c.message));
        // Refusal comes before the first callback, so a callback with side effects never runs for
        // a call that fails.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(result.getBuffer(), nullptr);
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(smallBuffer->getData()[i], 0);
    }
}

} // namespace
