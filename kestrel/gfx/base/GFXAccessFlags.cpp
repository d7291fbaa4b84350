/*
 * Turns a resource's declared usage, memory, access and shader visibility into the AccessFlagBit
 * set that barriers carry. Both public forms, one for buffers and one for textures, first refuse
 * contradictory declarations with INVALID_ACCESS_FLAGS. They then pack the rest into a 32-bit key,
 * and the rule table is scanned against it, each matching rule adding its flag. Nothing is stored
 * between calls, so the same arguments give the same flags on any thread.
 */
#include "kestrel/gfx/base/GFXDef.h"

#include <iterator>

namespace ks::gfx {

namespace {

// Bits of the access key that both getAccessFlags forms build from a declaration.
enum KeyBit : uint32_t {
    KEY_TRANSFER_SRC = 1U << 1,
    KEY_TRANSFER_DST = 1U << 2,
    KEY_SHADER_RESOURCE = 1U << 3, // uniform buffer / sampled texture
    KEY_STORAGE = 1U << 4,
    // This bit and the next two mean different things for buffers and textures, so rules that use
    // them also require KEY_BUFFER or KEY_TEXTURE to tell the meanings apart.
    KEY_INDEX_OR_COLOR = 1U << 5,    // index buffer / colour attachment
    KEY_VERTEX_OR_DEPTH = 1U << 6,   // vertex buffer / depth-stencil attachment
    KEY_INDIRECT_OR_INPUT = 1U << 7, // indirect buffer / input attachment
    KEY_SHADING_RATE = 1U << 8,
    // The stage bits mirror ShaderStageFlagBit moved up by nine: VERTEX is bit 0 and lands here,
    // FRAGMENT is bit 4 and lands on 13, COMPUTE is bit 5 and lands on 14. Bits 10 to 12 receive
    // the remaining stages, which no rule tests.
    KEY_VERTEX_STAGE = 1U << 9,
    KEY_FRAGMENT_STAGE = 1U << 13,
    KEY_COMPUTE_STAGE = 1U << 14,
    KEY_BUFFER = 1U << 15,
    KEY_TEXTURE = 1U << 16,
    KEY_DEVICE_MEMORY = 1U << 17,
    KEY_HOST_MEMORY = 1U << 18,
    KEY_READ = 1U << 19,
    KEY_WRITE = 1U << 20,
};
// Both shifts must match the positions of KEY_VERTEX_STAGE and KEY_READ; moving one without the
// other makes rules test the wrong bits.
constexpr uint32_t STAGE_SHIFT = 9;
constexpr uint32_t ACCESS_SHIFT = 19;

// A rule fires when the key holds all of the required bits and none of the excluded ones.
struct AccessRule {
    uint32_t required;
    uint32_t excluded;
    AccessFlagBit access;
};

// Matches are ORed together, so the order of the rows does not matter and one key may fire
// several. The exclusions separate overlapping cases: a sampled depth texture read in the fragment
// stage yields DEPTH_STENCIL_ATTACHMENT_READ and not FRAGMENT_SHADER_READ_TEXTURE.
constexpr AccessRule ACCESS_RULES[] = {
    {KEY_BUFFER | KEY_INDIRECT_OR_INPUT, 0, AccessFlagBit::INDIRECT_BUFFER},
    {KEY_BUFFER | KEY_INDEX_OR_COLOR, 0, AccessFlagBit::INDEX_BUFFER},
    {KEY_BUFFER | KEY_VERTEX_OR_DEPTH, 0, AccessFlagBit::VERTEX_BUFFER},
    {KEY_BUFFER | KEY_SHADER_RESOURCE | KEY_VERTEX_STAGE | KEY_READ, 0,
     AccessFlagBit::VERTEX_SHADER_READ_UNIFORM_BUFFER},
    {KEY_TEXTURE | KEY_SHADER_RESOURCE | KEY_VERTEX_STAGE | KEY_READ, 0,
     AccessFlagBit::VERTEX_SHADER_READ_TEXTURE},
    {KEY_STORAGE | KEY_VERTEX_STAGE | KEY_READ | KEY_WRITE, 0,
     AccessFlagBit::VERTEX_SHADER_READ_OTHER},
    {KEY_BUFFER | KEY_SHADER_RESOURCE | KEY_FRAGMENT_STAGE | KEY_READ, 0,
     AccessFlagBit::FRAGMENT_SHADER_READ_UNIFORM_BUFFER},
    {KEY_TEXTURE | KEY_SHADER_RESOURCE | KEY_FRAGMENT_STAGE | KEY_READ, KEY_VERTEX_OR_DEPTH,
     AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE},
    {KEY_TEXTURE | KEY_INDEX_OR_COLOR | KEY_INDIRECT_OR_INPUT | KEY_FRAGMENT_STAGE | KEY_READ, 0,
     AccessFlagBit::FRAGMENT_SHADER_READ_COLOR_INPUT_ATTACHMENT},
    {KEY_TEXTURE | KEY_VERTEX_OR_DEPTH | KEY_INDIRECT_OR_INPUT | KEY_FRAGMENT_STAGE | KEY_READ, 0,
     AccessFlagBit::FRAGMENT_SHADER_READ_DEPTH_STENCIL_INPUT_ATTACHMENT},
    {KEY_STORAGE | KEY_FRAGMENT_STAGE | KEY_READ | KEY_WRITE, KEY_SHADING_RATE,
     AccessFlagBit::FRAGMENT_SHADER_READ_OTHER},
    {KEY_TEXTURE | KEY_SHADER_RESOURCE | KEY_VERTEX_OR_DEPTH | KEY_READ, 0,
     AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_READ},
    {KEY_BUFFER | KEY_SHADER_RESOURCE | KEY_COMPUTE_STAGE | KEY_READ, 0,
     AccessFlagBit::COMPUTE_SHADER_READ_UNIFORM_BUFFER},
    {KEY_TEXTURE | KEY_SHADER_RESOURCE | KEY_COMPUTE_STAGE | KEY_READ, KEY_VERTEX_OR_DEPTH,
     AccessFlagBit::COMPUTE_SHADER_READ_TEXTURE},
    {KEY_STORAGE | KEY_COMPUTE_STAGE | KEY_READ | KEY_WRITE, KEY_SHADER_RESOURCE,
     AccessFlagBit::COMPUTE_SHADER_READ_OTHER},
    {KEY_TRANSFER_SRC | KEY_READ, 0, AccessFlagBit::TRANSFER_READ},
    {KEY_HOST_MEMORY | KEY_READ, 0, AccessFlagBit::HOST_READ},
    {KEY_SHADING_RATE | KEY_FRAGMENT_STAGE | KEY_READ, 0, AccessFlagBit::SHADING_RATE},
    {KEY_STORAGE | KEY_VERTEX_STAGE | KEY_WRITE, 0, AccessFlagBit::VERTEX_SHADER_WRITE},
    {KEY_STORAGE | KEY_FRAGMENT_STAGE | KEY_WRITE, 0, AccessFlagBit::FRAGMENT_SHADER_WRITE},
    {KEY_TEXTURE | KEY_INDEX_OR_COLOR | KEY_FRAGMENT_STAGE | KEY_WRITE, 0,
     AccessFlagBit::COLOR_ATTACHMENT_WRITE},
    {KEY_TEXTURE | KEY_VERTEX_OR_DEPTH | KEY_FRAGMENT_STAGE | KEY_DEVICE_MEMORY | KEY_WRITE, 0,
     AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE},
    {KEY_STORAGE | KEY_COMPUTE_STAGE | KEY_WRITE, 0, AccessFlagBit::COMPUTE_SHADER_WRITE},
    {KEY_TRANSFER_DST | KEY_WRITE, 0, AccessFlagBit::TRANSFER_WRITE},
    {KEY_HOST_MEMORY | KEY_WRITE, 0, AccessFlagBit::HOST_WRITE},
};
// Pins the row count, so adding or dropping a rule has to be confirmed here.
static_assert(std::size(ACCESS_RULES) == 25);

// A key that fires no rule gives NONE, which is distinct from INVALID_ACCESS_FLAGS.
AccessFlagBit applyRules(uint32_t key) {
    uint32_t result = 0;
    for (const AccessRule& rule : ACCESS_RULES) {
        // The comparison with the whole mask matters: testing for non-zero would let a single
        // shared bit, such as KEY_READ, fire a rule.
        if ((key & rule.required) == rule.required && (key & rule.excluded) == 0) {
            result |= toNumber(rule.access);
        }
    }
    return AccessFlagBit(result);
}

// Stage bits 0..5 land on key bits 9..14; access READ/WRITE on 19 and 20.
uint32_t stageAndAccessKey(MemoryAccessBit access, ShaderStageFlagBit visibility) {
    // Masking comes before the shift because flag values may carry unnamed bits: visibility bit 6
    // would otherwise land on bit 15 and pass for KEY_BUFFER.
    return ((toNumber(visibility) & toNumber(ShaderStageFlagBit::ALL)) << STAGE_SHIFT) |
           ((toNumber(access) & toNumber(MemoryAccessBit::READ_WRITE)) << ACCESS_SHIFT);
}

} // namespace

AccessFlagBit getAccessFlags(BufferUsageBit usage, MemoryUsageBit memUsage, MemoryAccessBit access,
                             ShaderStageFlagBit visibility) {
    using U = BufferUsageBit;
    // READ_WRITE contains both bits, so it makes both reads and writes true.
    const bool reads = hasFlag(access, MemoryAccessBit::READ_ONLY);
    const bool writes = hasFlag(access, MemoryAccessBit::WRITE_ONLY);
    // hasFlag with two bits asks for either, hasAllFlags for both. An index or vertex buffer
    // therefore needs VERTEX visibility, while declaring the two usages together is refused
    // outright.
    const bool invalid =
        hasAllFlags(usage, U::TRANSFER_SRC | U::TRANSFER_DST) ||
        (hasFlag(usage, U::TRANSFER_SRC) && writes) || (hasFlag(usage, U::TRANSFER_DST) && reads) ||
        (hasFlag(usage, U::UNIFORM) && writes) ||
        (hasFlag(usage, U::INDEX | U::VERTEX) &&
         !hasFlag(visibility, ShaderStageFlagBit::VERTEX)) ||
        hasAllFlags(usage, U::INDEX | U::VERTEX) || hasAllFlags(usage, U::UNIFORM | U::STORAGE) ||
        (hasFlag(usage, U::INDIRECT) && hasFlag(usage, U::INDEX | U::VERTEX));
    if (invalid) return INVALID_ACCESS_FLAGS;

    // Example: UNIFORM in HOST memory, READ_ONLY, visible to VERTEX and FRAGMENT sets bits 3, 9,
    // 13, 15, 18 and 19. Three rules fire, 0x8, 0x40 and 0x20000, giving 0x20048.
    uint32_t key = KEY_BUFFER | stageAndAccessKey(access, visibility);
    if (hasFlag(usage, U::TRANSFER_SRC)) key |= KEY_TRANSFER_SRC;
    if (hasFlag(usage, U::TRANSFER_DST)) key |= KEY_TRANSFER_DST;
    if (hasFlag(usage, U::UNIFORM)) key |= KEY_SHADER_RESOURCE;
    if (hasFlag(usage, U::STORAGE)) key |= KEY_STORAGE;
    if (hasFlag(usage, U::INDEX)) key |= KEY_INDEX_OR_COLOR;
    if (hasFlag(usage, U::VERTEX)) key |= KEY_VERTEX_OR_DEPTH;
    if (hasFlag(usage, U::INDIRECT)) key |= KEY_INDIRECT_OR_INPUT;
    if (hasFlag(memUsage, MemoryUsageBit::DEVICE)) key |= KEY_DEVICE_MEMORY;
    if (hasFlag(memUsage, MemoryUsageBit::HOST)) key |= KEY_HOST_MEMORY;
    return applyRules(key);
}

AccessFlagBit getAccessFlags(TextureUsageBit usage, MemoryAccessBit access,
                             ShaderStageFlagBit visibility) {
    using U = TextureUsageBit;
    const bool reads = hasFlag(access, MemoryAccessBit::READ_ONLY);
    const bool writes = hasFlag(access, MemoryAccessBit::WRITE_ONLY);
    const bool isInput = hasFlag(usage, U::INPUT_ATTACHMENT);
    // An input attachment must also be a colour or depth-stencil attachment and must be read.
    const bool invalid =
        hasAllFlags(usage, U::TRANSFER_SRC | U::TRANSFER_DST) ||
        (hasFlag(usage, U::TRANSFER_SRC) && writes) || (hasFlag(usage, U::TRANSFER_DST) && reads) ||
        hasAllFlags(usage, U::STORAGE | U::COLOR_ATTACHMENT) ||
        (isInput && !hasFlag(usage, U::COLOR_ATTACHMENT | U::DEPTH_STENCIL_ATTACHMENT)) ||
        (isInput && !reads);
    if (invalid) return INVALID_ACCESS_FLAGS;
    // Each refusal above needs some usage bit, so NONE gets here and means presentation, whatever
    // the access and visibility.
    if (usage == U::NONE) return AccessFlagBit::PRESENT;

    // Textures count as device memory, which the depth-stencil write rule requires; the host rules
    // cannot fire for them.
    uint32_t key = KEY_TEXTURE | KEY_DEVICE_MEMORY | stageAndAccessKey(access, visibility);
    if (hasFlag(usage, U::TRANSFER_SRC)) key |= KEY_TRANSFER_SRC;
    if (hasFlag(usage, U::TRANSFER_DST)) key |= KEY_TRANSFER_DST;
    if (hasFlag(usage, U::SAMPLED)) key |= KEY_SHADER_RESOURCE;
    if (hasFlag(usage, U::STORAGE)) key |= KEY_STORAGE;
    if (hasFlag(usage, U::COLOR_ATTACHMENT)) key |= KEY_INDEX_OR_COLOR;
    if (hasFlag(usage, U::DEPTH_STENCIL_ATTACHMENT)) key |= KEY_VERTEX_OR_DEPTH;
    // Example: COLOR_ATTACHMENT with INPUT_ATTACHMENT, READ_WRITE in the fragment stage, gives
    // 0x100 for the input read and 0x200000 for the colour write.
    if (hasFlag(usage, U::INPUT_ATTACHMENT)) key |= KEY_INDIRECT_OR_INPUT;
    if (hasFlag(usage, U::SHADING_RATE)) key |= KEY_SHADING_RATE;
    return applyRules(key);
}

} // namespace ks::gfx
