/*
 * Registers the programs of an effect asset: each technique pass is resolved to a phase in the
 * layout graph, and its shader becomes a program entry under that phase. addEffect drives the work
 * and the helpers above it fill one gfx::ShaderInfo, set by set, with pass resources in set 0,
 * batch in 1, instance in 2 and phase in 3. The helpers share that description and a list of
 * uniform block sizes that grows in step with its blocks. Flattened indices, source patching and
 * handles come last, since they depend on the finished bindings.
 */
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/core/ProgramUtils.h"

#include <array>

namespace ks::render {

namespace {

// The unit its error lines name: where this file is.
constexpr const char* REGISTRATION_UNIT = "kestrel/renderer/render-graph/NativeEffectRegistration";
// One all-ones value serves three uses here: a path lookup that found no vertex, the missing
// parent of a top-level path, and the starting hash of a shader description.
constexpr uint32_t NO_EFFECT_ID = 0xFFFFFFFFU;

// The key is looked up as a view over the path's characters, so no second string is built. Callers
// must compare the result with NO_EFFECT_ID before indexing with it.
uint32_t vertexAt(const LayoutGraph& g, const ksstd::pmr::string& path) {
    return g.pathToVertex.find(std::string_view(path.data(), path.size()));
}

// Null means the vertex has no set of that rate, which callers treat as a set with no resources.
// The vertex id is not range-checked, so it must come from a successful lookup.
const DescriptorSetEntry* setOf(const LayoutGraph& g, uint32_t v, UpdateRate rate) {
    const auto& sets = g.descriptorSets[v];
    const auto it = sets.find(rate);
    return it == sets.end() ? nullptr : &it->second;
}

// The name of a descriptor id; ids come from the archive, so one past the list is refused.
const ksstd::pmr::string* nameOf(const ksstd::pmr::vector<ksstd::pmr::string>& names, uint32_t id) {
    // With 3 names, ids 0 to 2 give a pointer into the list; id 3 is logged and gives null, which
    // callers have to test.
    if (id < names.size()) return &names[id];
    KS_FAIL_AT(REGISTRATION_UNIT, __LINE__,
               "Descriptor id %u names no descriptor (%u names): descriptor skipped", id,
               static_cast<uint32_t>(names.size()));
    return nullptr;
}

// Adds a set's resources to the shader description, bindings counted from each block's first.
void appendSetDescriptors(const ksstd::pmr::vector<ksstd::pmr::string>& names,
                          const DescriptorSetEntry& set, uint32_t s, gfx::ShaderInfo& desc,
                          std::vector<int32_t>& sizes) {
    const SetLayoutRecord& layout = set.layout;
    for (const DescriptorRange& block : layout.ranges) {
        // Each range starts counting again at its own first binding, so one range's entries do not
        // shift those of the next.
        uint32_t b = block.firstBinding;
        switch (block.typeOrder) {
        case DescriptorTypeOrder::UNIFORM_BUFFER:
            for (const DescriptorEntry& d : block.descriptorList) {
                const auto ub = layout.uniformBlockMap.find(d.nameId);
                if (ub == layout.uniformBlockMap.end()) {
                    KS_FAIL_AT(REGISTRATION_UNIT, __LINE__,
                               "Failed to find uniform block in layout");
                    continue;
                }
                const auto* name = nameOf(names, d.nameId);
                if (!name) continue;
                // A size and a block are pushed as a pair, after both early exits, so sizes[i]
                // stays the byte size of desc.blocks[i]. An exit placed between the two pushes
                // would shift every later pair.
                sizes.push_back(static_cast<int32_t>(getUniformBlockSize(ub->second.members)));
                desc.blocks.push_back(
                    {s, b, std::string(name->data(), name->size()), ub->second.members, 1, 0});
                ++b;
            }
            // Each appended block advances b by one: a range with first binding 2 and 3 blocks
            // must end at 5. The check only logs; the blocks already appended stay.
            if (b != block.firstBinding + block.descriptorCount) {
                KS_FAIL_AT(REGISTRATION_UNIT, __LINE__, "Uniform buffer binding mismatch for set");
            }
            break;
        // Dynamic buffers add nothing to the description and are passed over without a log line.
        case DescriptorTypeOrder::DYNAMIC_UNIFORM_BUFFER:
        case DescriptorTypeOrder::DYNAMIC_STORAGE_BUFFER: break;
        case DescriptorTypeOrder::SAMPLER_TEXTURE:
        case DescriptorTypeOrder::SAMPLER:
        case DescriptorTypeOrder::TEXTURE:
        case DescriptorTypeOrder::STORAGE_BUFFER:
        case DescriptorTypeOrder::STORAGE_IMAGE:
        case DescriptorTypeOrder::INPUT_ATTACHMENT:
            for (const DescriptorEntry& d : block.descriptorList) {
                const auto* pmrName = nameOf(names, d.nameId);
                if (!pmrName) {
                    ++b; // the later descriptors keep their bindings
                    continue;
                }
                std::string name(pmrName->data(), pmrName->size());
                const auto type = static_cast<gfx::Type>(d.uniformType);
                // The array length goes into the entry but does not move the binding: an array of
                // 4 at binding 2 is followed by binding 3.
                const uint32_t count = d.arrayCount;
                // Storage buffers and images are all declared read-write, whatever the descriptor
                // entry says.
                constexpr auto access = gfx::MemoryAccessBit::READ_WRITE;
                // The outer switch let in six kinds that share the same counting, so this inner
                // one only picks the target list; its default can only be INPUT_ATTACHMENT.
                switch (block.typeOrder) {
                case DescriptorTypeOrder::SAMPLER_TEXTURE:
                    desc.samplerTextures.push_back({s, b, std::move(name), type, count, 0});
                    break;
                case DescriptorTypeOrder::SAMPLER:
                    desc.samplers.push_back({s, b, std::move(name), count, 0});
                    break;
                case DescriptorTypeOrder::TEXTURE:
                    desc.textures.push_back({s, b, std::move(name), type, count, 0});
                    break;
                case DescriptorTypeOrder::STORAGE_BUFFER:
                    desc.buffers.push_back({s, b, std::move(name), 1, access, 0});
                    break;
                case DescriptorTypeOrder::STORAGE_IMAGE:
                    desc.images.push_back({s, b, std::move(name), type, count, access, 0});
                    break;
                default: desc.subpassInputs.push_back({s, b, std::move(name), count, 0}); break;
                }
                ++b;
            }
            break;
        default: KS_FAIL_AT(REGISTRATION_UNIT, __LINE__, "Unknown descriptor type"); break;
        }
    }
}

// The binding entry of that number in the local set description; the last one wins.
const gfx::DescriptorSetLayoutBinding* localBinding(uint32_t number) {
    const gfx::DescriptorSetLayoutBinding* found = nullptr;
    // The loop runs to the end without a break, which is what makes the last match win. The
    // pointer refers into the engine's shared table and is null when no entry has the number.
    for (const auto& b : pipeline::localLayoutInfos.bindings) {
        if (b.binding == number) found = &b;
    }
    return found;
}

// The instance-rate resources of the shader that the engine's local set provides (set 2).
void appendLocalResources(const IDescriptorInfo& entry, gfx::ShaderInfo& desc,
                          std::vector<int32_t>& sizes) {
    // Bindings come from the engine's table by name, not from the effect, so every shader sees a
    // local resource at the same place. The two loops differ on a name the table lacks: a block is
    // passed over silently, a sampler is logged.
    const pipeline::DescriptorSetLayoutInfos& local = pipeline::localLayoutInfos;
    for (const IBlockInfo& block : entry.blocks) {
        const auto known = local.blocks.find(block.name);
        if (known == local.blocks.end()) continue;
        const uint32_t binding = known->second.binding;
        const auto* b = localBinding(binding);
        // The descriptor type is tested as bit flags. Blocks need a bit within 0xF and samplers
        // one within 0x1F0; the masks do not overlap, so an entry of the other sort is refused.
        if (!b || (gfx::toNumber(b->descriptorType) & 0xFU) == 0) {
            KS_FAIL_AT(REGISTRATION_UNIT, __LINE__, "builtin UBO not available !");
            continue;
        }
        sizes.push_back(static_cast<int32_t>(getUniformBlockSize(block.members)));
        desc.blocks.push_back({2, binding, block.name, block.members, 1, 0});
    }
    for (const ISamplerTextureInfo& texture : entry.samplerTextures) {
        const auto known = local.samplers.find(texture.name);
        // A null b covers both an unknown name and a binding without an entry. Past the check
        // below, known is therefore a real entry and can be dereferenced.
        const auto* b =
            known == local.samplers.end() ? nullptr : localBinding(known->second.binding);
        if (!b || (gfx::toNumber(b->descriptorType) & 0x1F0U) == 0) {
            KS_FAIL_AT(REGISTRATION_UNIT, __LINE__, "builtin sampler not available !");
            continue;
        }
        desc.samplerTextures.push_back(
            {2, known->second.binding, texture.name, texture.type, texture.count, 0});
    }
}

// Flattened indices run pass, phase, instance, batch: uniform buffers first, then the rest.
void assignFlattenedIndices(const DescriptorSetEntry* passSet, const DescriptorSetEntry* phaseSet,
                            const DescriptorSetEntry& batchSet, gfx::ShaderInfo& desc) {
    // Take uniform buffer counts of 2 for pass, 1 for phase, 3 for instance and 1 for batch. The
    // offsets by set index are then 0, 6, 3 and 2, so the batch block at binding 0 gets index 6
    // and the instance block at binding 1 gets index 4.
    std::array<uint32_t, 4> buffers{}; // by set index
    std::array<uint32_t, 4> others{};
    if (passSet) {
        buffers[0] = passSet->layout.uniformBufferCount;
        others[0] = passSet->layout.samplerTextureCount;
    }
    if (phaseSet) {
        buffers[3] = phaseSet->layout.uniformBufferCount;
        others[3] = phaseSet->layout.samplerTextureCount;
    }
    // The batch buffer count is needed only to rebase the batch set's other resources. Its count
    // of other resources is not gathered, because no set follows it.
    buffers[1] = batchSet.layout.uniformBufferCount;
    // Instance counts come from the engine's whole local table, not from what this shader uses, so
    // the batch offsets do not depend on which local resources the shader declares.
    for (const auto& b : pipeline::localLayoutInfos.bindings) {
        const auto type = b.descriptorType;
        if (type == gfx::DescriptorType::UNIFORM_BUFFER ||
            type == gfx::DescriptorType::DYNAMIC_UNIFORM_BUFFER) {
            buffers[2] += b.count;
        } else {
            others[2] += b.count;
        }
    }
    const std::array<uint32_t, 4> bufferOffset{0, buffers[0] + buffers[3] + buffers[2],
                                               buffers[0] + buffers[3], buffers[0]};
    const std::array<uint32_t, 4> otherOffset{0, others[0] + others[3] + others[2],
                                              others[0] + others[3], others[0]};
    const auto other = [&](auto& list) {
        for (auto& r : list) {
            // Uniform buffers hold a set's first bindings, so their count is taken off before the
            // offset is added. A batch texture at binding 3 in a set with 1 uniform buffer, with 5
            // other resources in the sets ahead, gets 3 - 1 + 5 = 7.
            if (r.set < 4) r.flattened = r.binding - buffers[r.set] + otherOffset[r.set];
        }
    };
    for (auto& block : desc.blocks) {
        if (block.set < 4) block.flattened = block.binding + bufferOffset[block.set];
    }
    other(desc.samplerTextures);
    other(desc.samplers);
    other(desc.textures);
    other(desc.buffers);
    other(desc.images);
}

} // namespace

// A pass that cannot be placed is logged and skipped while the rest of the effect goes on. The
// checks that refuse a pass all run before the graph or the library is changed, so a skipped pass
// leaves no partial entry. A null effect does nothing.
void NativeProgramLibrary::addEffect(const EffectAsset* effect) {
    if (!effect) return;
    LayoutGraph& g = layoutGraph;
    // Joins a child name to its parent's path with a slash; without a parent, "default" becomes
    // "/default". The names have to match the graph's own paths exactly, as the result is used as
    // a lookup key.
    const auto pathOf = [&](uint32_t v, std::string_view child) {
        ksstd::pmr::string path =
            v == NO_EFFECT_ID ? ksstd::pmr::string(g.get_allocator()) : g.getPath(v);
        path += '/';
        path.append(child.data(), child.size());
        return path;
    };
    // The caller passes its own __LINE__, so the log points to the check that failed and not to
    // this lambda.
    const auto skip = [](int line, const char* message) {
        KS_FAIL_AT(REGISTRATION_UNIT, line, "%s", message);
        KS_FAIL_AT(REGISTRATION_UNIT, line, "program not found");
    };

    for (const ITechniqueInfo& technique : effect->techniques) {
        for (const IPassInfoFull& pass : technique.passes) {
            // Where the program goes: stage, optional subpass, phase.
            const uint32_t stageV =
                vertexAt(g, pathOf(NO_EFFECT_ID, pass.pass.value_or("default")));
            if (stageV == NO_EFFECT_ID) {
                skip(__LINE__, "Invalid render pass");
                continue;
            }
            // The owner is the stage, or the subpass when the pass names one. The phase is looked
            // up below it, and the pass-rate set is read from it later.
            uint32_t ownerV = stageV;
            if (pass.subpass) {
                ownerV = vertexAt(g, pathOf(stageV, *pass.subpass));
                if (ownerV == NO_EFFECT_ID) {
                    skip(__LINE__, "Invalid render subpass");
                    continue;
                }
            }
            const uint32_t phaseV = vertexAt(g, pathOf(ownerV, pass.phase.value_or("default")));
            // A stage at the phase's path is no phase either: reading it as one would throw.
            if (phaseV == NO_EFFECT_ID ||
                g.vertices[phaseV].tag != LayoutGraph::Kinds::tagOf<LayoutPhase>()) {
                skip(__LINE__, "Invalid render phase");
                continue;
            }

            const IShaderInfo* shader = nullptr;
            for (const IShaderInfo& s : effect->shaders) {
                if (s.name == pass.program) {
                    shader = &s;
                    break;
                }
            }
            if (!shader) {
                KS_FAIL_AT(REGISTRATION_UNIT, __LINE__, "program not found");
                continue;
            }
            // The batch set is read from entry 1: a shader without it is refused untouched.
            if (shader->descriptors.size() < 2) {
                skip(__LINE__, "No descriptors in shaderInfo");
                continue;
            }

            ProgramGroup& group = phasePrograms.try_emplace(phaseV).first->second;
            // Programs are unique by name within a phase: a second pass using the same shader
            // there, or a repeated call with the same effect, keeps the first entry. The same
            // shader in another phase gets its own entry.
            if (group.programs.find(shader->name) != group.programs.end()) continue;

            IProgramInfo programInfo;
            // Later steps rewrite block bindings and GLSL text in this copy, while the effect's
            // own shader stays const and is still read for its descriptors.
            programInfo.copyFrom(*shader);
            programInfo.effectName = effect->getName();
            populateMacros(programInfo);

            // The program's own set layouts in the phase.
            LayoutPhase& phase = g.phase(phaseV);
            // The index is the size before the new element is added, so this has to precede
            // emplace_back: with 2 programs present the new one gets index 2.
            phase.programIndex.emplace(
                ksstd::pmr::string(shader->name.data(), shader->name.size(), g.get_allocator()),
                static_cast<uint32_t>(phase.programs.size()));
            phase.programs.emplace_back();
            // The reference is taken after the list has grown, since growth may move the elements.
            ProgramLayout& layout = phase.programs.back();
            DescriptorSetEntry& batchSet =
                layout.descriptorSets.try_emplace(UpdateRate::PER_BATCH).first->second;
            buildDescriptorSetLayoutDesc(g, UpdateRate::PER_BATCH, 1, shader->descriptors[1],
                                         batchSet.layout, &scratchPool);
            fillDescriptorSetLayoutBindings(batchSet.layout, batchSet.layoutInfo);
            DescriptorSetEntry& localSet =
                layout.descriptorSets.try_emplace(UpdateRate::PER_INSTANCE).first->second;
            buildBuiltinLocalLayoutData(g, localSet.layout, &scratchPool);
            fillDescriptorSetLayoutBindings(localSet.layout, localSet.layoutInfo);
            {
                // The description takes instance bindings from the engine's table, while the
                // program keeps the set just built, so the two must agree entry by entry and in
                // the same order. A difference is logged and the program is still registered.
                const auto& made = localSet.layoutInfo.bindings;
                const auto& expected = pipeline::localLayoutInfos.bindings;
                bool same = made.size() == expected.size();
                for (size_t i = 0; same && i != made.size(); ++i) {
                    same = made[i].binding == expected[i].binding &&
                           made[i].descriptorType == expected[i].descriptorType &&
                           made[i].count == expected[i].count &&
                           made[i].stageFlags == expected[i].stageFlags;
                }
                if (!same)
                    KS_FAIL_AT(REGISTRATION_UNIT, __LINE__,
                               "Mismatched local descriptor set layout");
            }

            // The shader description: pass set 0, phase set 3, batch set 1, instance set 2.
            gfx::ShaderInfo desc;
            desc.hash = NO_EFFECT_ID;
            std::vector<int32_t> sizes;
            const DescriptorSetEntry* passSet = setOf(g, ownerV, UpdateRate::PER_PASS);
            const DescriptorSetEntry* phaseSet = setOf(g, phaseV, UpdateRate::PER_PHASE);
            if (passSet) appendSetDescriptors(g.descriptorNames, *passSet, 0, desc, sizes);
            if (phaseSet) appendSetDescriptors(g.descriptorNames, *phaseSet, 3, desc, sizes);
            // The batch set was just built for this shader, so it is always present, unlike the
            // pass and phase sets. Append order does not affect the flattened indices, which
            // depend only on set and binding.
            appendSetDescriptors(g.descriptorNames, batchSet, 1, desc, sizes);
            appendLocalResources(shader->descriptors[0], desc, sizes);
            // Must follow all the appends, because it walks the finished lists and an entry added
            // later would keep its placeholder index.
            assignFlattenedIndices(passSet, phaseSet, batchSet, desc);
            desc.stages.push_back({gfx::ShaderStageFlagBit::VERTEX, ""});
            desc.stages.push_back({gfx::ShaderStageFlagBit::FRAGMENT, ""});

            // Only the glsl4 sources are patched, and only when the device reports that version.
            // The patch reads the bindings in desc, so those must be final by now.
            if (getDeviceShaderVersion(device) == "glsl4") {
                patchShaderBindings(desc, programInfo.glsl4.vert, &scratchPool);
                patchShaderBindings(desc, programInfo.glsl4.frag, &scratchPool);
                if (programInfo.glsl4.compute) {
                    patchShaderBindings(desc, *programInfo.glsl4.compute, &scratchPool);
                }
            }

            for (IBlockInfo& block : programInfo.blocks) {
                bool found = false;
                for (const gfx::UniformBlock& placed : desc.blocks) {
                    // Matching is limited to set 1, so a block of the same name in another set
                    // cannot supply the binding. A block with no match is logged and keeps the
                    // binding it was copied with.
                    if (placed.set == 1 && placed.name == block.name) {
                        block.binding = placed.binding;
                        found = true;
                        break;
                    }
                }
                if (!found)
                    KS_FAIL_AT(REGISTRATION_UNIT, __LINE__, "block not found in shaderInfo");
            }

            // Handles are derived from desc while it is complete and still here; the emplace below
            // moves it away.
            auto handles = genHandles(desc);
            ksstd::pmr::vector<gfx::Attribute> attributes(get_allocator());
            for (const IAttributeInfo& a : programInfo.attributes) {
                attributes.push_back({a.name, a.format, a.isNormalized, 0, a.isInstanced,
                                      a.location}); // the effect's stream is not carried over
            }
            // The key is copied from the effect's shader, so it does not depend on programInfo,
            // which is moved in the same call. After this neither programInfo nor desc may be
            // read.
            group.programs.emplace(
                ksstd::pmr::string(shader->name.data(), shader->name.size(), get_allocator()),
                ProgramInfo(std::move(programInfo), std::move(desc), std::move(attributes),
                            std::move(sizes), std::move(handles)));
        }
    }
}

} // namespace ks::render
