/*
 * Turns a shader's descriptor lists into the binding layout of one descriptor set, and holds the
 * small conversions and size rules around that work. buildDescriptorSetLayoutDesc groups
 * descriptors by type and stage, interns their names in the graph and numbers the bindings.
 * fillDescriptorSetLayoutBindings then expands the resulting ranges into the device's layout info,
 * so it needs a record that is already built. Names are stored once in the graph and referred to
 * by id everywhere else. The remaining functions are independent of the graph: they size uniform
 * blocks, write shader macros from device capabilities and map texture types to dimensions and
 * back.
 */
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/render-runtime/ShaderBindings.h"

#include <boost/container/pmr/map.hpp>

#include <cstdio>
#include <unordered_map>

namespace ks::render {

namespace {

// The unit name its error lines carry is fixed (tools match it), not the file's folder.
constexpr const char* UNIT = "kestrel/renderer/pipeline/custom/LayoutGraphUtils";

// Members of the forward-light block: one element per block instance.
const std::unordered_map<std::string, uint32_t>& knownArrays() {
    static const std::unordered_map<std::string, uint32_t> table{
        {"ks_lightPos", 1}, {"ks_lightColor", 1},          {"ks_lightSizeRangeAngle", 1},
        {"ks_lightDir", 1}, {"ks_lightBoundingSizeVS", 1},
    };
    return table;
}

} // namespace

// Expects exactly one type bit. Zero or a combination such as 0x3 matches no case, so it is
// reported and answered with INPUT_ATTACHMENT.
DescriptorTypeOrder toDescriptorTypeOrder(gfx::DescriptorType type) {
    switch (static_cast<uint32_t>(type)) {
    case 0x1: return DescriptorTypeOrder::UNIFORM_BUFFER;
    case 0x2: return DescriptorTypeOrder::DYNAMIC_UNIFORM_BUFFER;
    case 0x4: return DescriptorTypeOrder::STORAGE_BUFFER;
    case 0x8: return DescriptorTypeOrder::DYNAMIC_STORAGE_BUFFER;
    case 0x10: return DescriptorTypeOrder::SAMPLER_TEXTURE;
    case 0x20: return DescriptorTypeOrder::SAMPLER;
    case 0x40: return DescriptorTypeOrder::TEXTURE;
    case 0x80: return DescriptorTypeOrder::STORAGE_IMAGE;
    case 0x100: return DescriptorTypeOrder::INPUT_ATTACHMENT;
    default: break;
    }
    KS_FAIL_AT(UNIT, __LINE__, "DescriptorTypeOrder not found");
    return DescriptorTypeOrder::INPUT_ATTACHMENT;
}

gfx::DescriptorType toGfxDescriptorType(DescriptorTypeOrder order) {
    // Indexed by the order's numeric value, so the entries must follow the enum's sequence, which
    // is not ascending bit order: the storage buffer bits 0x4 and 0x8 come after 0x40. A new order
    // value needs an entry here, a larger bound below and a case in toDescriptorTypeOrder.
    static constexpr uint32_t kTypes[] = {0x1, 0x2, 0x10, 0x20, 0x40, 0x4, 0x8, 0x80, 0x100};
    const auto index = static_cast<uint32_t>(order);
    if (index >= 9) {
        KS_FAIL_AT(UNIT, __LINE__, "DescriptorType not found");
        return gfx::DescriptorType::INPUT_ATTACHMENT;
    }
    return static_cast<gfx::DescriptorType>(kTypes[index]);
}

uint32_t findOrAddDescriptorName(LayoutGraph& g, std::string_view name) {
    ksstd::pmr::string key(name.data(), name.size(), g.get_allocator());
    // One search serves both outcomes: it finds the existing entry or gives the insertion hint for
    // a new one.
    auto it = g.descriptorIds.lower_bound(key);
    if (it != g.descriptorIds.end() && it->first == key) return it->second;
    // The id is the name's index in descriptorNames, so it is read before the append, and the map
    // and the vector must grow together. With three names stored, a new one gets id 3.
    const auto id = static_cast<uint32_t>(g.descriptorNames.size());
    g.descriptorIds.emplace_hint(it, key, id);
    g.descriptorNames.emplace_back(std::move(key));
    return id;
}

void buildDescriptorSetLayoutDesc(LayoutGraph& g, UpdateRate frequency, uint32_t set,
                                  const IDescriptorInfo& descriptors, SetLayoutRecord& layout,
                                  ksstd::pmr::memory_resource* scratch) {
    // The working maps live in scratch memory; only what is put into the graph or the layout
    // outlasts the call.
    const PmrAllocator alloc(scratch);
    ksstd::pmr::map<DescriptorBlockKey, DescriptorRange> blocks(alloc);
    boost::container::pmr::map<uint32_t, gfx::UniformBlock> uniformBlocks(alloc);

    const auto add = [&](DescriptorTypeOrder order, gfx::ShaderStageFlagBit stages,
                         std::string_view name, uint32_t type, uint32_t count) {
        // Frequency and the parameter type are the same for every key in a call, so blocks sort by
        // descriptor type first and by stage flags second. Descriptors that agree in both share
        // one range.
        const DescriptorBlockKey key{static_cast<int32_t>(frequency), 4,
                                     static_cast<int32_t>(order), static_cast<int32_t>(stages)};
        auto it = blocks.find(key);
        if (it == blocks.end()) {
            it =
                blocks.emplace(key, DescriptorRange(order, static_cast<uint32_t>(stages), 0, alloc))
                    .first;
        }
        const auto id = findOrAddDescriptorName(g, name);
        it->second.descriptorList.push_back({id, type, count});
        return id;
    };

    // The order of these loops decides the ids of new names and the order inside a range. The
    // order of the ranges comes from the map's keys alone.
    for (const auto& block : descriptors.blocks) {
        const auto id =
            add(DescriptorTypeOrder::UNIFORM_BUFFER, block.stageFlags, block.name, 0, 1);
        gfx::UniformBlock ub;
        ub.set = set;
        // A placeholder: the real binding is known only when the ranges are walked below.
        ub.binding = 0xFFFFFFFFU;
        ub.name = block.name;
        ub.members = block.members;
        ub.count = 1;
        uniformBlocks.emplace(id, std::move(ub));
    }
    for (const auto& t : descriptors.samplerTextures) {
        add(DescriptorTypeOrder::SAMPLER_TEXTURE, t.stageFlags, t.name,
            static_cast<uint32_t>(t.type), t.count);
    }
    for (const auto& s : descriptors.samplers) {
        add(DescriptorTypeOrder::SAMPLER, s.stageFlags, s.name, 32, s.count);
    }
    for (const auto& t : descriptors.textures) {
        add(DescriptorTypeOrder::TEXTURE, t.stageFlags, t.name, static_cast<uint32_t>(t.type),
            t.count);
    }
    for (const auto& b : descriptors.buffers) {
        add(DescriptorTypeOrder::STORAGE_BUFFER, b.stageFlags, b.name, 0, 1);
    }
    for (const auto& i : descriptors.images) {
        add(DescriptorTypeOrder::STORAGE_IMAGE, i.stageFlags, i.name, static_cast<uint32_t>(i.type),
            i.count);
    }
    for (const auto& s : descriptors.subpassInputs) {
        add(DescriptorTypeOrder::INPUT_ATTACHMENT, s.stageFlags, s.name, 0, s.count);
    }

    // Ranges are packed without gaps. Two uniform blocks for the same stages take bindings 0 and
    // 1, a sampler texture array of 4 then starts at 2, and the next range starts at 6.
    uint32_t total = 0;
    for (auto& [key, block] : blocks) {
        block.firstBinding = total;
        for (const auto& d : block.descriptorList) {
            if (block.typeOrder == DescriptorTypeOrder::UNIFORM_BUFFER) {
                auto ub = uniformBlocks.find(d.nameId);
                if (ub == uniformBlocks.end()) {
                    KS_FAIL_AT(UNIT, __LINE__, "Uniform block not found");
                    continue;
                }
                ub->second.binding = block.descriptorCount;
                layout.uniformBlockMap.emplace(d.nameId, std::move(ub->second));
            }
            // A name may own one binding in the whole set, even across ranges of different types
            // or stages.
            if (layout.bindingIndex.count(d.nameId) != 0) {
                KS_FAIL_AT(UNIT, __LINE__, "Duplicated descriptor name: %s",
                           g.descriptorNames.at(d.nameId).c_str());
                continue;
            }
            layout.bindingIndex.emplace(d.nameId, block.firstBinding + block.descriptorCount);
            block.descriptorCount += d.arrayCount;
        }
        // Counts are added to what the record already holds while bindings start at 0, so the
        // layout should arrive empty.
        layout.descriptorCount += block.descriptorCount;
        // Relies on the two uniform buffer kinds having the lowest order values.
        if (static_cast<int32_t>(block.typeOrder) < 2) {
            layout.uniformBufferCount += block.descriptorCount;
        } else if (block.typeOrder == DescriptorTypeOrder::SAMPLER_TEXTURE) {
            layout.samplerTextureCount += block.descriptorCount;
        }
        // Stored only now, because firstBinding and descriptorCount are final at this point.
        layout.ranges.emplace_back(block);
        total += block.descriptorCount;
    }
}

void fillDescriptorSetLayoutBindings(const SetLayoutRecord& layout,
                                     gfx::DescriptorSetLayoutInfo& info) {
    for (const auto& block : layout.ranges) {
        // An array takes as many binding numbers as it has elements: a range starting at 2 with
        // counts 4 and 1 yields bindings 2 and 6. Entries are appended to info without clearing
        // it.
        uint32_t binding = block.firstBinding;
        for (const auto& d : block.descriptorList) {
            gfx::DescriptorSetLayoutBinding b;
            b.binding = binding;
            b.descriptorType = toGfxDescriptorType(block.typeOrder);
            b.count = d.arrayCount;
            b.stageFlags = static_cast<gfx::ShaderStageFlagBit>(block.stageFlags);
            info.bindings.emplace_back(std::move(b));
            binding += d.arrayCount;
        }
    }
}

uint32_t getUniformBlockSize(const std::vector<gfx::Uniform>& members) {
    // Summed in 64 bits so that an overflow of the 32-bit result can be seen: a 64-byte type with
    // count 0x4000000 gives 0x100000000, one past the limit. No padding between members is added,
    // and an empty list gives 0.
    uint64_t total = 0;
    for (const auto& m : members) {
        uint64_t count = m.count;
        // A zero count means the array length is not given by the member itself. It is looked up
        // by name, and a member that stays unresolved is reported and adds nothing to the size.
        if (count == 0) {
            auto it = knownArrays().find(m.name);
            if (it != knownArrays().end()) {
                count = it->second;
            } else if (m.name == "ks_joints") {
                // The joint array's length is taken from the first member of the skinning block,
                // so both sizes stay in step.
                const auto& skinning = pipeline::UBOSkinning::get().members;
                count = skinning.empty() ? 0 : skinning.front().count;
            } else {
                KS_FAIL_AT(UNIT, __LINE__, "Invalid uniform count: %s", m.name.c_str());
                continue;
            }
        }
        total += static_cast<uint64_t>(gfx::getTypeSize(m.type)) * count;
        // Counts come from files: a size that does not fit 32 bits is refused.
        if (total > 0xFFFFFFFFULL) {
            KS_FAIL_AT(UNIT, __LINE__, "Invalid uniform count: %s", m.name.c_str());
            return 0;
        }
    }
    return static_cast<uint32_t>(total);
}

void buildDeviceMacroString(const gfx::Device* device, std::string& out) {
    const auto features = static_cast<uint32_t>(device->getFormatFeatures(gfx::Format::RGBA32F));
    const auto& caps = device->getCapabilities();
    char text[512];
    // The leading newline puts the first directive on its own line when this follows other text.
    // Output is bounded by the buffer, and out is replaced, not extended.
    std::snprintf(text, sizeof(text),
                  "\n#define KS_DEVICE_SUPPORT_FLOAT_TEXTURE %d\n"
                  "#define KS_DEVICE_MAX_VERTEX_UNIFORM_VECTORS %d\n"
                  "#define KS_DEVICE_MAX_FRAGMENT_UNIFORM_VECTORS %d\n"
                  "#define KS_DEVICE_CAN_BENEFIT_FROM_INPUT_ATTACHMENT %d\n"
                  "#define KS_PLATFORM_ANDROID_AND_WEBGL 0\n"
                  "#define KS_ENABLE_WEBGL_HIGHP_STRUCT_VALUES 0\n"
                  "#define KS_JOINT_UNIFORM_CAPACITY %d\n        ",
                  (features & 0x3U) != 0 ? 1 : 0, static_cast<int>(caps.maxVertexUniformVectors),
                  static_cast<int>(caps.maxFragmentUniformVectors),
                  device->hasFeature(gfx::Feature::INPUT_ATTACHMENT_BENEFIT) ? 1 : 0,
                  static_cast<int>(pipeline::SkinningJointCapacity::jointUniformCapacity));
    out = text;
}

// The array size matters only for dimensions 1 and 2, and sizes 0 and 1 both count as no array. An
// unknown dimension is treated like a plain 2.
uint32_t getTextureType(uint32_t dimension, uint32_t arraySize) {
    switch (dimension) {
    case 3: return 2;
    case 2: return arraySize > 1 ? 5 : 1;
    case 1: return arraySize > 1 ? 4 : 0;
    default: return 1;
    }
}

// Goes back from getTextureType's result, dropping whether it was an array: dimension 2 with array
// size 6 becomes type 5, which returns 2 through the default.
uint32_t getResourceDimension(uint32_t textureType) {
    switch (textureType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 2;
    case 4: return 1;
    default: return 2;
    }
}

} // namespace ks::render
