/*
 * Pins how getAccessFlags turns a resource's usage, memory access and shader visibility into one
 * access mask, with one form for textures and one that also takes the memory usage for buffers.
 * Each test walks a table whose rows hold the arguments, the expected mask and a label, so a new
 * rule needs only a new row. A row expects either real flags or INVALID_ACCESS_FLAGS for a refused
 * combination, and texture rows may also expect NONE. Rows share no state, so their order does not
 * matter.
 */
#include "kestrel/gfx/base/GFXDef.h"

#include <gtest/gtest.h>

namespace ks::gfx {
namespace {

using A = AccessFlagBit;
using M = MemoryAccessBit;
using S = ShaderStageFlagBit;
using T = TextureUsageBit;
using B = BufferUsageBit;

// Giving no access and being refused are different answers. A storage texture or colour attachment
// that is only read yields NONE, while an input attachment on its own, or a copy source that is
// written, yields INVALID_ACCESS_FLAGS. Usage NONE means PRESENT, even with READ_WRITE access and
// every stage visible.
TEST(GetAccessFlags, DerivesTextureAccess) {
    struct Case {
        TextureUsageBit usage;
        MemoryAccessBit access;
        ShaderStageFlagBit visibility;
        AccessFlagBit expected;
        const char* what;
    };
    // Visibility selects the flags stage by stage, so a texture sampled under VERTEX | COMPUTE
    // expects one read flag for each of the two. Adding SHADING_RATE to a read-write storage
    // texture keeps the write flag but drops the read one. The row with the raw mask 0x808000 pins
    // the numeric values of the flags as well as the rule.
    const Case cases[] = {
        {T::SAMPLED, M::READ_ONLY, S::FRAGMENT, A::FRAGMENT_SHADER_READ_TEXTURE, "sampled"},
        {T::SAMPLED | T::DEPTH_STENCIL_ATTACHMENT, M::READ_ONLY, S::FRAGMENT,
         A::DEPTH_STENCIL_ATTACHMENT_READ, "read-only depth"},
        {T::SAMPLED, M::READ_ONLY, S::VERTEX | S::COMPUTE,
         A::VERTEX_SHADER_READ_TEXTURE | A::COMPUTE_SHADER_READ_TEXTURE, "two stages"},
        {T::STORAGE, M::READ_WRITE, S::COMPUTE, AccessFlagBit(0x808000), "storage read-write"},
        {T::STORAGE, M::READ_ONLY, S::COMPUTE, A::NONE, "storage read only gives nothing"},
        {T::STORAGE, M::WRITE_ONLY, S::FRAGMENT, A::FRAGMENT_SHADER_WRITE, "storage written"},
        {T::STORAGE | T::SHADING_RATE, M::READ_WRITE, S::FRAGMENT,
         A::FRAGMENT_SHADER_WRITE | A::SHADING_RATE, "shading rate excludes storage read"},
        {T::COLOR_ATTACHMENT, M::WRITE_ONLY, S::FRAGMENT, A::COLOR_ATTACHMENT_WRITE, "colour"},
        {T::COLOR_ATTACHMENT, M::READ_ONLY, S::FRAGMENT, A::NONE, "colour read only"},
        {T::COLOR_ATTACHMENT | T::INPUT_ATTACHMENT, M::READ_WRITE, S::FRAGMENT,
         A::COLOR_ATTACHMENT_WRITE | A::FRAGMENT_SHADER_READ_COLOR_INPUT_ATTACHMENT,
         "colour input"},
        {T::DEPTH_STENCIL_ATTACHMENT | T::INPUT_ATTACHMENT, M::READ_ONLY, S::FRAGMENT,
         A::FRAGMENT_SHADER_READ_DEPTH_STENCIL_INPUT_ATTACHMENT, "depth input"},
        {T::DEPTH_STENCIL_ATTACHMENT, M::WRITE_ONLY, S::FRAGMENT, A::DEPTH_STENCIL_ATTACHMENT_WRITE,
         "depth written"},
        {T::TRANSFER_SRC, M::READ_ONLY, S::NONE, A::TRANSFER_READ, "copy source"},
        {T::TRANSFER_DST, M::WRITE_ONLY, S::NONE, A::TRANSFER_WRITE, "copy destination"},
        {T::NONE, M::NONE, S::NONE, A::PRESENT, "present"},
        {T::NONE, M::READ_WRITE, S::ALL, A::PRESENT, "present whatever else"},
        {T::INPUT_ATTACHMENT, M::READ_ONLY, S::FRAGMENT, INVALID_ACCESS_FLAGS, "input alone"},
        {T::COLOR_ATTACHMENT | T::INPUT_ATTACHMENT, M::WRITE_ONLY, S::FRAGMENT,
         INVALID_ACCESS_FLAGS, "input not read"},
        {T::TRANSFER_SRC | T::TRANSFER_DST, M::READ_ONLY, S::NONE, INVALID_ACCESS_FLAGS,
         "both copy ends"},
        {T::TRANSFER_SRC, M::WRITE_ONLY, S::NONE, INVALID_ACCESS_FLAGS, "source written"},
        {T::TRANSFER_DST, M::READ_ONLY, S::NONE, INVALID_ACCESS_FLAGS, "destination read"},
        {T::STORAGE | T::COLOR_ATTACHMENT, M::WRITE_ONLY, S::FRAGMENT, INVALID_ACCESS_FLAGS,
         "storage colour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides become plain numbers, so a failed row prints masks that can be compared bit
        // by bit; a refused combination shows as 4294967295, which is INVALID_ACCESS_FLAGS.
        EXPECT_EQ(toNumber(getAccessFlags(c.usage, c.access, c.visibility)), toNumber(c.expected));
    }
}

// HOST memory with no buffer usage still yields host flags, here both of them for READ_WRITE,
// although no shader stage is visible.
TEST(GetAccessFlags, DerivesBufferAccess) {
    using U = MemoryUsageBit;
    struct Case {
        BufferUsageBit usage;
        MemoryUsageBit memory;
        MemoryAccessBit access;
        ShaderStageFlagBit visibility;
        AccessFlagBit expected;
        const char* what;
    };
    // An index buffer needs VERTEX among its visible stages: FRAGMENT alone is refused, while an
    // indirect buffer is accepted with no stage at all. The rows that combine two usages are
    // refused even where each usage would be valid alone, as with INDEX | VERTEX.
    const Case cases[] = {
        {B::UNIFORM, U::DEVICE, M::READ_ONLY, S::VERTEX | S::FRAGMENT,
         A::VERTEX_SHADER_READ_UNIFORM_BUFFER | A::FRAGMENT_SHADER_READ_UNIFORM_BUFFER,
         "uniform read by two stages"},
        {B::UNIFORM, U::DEVICE, M::WRITE_ONLY, S::VERTEX, INVALID_ACCESS_FLAGS, "uniform written"},
        {B::NONE, U::HOST, M::READ_WRITE, S::NONE, A::HOST_READ | A::HOST_WRITE, "host buffer"},
        {B::INDEX, U::DEVICE, M::READ_ONLY, S::FRAGMENT, INVALID_ACCESS_FLAGS,
         "index for fragment only"},
        {B::INDEX, U::DEVICE, M::READ_ONLY, S::VERTEX, A::INDEX_BUFFER, "index"},
        {B::VERTEX, U::DEVICE, M::READ_ONLY, S::VERTEX, A::VERTEX_BUFFER, "vertex"},
        {B::INDIRECT, U::DEVICE, M::READ_ONLY, S::NONE, A::INDIRECT_BUFFER, "indirect"},
        {B::TRANSFER_SRC, U::DEVICE, M::READ_ONLY, S::NONE, A::TRANSFER_READ, "copy source"},
        {B::STORAGE, U::DEVICE, M::READ_WRITE, S::COMPUTE,
         A::COMPUTE_SHADER_READ_OTHER | A::COMPUTE_SHADER_WRITE, "storage read-write"},
        {B::STORAGE, U::DEVICE, M::READ_WRITE, S::VERTEX,
         A::VERTEX_SHADER_READ_OTHER | A::VERTEX_SHADER_WRITE, "vertex storage"},
        {B::INDEX | B::VERTEX, U::DEVICE, M::READ_ONLY, S::VERTEX, INVALID_ACCESS_FLAGS,
         "index and vertex"},
        {B::UNIFORM | B::STORAGE, U::DEVICE, M::READ_ONLY, S::VERTEX, INVALID_ACCESS_FLAGS,
         "uniform and storage"},
        {B::INDIRECT | B::VERTEX, U::DEVICE, M::READ_ONLY, S::VERTEX, INVALID_ACCESS_FLAGS,
         "indirect and vertex"},
        {B::TRANSFER_SRC | B::TRANSFER_DST, U::HOST, M::READ_ONLY, S::NONE, INVALID_ACCESS_FLAGS,
         "both copy ends"},
        {B::TRANSFER_DST, U::DEVICE, M::READ_ONLY, S::NONE, INVALID_ACCESS_FLAGS,
         "destination read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toNumber(getAccessFlags(c.usage, c.memory, c.access, c.visibility)),
                  toNumber(c.expected));
    }
}

} // namespace
} // namespace ks::gfx
