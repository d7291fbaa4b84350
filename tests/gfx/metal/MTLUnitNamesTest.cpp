/*
 * Provokes a failure in the Metal back end, captures what it writes to stdout and checks which
 * unit the log blames. A failure writes two lines, a position line with the unit's path and then
 * the message, so linesOf splits the capture and unitBefore finds the message and reads the path
 * from the line above it. When the pair is not there, unitBefore returns a sentence saying what
 * was found, which makes the comparison fail with a readable reason. The device comes started from
 * the MetalDeviceTest fixture.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLShader.h"
#include "kestrel/gfx/metal/MTLUtils.h"

#include "MetalTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The Metal units' error lines name each unit where the engine first kept it, whatever folder
// its file is in now: tools that read the log match those names.

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// std::getline drops the newline and gives no extra entry after a final one, so "a\nb\n" becomes
// two lines and an empty capture becomes an empty vector.
std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The unit named by the position line just before the first line that ends with `message`, or
// what was found instead.
std::string unitBefore(const std::vector<std::string>& lines, const std::string& message) {
    // The path is the single capture group and may hold no whitespace. The blank before the
    // closing anchor is part of the match: the position line has to end in a space after its
    // number.
    static const std::regex POSITION(R"(\[ERROR\]: \[ERROR\] file (\S+): line [0-9]+ $)");
    const std::string ending = "[ERROR]: " + message;
    // Starts at the second line because the position is read from the line before; a message on
    // the very first line is reported as not found.
    for (size_t i = 1; i < lines.size(); ++i) {
        // The length test has to come first: for a line shorter than the ending, the unsigned
        // subtraction in the compare would wrap round.
        if (lines[i].size() < ending.size() ||
            lines[i].compare(lines[i].size() - ending.size(), ending.size(), ending) != 0) {
            continue;
        }
        std::smatch match;
        // The first line with the message decides the result; later repeats of it are not looked
        // at.
        if (std::regex_search(lines[i - 1], match, POSITION)) return match[1];
        return "no position line: " + lines[i - 1];
    }
    return "no line ending with: " + message;
}

class MetalUnitNamesTest : public MetalDeviceTest {};

TEST_F(MetalUnitNamesTest, ErrorLinesNameTheirUnit) {
    BufferInfo bufferInfo;
    bufferInfo.usage = BufferUsageBit::UNIFORM;
    bufferInfo.memUsage = MemoryUsageBit::HOST | MemoryUsageBit::DEVICE;
    // One byte less than the 17 that the update case below asks for. The source array holds 32
    // bytes, so the refusal concerns the buffer's size and not the data handed in.
    bufferInfo.size = 16;
    IntrusivePtr<Buffer> buffer = device->createBuffer(bufferInfo);
    TextureInfo textureInfo;
    textureInfo.usage = TextureUsageBit::SAMPLED;
    textureInfo.format = Format::RGBA8;
    textureInfo.width = 16;
    textureInfo.height = 16;
    IntrusivePtr<Texture> texture = device->createTexture(textureInfo);
    RenderPassInfo passInfo;
    passInfo.colorAttachments.resize(1);
    passInfo.colorAttachments[0].format = Format::RGBA8;
    IntrusivePtr<RenderPass> pass = device->createRenderPass(passInfo);
    IntrusivePtr<KSMTLShader> shader(new KSMTLShader());
    IntrusivePtr<PipelineState> pipeline;
    const char bytes[32] = {};

    // The failures are stored as functions so that each can run inside its own capture. They refer
    // to the locals above, which therefore have to outlive the loop.
    struct Case {
        const char* unit;
        std::function<void()> fail;
        const char* message; // the error line the failure writes after its position
    };
    const Case cases[] = {
        {"kestrel/renderer/gfx-metal/MTLBuffer", [&] { buffer->update(bytes, 17); },
         "KSMTLBuffer: update of 17 bytes refused, the buffer has 16"},
        {"kestrel/renderer/gfx-metal/MTLCommandBuffer",
         [&] { device->getCommandBuffer()->updateBuffer(nullptr, bytes, 1); },
         "KSMTLCommandBuffer::updateBuffer: buffer is nullptr."},
        {"kestrel/renderer/gfx-metal/MTLPipelineState",
         [&] { pipeline = device->createPipelineState(PipelineStateInfo{}); },
         "KSMTLPipelineState: a graphics pipeline needs a shader and a render pass"},
        {"kestrel/renderer/gfx-metal/MTLRenderPass",
         [&] { static_cast<KSMTLRenderPass*>(pass.get())->setColorAttachment(5, nullptr, 0); },
         "KSMTLRenderPass: invalid color attachment slot 5."},
        {"kestrel/renderer/gfx-metal/MTLShader",
         [&] { shader->getAvailableBufferBindingIndex(ShaderStageFlagBit::COMPUTE, 0); },
         "getAvailableBufferBindingIndex: invalid shader stage 32"},
        {"kestrel/renderer/gfx-metal/MTLTexture", [&] { texture->resize(0, 0); },
         "KSMTLTexture: width or height should not be zero."},
        {"kestrel/renderer/gfx-metal/MTLUtils", [] { MTLUtils::mtlPixelFormat(Format::UNKNOWN); },
         "Invalid pixel format 0"},
        // The shader translation is part of the same unit.
        {"kestrel/renderer/gfx-metal/MTLUtils",
         [] { MTLUtils::spirvToMSL(nullptr, 0, ShaderStageFlagBit::VERTEX, nullptr, nullptr, 0); },
         "Compile to MSL failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Capture starts right before the failure, so output from creating the objects, or from
        // the case before, cannot supply the line that is looked for.
        CaptureStdout();
        c.fail();
        const std::string output = GetCapturedStdout();
        EXPECT_EQ(unitBefore(linesOf(output), c.message), c.unit) << output;
    }
}

// The folder compiles as combined units: a file after a named one in the same unit still logs
// under its own file name.
TEST_F(MetalUnitNamesTest, AnUnnamedUnitKeepsItsOwnFileName) {
    CaptureStdout();
    device->getQueryPoolResults(nullptr);
    const std::string output = GetCapturedStdout();
    const std::string unit =
        unitBefore(linesOf(output), "KSMTLDevice::getQueryPoolResults: no query pool");
    const std::string file = "kestrel/gfx/metal/MTLDevice.cpp";
    // Keeps the subtraction in the next check from wrapping when the text returned is shorter than
    // the file name.
    ASSERT_GE(unit.size(), file.size()) << output;
    // Just the tail is compared, so the folder that the build puts in front of the path does not
    // matter.
    EXPECT_EQ(unit.substr(unit.size() - file.size()), file) << output;
}

} // namespace
} // namespace ks::gfx::test
