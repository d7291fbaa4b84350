/*
 * Builds the gfx side of a layout graph and hands out shader variants compiled against it. The
 * init call creates set layouts, descriptor sets and phase pipeline layouts, so it has to run
 * before the getters that return or fall back to them. Program descriptions live in phasePrograms
 * and binding layouts in layoutGraph, both reached by phase id and program name. Variants are
 * created on first request and cached per phase, and a compute pipeline state is cached on its
 * variant's proxy. The last functions answer passes and effects through the same lookups.
 */
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"

#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/foundation/Hash.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/core/ProgramLib.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace ks::render {

namespace {

// The unit its error lines name: where this file is.
constexpr const char* UNIT = "kestrel/renderer/render-graph/NativeProgramLibrary";
// All ones means "no id" for vertices, programs and descriptor names, and it also marks a program
// template that carries no hash.
constexpr uint32_t INVALID_ID = 0xFFFFFFFFU;

// One mixing step of MurmurHash3 (32-bit).
uint32_t mix(uint32_t acc, uint32_t value) {
    // acc is this function's own copy, updated by reference, so calls can be chained or nested
    // without touching the caller's value.
    hashCombine(acc, value);
    return acc;
}

// The bounds test comes first, so an id past the end, INVALID_ID included, gives false instead of
// indexing outside the vertex list.
bool isPhase(const LayoutGraph& g, uint32_t v) {
    return v < g.numVertices() && g.vertices[v].tag == LayoutGraph::Kinds::tagOf<LayoutPhase>();
}

// The gfx layout of a loaded set; null (with a log line) when init never made one.
gfx::DescriptorSetLayout* initializedLayout(const DescriptorSetTable& sets, UpdateRate rate,
                                            bool& present) {
    // Null has two meanings here, and present tells them apart: false for a rate the vertex has no
    // set for, true for a set whose layout is still missing.
    const auto it = sets.find(rate);
    present = it != sets.end();
    if (!present) return nullptr;
    if (!it->second.setLayout) KS_FAIL_AT(UNIT, __LINE__, "descriptor set layout not initialized");
    return it->second.setLayout.get();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

ProgramInfo::ProgramInfo(IProgramInfo programInfo, gfx::ShaderInfo shaderInfo,
                         ksstd::pmr::vector<gfx::Attribute> attributes,
                         std::vector<int32_t> blockSizes,
                         std::unordered_map<std::string, uint32_t> handleMap,
                         const allocator_type& alloc)
    : programInfo(std::move(programInfo)),
      shaderInfo(std::move(shaderInfo)),
      attributes(std::move(attributes), alloc),
      blockSizes(std::move(blockSizes)),
      handleMap(std::move(handleMap)) {}

KS_RECORD_DEFINE(ProgramInfo, KS_PROGRAM_INFO_FIELDS, COPY)

ProgramInfo::~ProgramInfo() = default;

NativeProgramProxy::NativeProgramProxy(IntrusivePtr<gfx::Shader> shader)
    : shader(std::move(shader)) {}

NativeProgramProxy::~NativeProgramProxy() {
    pipelineState = nullptr; // the state refers to the shader: it goes first
    shader = nullptr;
}

const std::string& NativeProgramProxy::getName() const {
    // The function returns a reference, so the empty name needs static storage; a temporary would
    // dangle as soon as the call returned.
    static const std::string none;
    return shader ? shader->getName() : none;
}

// ---------------------------------------------------------------------------------------------
// Construction and init

NativeProgramLibrary::NativeProgramLibrary(const allocator_type& alloc)
    : layoutGraph(alloc),
      phasePrograms(alloc),
      scratchPool(alloc.resource()),
      builtinLocalLayoutData(alloc) {}

NativeProgramLibrary::~NativeProgramLibrary() = default;

// The order of the steps matters: set layouts come before the pipeline layouts that point at them,
// and the built-in local data is filled before its bindings are derived. A null device is stored
// and then ends the call before anything is created.
void NativeProgramLibrary::init(gfx::Device* dev) {
    device = dev;
    KS_FAIL_IF(!dev, , "NativeProgramLibrary.init: no graphics device");
    // These two stand in wherever a set or a program has no layout of its own, so they are made
    // before anything that may need them.
    emptySetLayout = dev->createDescriptorSetLayout(gfx::DescriptorSetLayoutInfo{});
    emptyPipelineLayout = dev->createPipelineLayout(gfx::PipelineLayoutInfo{});

    // Below 38 vectors the subtraction would wrap into the largest capacity: no joint fits the
    // uniforms then, so skinning falls back to the joint texture.
    const uint32_t vectors = dev->getCapabilities().maxVertexUniformVectors;
    // With 256 vectors, (256 - 38) / 3 gives 72 joints; with 1024 the quotient is 328 and is cut
    // to 256. From 38 to 40 vectors the division already yields 0.
    const uint32_t capacity = vectors < 38 ? 0U : std::min((vectors - 38U) / 3U, 256U);
    // This is static state, not a member of the library, so the most recent init decides the value
    // for every user of it.
    pipeline::SkinningJointCapacity::jointUniformCapacity = capacity;
    pipeline::UBOSkinning::initLayout(capacity);

    LayoutGraph& g = layoutGraph;
    // This loop must finish for all vertices before the next one starts, because a phase takes a
    // set layout from its parent, which may have a higher index than the phase.
    for (uint32_t v = 0; v != g.numVertices(); ++v) {
        for (auto& [rate, set] : g.descriptorSets[v]) {
            if (set.setLayout) {
                KS_LOG_WARNING("descriptor set layout already initialized. It will be overwritten");
            }
            set.layoutInfo.bindings.clear(); // a second init lays the set out afresh
            fillDescriptorSetLayoutBindings(set.layout, set.layoutInfo);
            set.setLayout = dev->createDescriptorSetLayout(set.layoutInfo);
            // The descriptor set is allocated from the layout made just above, so replacing the
            // layout means replacing the set as well.
            set.descriptorSet = dev->createDescriptorSet(gfx::DescriptorSetInfo{set.setLayout});
        }
    }

    for (uint32_t v = 0; v != g.numVertices(); ++v) {
        if (!isPhase(g, v)) continue;
        // Looks up one slot of a phase's pipeline layout. A missing parent or a missing rate
        // yields the empty layout, so the slot is still filled and the ones after it keep their
        // positions.
        const auto layoutOf = [&](uint32_t vertex, UpdateRate rate) -> gfx::DescriptorSetLayout* {
            if (vertex == INVALID_ID) return emptySetLayout.get();
            const auto& sets = g.descriptorSets[vertex];
            const auto it = sets.find(rate);
            return it == sets.end() ? emptySetLayout.get() : it->second.setLayout.get();
        };
        // The loader refuses a phase without a stage parent; here it reads as an empty pass set.
        const auto& parents = g.vertices[v].second;
        const uint32_t parent = parents.empty() ? INVALID_ID : parents.front();
        gfx::PipelineLayoutInfo info;
        // Four entries are given for every phase: the pass set comes from the parent, the other
        // three from the phase itself. A phase that only has a PER_BATCH set and no parent gets
        // empty, empty, batch, empty.
        info.setLayouts = {layoutOf(parent, UpdateRate::PER_PASS),
                           layoutOf(v, UpdateRate::PER_PHASE), layoutOf(v, UpdateRate::PER_BATCH),
                           layoutOf(v, UpdateRate::PER_INSTANCE)};
        g.phase(v).pipelineLayout = dev->createPipelineLayout(info);
    }

    // Starting from a blank record keeps a second init from appending the ranges again and
    // reporting each name as a duplicate.
    builtinLocalLayoutData = SetLayoutRecord(get_allocator());
    buildBuiltinLocalLayoutData(g, builtinLocalLayoutData, &scratchPool);
    gfx::DescriptorSetLayoutInfo localInfo;
    fillDescriptorSetLayoutBindings(builtinLocalLayoutData, localInfo);
    builtinLocalSetLayout = dev->createDescriptorSetLayout(localInfo);

    std::string macros;
    buildDeviceMacroString(dev, macros);
    // Variants read this text for their source prefix, so it has to be complete before the first
    // one is built; cached variants keep the prefix they were compiled with.
    g.deviceMacros += macros;
}

// Translates the engine's fixed local set description into a layout record. Each named binding
// becomes one range, while every name sharing that binding is indexed separately. Names are also
// registered in g, so the graph changes along with data; scratch only backs the temporary name
// list.
void NativeProgramLibrary::buildBuiltinLocalLayoutData(LayoutGraph& g, SetLayoutRecord& data,
                                                       ksstd::pmr::memory_resource* scratch) {
    const pipeline::DescriptorSetLayoutInfos& local = pipeline::localLayoutInfos;
    // The pointers refer into the local description's maps, which are not modified during the
    // walk. A null block marks a sampler or an image, and this later decides whether the name
    // enters uniformBlockMap.
    struct Named {
        const std::string* name;
        uint32_t type;
        const gfx::UniformBlock* block;
    };
    // Declared outside the loop so that clearing it between bindings keeps the storage already
    // allocated.
    ksstd::pmr::vector<Named> names{PmrAllocator(scratch)};
    for (const gfx::DescriptorSetLayoutBinding& b : local.bindings) {
        names.clear();
        for (const auto& [name, block] : local.blocks) {
            // Blocks have no texture type to record, so they carry 0 in that field.
            if (block.binding == b.binding) names.push_back({&name, 0, &block});
        }
        for (const auto& [name, texture] : local.samplers) {
            if (texture.binding == b.binding) {
                names.push_back({&name, gfx::toNumber(texture.type), nullptr});
            }
        }
        for (const auto& [name, image] : local.storeImages) {
            if (image.binding == b.binding) {
                names.push_back({&name, gfx::toNumber(image.type), nullptr});
            }
        }
        if (names.empty()) continue; // a hole in the description names nothing

        // The first name found represents the range, and the search order makes that a block
        // before a sampler, and a sampler before a storage image. With two names at binding 3, the
        // range starts at 3 and lists one descriptor, yet bindingIndex gets two entries, both 3.
        const uint32_t firstId = findOrAddDescriptorName(g, *names.front().name);
        // The range takes the allocator of data, not the scratch one, because it stays in the
        // record after this function returns.
        DescriptorRange range(toDescriptorTypeOrder(b.descriptorType), gfx::toNumber(b.stageFlags),
                              b.count, data.ranges.get_allocator());
        range.firstBinding = b.binding;
        range.descriptorList.push_back({firstId, names.front().type, b.count});
        data.ranges.push_back(std::move(range));

        for (const Named& n : names) {
            const uint32_t id = findOrAddDescriptorName(g, *n.name);
            // A name may belong to one binding only. A repeat is reported, and emplace does not
            // overwrite, so the binding stored first stays in the index.
            if (data.bindingIndex.count(id) != 0) {
                KS_FAIL_AT(UNIT, __LINE__, "Duplicate descriptor name: %s", n.name->c_str());
            }
            data.bindingIndex.emplace(id, b.binding);
            if (n.block) data.uniformBlockMap.emplace(id, *n.block);
        }
    }
}

// Nothing is compiled ahead of time; getProgramVariant builds each variant when it is first asked
// for.
void NativeProgramLibrary::precompileEffect(gfx::Device* /*device*/, EffectAsset* /*effect*/) {}

// ---------------------------------------------------------------------------------------------
// Lookups

const ProgramInfo& NativeProgramLibrary::programAt(uint32_t phaseID,
                                                   const std::string& programName) const {
    // An unknown phase or program throws here, unlike getKey and getProgramVariant, which log and
    // return an empty result. The getters below return references into the entry found, so those
    // are valid only while that entry exists.
    const auto group = phasePrograms.find(phaseID);
    if (group == phasePrograms.end()) throwNotFound(kFlatMapNotFound);
    const auto program = group->second.programs.find(programName);
    if (program == group->second.programs.end()) throw std::invalid_argument("program not found");
    return program->second;
}

const IProgramInfo& NativeProgramLibrary::getProgramInfo(uint32_t phaseID,
                                                         const std::string& programName) const {
    return programAt(phaseID, programName).programInfo;
}

// The record is shared by all variants of the program: getProgramVariant rewrites its stages,
// attributes, name and hash in place, so these describe the variant built last. The block list is
// not touched there.
const gfx::ShaderInfo& NativeProgramLibrary::getShaderInfo(uint32_t phaseID,
                                                           const std::string& programName) const {
    return programAt(phaseID, programName).shaderInfo;
}

// Entries run parallel to the blocks of the program's shader info; getMaterialBlocks pairs the two
// by index.
const std::vector<int32_t>& NativeProgramLibrary::getBlockSizes(
    uint32_t phaseID, const std::string& programName) const {
    return programAt(phaseID, programName).blockSizes;
}

const std::unordered_map<std::string, uint32_t>& NativeProgramLibrary::getHandleMap(
    uint32_t phaseID, const std::string& programName) const {
    return programAt(phaseID, programName).handleMap;
}

// The key covers only the defines passed in. getProgramVariant first merges the pipeline's macros,
// so a key made here matches its own key for the same program only if those macros are already in
// defines.
std::string NativeProgramLibrary::getKey(uint32_t phaseID, const std::string& programName,
                                         const MacroRecord& defines) const {
    const auto group = phasePrograms.find(phaseID);
    if (group == phasePrograms.end()) {
        KS_FAIL_AT(UNIT, __LINE__, "phase not found");
        return {};
    }
    const auto program = group->second.programs.find(programName);
    if (program == group->second.programs.end()) {
        KS_FAIL_AT(UNIT, __LINE__, "program not found");
        return {};
    }
    return getVariantKey(program->second.programInfo, defines);
}

// The id is an index into the phase's programs list, which is how the layout functions below use
// the same map. It has meaning only within that phase.
uint32_t NativeProgramLibrary::getProgramID(uint32_t phaseID, const std::string& programName) {
    const LayoutPhase& phase = layoutGraph.phase(phaseID);
    const auto it =
        phase.programIndex.find(ksstd::pmr::string(programName.data(), programName.size()));
    if (it == phase.programIndex.end()) {
        KS_FAIL_AT(UNIT, __LINE__, "program not found");
        return INVALID_ID;
    }
    return it->second;
}

uint32_t NativeProgramLibrary::getDescriptorNameID(const std::string& name) {
    const auto it = layoutGraph.descriptorIds.find(ksstd::pmr::string(name.data(), name.size()));
    if (it == layoutGraph.descriptorIds.end()) {
        KS_FAIL_AT(UNIT, __LINE__, "descriptor name not found");
        return INVALID_ID;
    }
    return it->second;
}

std::string_view NativeProgramLibrary::getDescriptorName(uint32_t nameID) {
    // The access is range-checked, so INVALID_ID from a failed name lookup throws. The returned
    // view borrows the graph's string and must not outlive it.
    const auto& name = layoutGraph.descriptorNames.at(nameID);
    return {name.data(), name.size()};
}

// ---------------------------------------------------------------------------------------------
// Layouts

gfx::DescriptorSetLayout* NativeProgramLibrary::programSetLayout(gfx::Device* dev, uint32_t phaseID,
                                                                 const std::string& programName,
                                                                 UpdateRate rate) {
    // Finds a program's own set and creates its gfx layout on first use, keeping it in the record
    // for later calls. Null means an unknown program or no set at that rate, which callers use to
    // leave the set out or replace it.
    LayoutPhase& phase = layoutGraph.phase(phaseID);
    const auto index =
        phase.programIndex.find(ksstd::pmr::string(programName.data(), programName.size()));
    if (index == phase.programIndex.end()) return nullptr;
    ProgramLayout& program = phase.programs.at(index->second);
    const auto set = program.descriptorSets.find(rate);
    if (set == program.descriptorSets.end()) return nullptr;
    // Without a device an existing layout is still returned, but a missing one stays null and can
    // be created by a later call.
    if (!set->second.setLayout && dev) {
        set->second.setLayout = dev->createDescriptorSetLayout(set->second.layoutInfo);
    }
    return set->second.setLayout.get();
}

gfx::DescriptorSetLayout* NativeProgramLibrary::getMaterialDescriptorSetLayout(
    gfx::Device* dev, uint32_t phaseID, const std::string& programName) {
    // A program without a material set gets the shared empty layout, so after init the caller has
    // a layout to bind in either case.
    gfx::DescriptorSetLayout* layout =
        programSetLayout(dev, phaseID, programName, UpdateRate::PER_BATCH);
    return layout ? layout : emptySetLayout.get();
}

gfx::DescriptorSetLayout* NativeProgramLibrary::getLocalDescriptorSetLayout(
    gfx::Device* /*dev*/, uint32_t /*phaseID*/, const std::string& /*programName*/) {
    // One layout made by init serves every phase and program, which is why the arguments play no
    // part; before init it is null.
    return builtinLocalSetLayout.get();
}

gfx::PipelineLayout* NativeProgramLibrary::getPipelineLayout(gfx::Device* dev, uint32_t phaseID,
                                                             const std::string& programName) {
    LayoutPhase& phase = layoutGraph.phase(phaseID);
    const auto index =
        phase.programIndex.find(ksstd::pmr::string(programName.data(), programName.size()));
    // An unknown program is not an error here: it gets the shared empty layout, and nothing is
    // logged.
    if (index == phase.programIndex.end()) return emptyPipelineLayout.get();
    ProgramLayout& program = phase.programs.at(index->second);
    if (program.pipelineLayout) return program.pipelineLayout.get();

    const auto& parents = layoutGraph.vertices[phaseID].second;
    // The empty layout is returned without being stored on the program, so a later call that has a
    // device can still build the real one.
    if (parents.empty() || !dev) return emptyPipelineLayout.get();

    // The sets have three owners: the pass set belongs to the phase's first parent, the batch and
    // instance sets to the program, and the phase set to the phase vertex.
    gfx::PipelineLayoutInfo info;
    bool present = false;
    gfx::DescriptorSetLayout* passSet = initializedLayout(
        layoutGraph.descriptorSets.at(parents.front()), UpdateRate::PER_PASS, present);
    if (passSet) info.setLayouts.push_back(passSet);
    if (auto* batch = programSetLayout(dev, phaseID, programName, UpdateRate::PER_BATCH)) {
        info.setLayouts.push_back(batch);
    }
    if (auto* local = programSetLayout(dev, phaseID, programName, UpdateRate::PER_INSTANCE)) {
        info.setLayouts.push_back(local);
    }
    gfx::DescriptorSetLayout* phaseSet =
        initializedLayout(layoutGraph.descriptorSets[phaseID], UpdateRate::PER_PHASE, present);
    if (phaseSet) info.setLayouts.push_back(phaseSet);

    // The program's entry moved nowhere: the lookups above only read the phase's lists.
    program.pipelineLayout = dev->createPipelineLayout(info);
    return program.pipelineLayout.get();
}

// ---------------------------------------------------------------------------------------------
// Variants

ProgramProxy* NativeProgramLibrary::getProgramVariant(gfx::Device* dev, uint32_t phaseID,
                                                      const std::string& name, MacroRecord& defines,
                                                      const std::string* key) {
    // Before any lookup: the caller keeps the pipeline's macros even when nothing is found.
    if (pipeline) {
        // Assignment replaces an existing entry, so on a clash the pipeline's value wins over the
        // caller's, and the caller sees the change because defines is taken by reference.
        for (const auto& [macro, value] : pipeline->getMacros()) defines[macro] = value;
    }
    const auto group = phasePrograms.find(phaseID);
    if (group == phasePrograms.end()) {
        KS_FAIL_AT(UNIT, __LINE__, "phase not found");
        return nullptr;
    }
    const auto found = group->second.programs.find(name);
    if (found == group->second.programs.end()) {
        KS_FAIL_AT(UNIT, __LINE__, "program not found");
        return nullptr;
    }
    ProgramInfo& program = found->second;
    // The cache is shared by all programs of the phase, so a key must identify the program as well
    // as its macros; otherwise one program would receive another's shader.
    auto& variants = group->second.variants;

    std::string madeKey;
    // The key is made after the macro merge, so pipeline settings take part in it. A key passed in
    // is used as it is, without a check against defines. madeKey sits outside the branch because
    // key points at it until the end of the function.
    if (!key) {
        madeKey = getVariantKey(program.programInfo, defines);
        key = &madeKey;
    }
    // A cached variant is returned before the device check, so only building a new one needs a
    // device.
    if (const auto cached = variants.find(*key); cached != variants.end()) {
        return cached->second.get();
    }
    KS_FAIL_IF(!dev, nullptr, "NativeProgramLibrary: no device for a variant of program '%s'",
               name.c_str());

    const IProgramInfo& tmpl = program.programInfo;
    const std::vector<IMacroInfo> macros = prepareDefines(defines, tmpl.defines);
    const std::string prefix =
        ProgramLib::variantPrefix(std::string(layoutGraph.deviceMacros), tmpl, macros);
    const IShaderSource* source = tmpl.getSource(getDeviceShaderVersion(dev));
    KS_FAIL_IF(!source, nullptr, "NativeProgramLibrary: no source of program '%s' for the device",
               name.c_str());

    // This is the program's stored record, not a copy: the block list and other fixed parts carry
    // over, and each field that depends on the variant must be set again before createShader reads
    // it.
    gfx::ShaderInfo& shaderInfo = program.shaderInfo;
    if (source->compute) {
        // A compute program has exactly one stage, so whatever an earlier build left in the list
        // is dropped first.
        shaderInfo.stages.clear();
        shaderInfo.stages.push_back({gfx::ShaderStageFlagBit::COMPUTE, prefix + *source->compute});
    } else {
        // The sources are written by index, vertex at 0 and fragment at 1, so both entries must
        // exist. A list that already has two is kept, and only its sources change.
        if (shaderInfo.stages.size() < 2) {
            shaderInfo.stages = {{gfx::ShaderStageFlagBit::VERTEX, ""},
                                 {gfx::ShaderStageFlagBit::FRAGMENT, ""}};
        }
        shaderInfo.stages[0].source = prefix + source->vert;
        shaderInfo.stages[1].source = prefix + source->frag;
    }
    // Filtering starts from the program's full attribute list rather than from the previous
    // variant's result, so an attribute dropped for one set of macros returns when another set
    // needs it.
    shaderInfo.attributes = getActiveAttributes(
        tmpl, std::vector<gfx::Attribute>(program.attributes.begin(), program.attributes.end()),
        defines);
    shaderInfo.name = getShaderInstanceName(name, macros);
    // A template without a hash passes that mark on to its variants, instead of mixing it into a
    // value that would look like a real hash.
    if (tmpl.hash == INVALID_ID) {
        shaderInfo.hash = INVALID_ID;
    } else {
        uint32_t h = 0;
        for (const char c : prefix) {
            // Going through int8_t makes the result independent of whether char is signed on the
            // platform. The letter 'A' contributes 65, while byte 0xE9 is sign-extended to
            // 0xFFFFFFE9 everywhere.
            h = mix(h, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c))));
        }
        shaderInfo.hash = mix(tmpl.hash, h);
    }

    IntrusivePtr<gfx::Shader> shader(dev->createShader(shaderInfo));
    IntrusivePtr<ProgramProxy> proxy(new NativeProgramProxy(std::move(shader)));
    // The key is copied into the library's own memory because it may point at the local madeKey.
    // The map holds a reference to the proxy, which keeps the raw pointer returned below valid
    // after the local one is released.
    variants.emplace(ksstd::pmr::string(key->data(), key->size(), get_allocator()), proxy);
    return proxy.get();
}

gfx::PipelineState* NativeProgramLibrary::getComputePipelineState(gfx::Device* dev,
                                                                  uint32_t phaseID,
                                                                  const std::string& name,
                                                                  MacroRecord& defines,
                                                                  const std::string* key) {
    // The cast relies on getProgramVariant creating its proxies as NativeProgramProxy; another
    // proxy type in the cache would break it.
    auto* proxy =
        static_cast<NativeProgramProxy*>(getProgramVariant(dev, phaseID, name, defines, key));
    if (!proxy) return nullptr;
    // The state lives on the proxy, so there is one per variant, and a repeated request with the
    // same key creates nothing.
    if (proxy->pipelineState) return proxy->pipelineState.get();

    gfx::PipelineStateInfo info; // default states, one default blend target
    info.shader = proxy->shader.get();
    info.pipelineLayout = getPipelineLayout(dev, phaseID, name);
    info.primitive = gfx::PrimitiveMode::TRIANGLE_LIST;
    info.bindPoint = gfx::PipelineBindPoint::COMPUTE;
    info.subpass = 0;
    proxy->pipelineState = dev->createPipelineState(info);
    return proxy->pipelineState.get();
}

// ---------------------------------------------------------------------------------------------
// What a pass and an effect ask: the render graph's answers, from the operations above

void ProgramLibrary::registerEffect(EffectAsset* effect) {
    // The passes' shared properties first: registration reads them.
    addEffectDefaultProperties(effect);
    addEffect(effect);
}

// Resolves the ids either by name through the rendering module or, when the request already
// carries a phase id, by copying them. Whenever the ids were resolved they are written to the
// output, even if the result then reports one as missing.
PassLayoutResult ProgramLibrary::locatePass(const PassLayoutRequest& request,
                                            PassLayoutIDs& ids) const {
    if (request.phaseID == INVALID_ID) {
        // The module answers the layout path: it is what scripts initialised the graph with.
        const RenderingModule* module = getRenderingModule();
        if (!module) return PassLayoutResult::NO_PASS;
        static const std::string DEFAULT_NAME = "default";
        ids.passID = module->getPassID(request.pass ? *request.pass : DEFAULT_NAME);
        ids.subpassID =
            request.subpass ? module->getSubpassID(ids.passID, *request.subpass) : INVALID_ID;
        // The phase is searched under the subpass when one was found, otherwise directly under the
        // pass. A request that names only a pass therefore asks for the phase "default" with the
        // pass id as parent.
        ids.phaseID = module->getPhaseID(ids.subpassID != INVALID_ID ? ids.subpassID : ids.passID,
                                         request.phase ? *request.phase : DEFAULT_NAME);
    } else {
        ids.passID = request.passID;
        ids.subpassID = request.subpassID;
        ids.phaseID = request.phaseID;
    }
    // The outermost missing level is reported first. A missing subpass counts only if the request
    // named one, since INVALID_ID is the normal value for a pass without subpasses.
    if (ids.passID == INVALID_ID) return PassLayoutResult::NO_PASS;
    if (request.subpass && ids.subpassID == INVALID_ID) return PassLayoutResult::NO_SUBPASS;
    if (ids.phaseID == INVALID_ID) return PassLayoutResult::NO_PHASE;
    return PassLayoutResult::FOUND;
}

const IProgramInfo* ProgramLibrary::findProgramInfo(uint32_t phaseID,
                                                    const std::string& programName) {
    // This is the address of a reference, so a miss does not show up as null; in the native
    // library getProgramInfo throws for an unknown phase or program.
    return &getProgramInfo(phaseID, programName);
}

MaterialBlocks ProgramLibrary::getMaterialBlocks(uint32_t phaseID,
                                                 const std::string& programName) const {
    const gfx::ShaderInfo& shaderInfo = getShaderInfo(phaseID, programName);
    const std::vector<int32_t>& sizes = getBlockSizes(phaseID, programName);
    MaterialBlocks result;
    result.rootNeedsLastBlock = true;
    // The program's description lists every set's blocks: a pass fills the material set's.
    for (size_t i = 0; i < shaderInfo.blocks.size(); ++i) {
        // The index keeps counting over the blocks of all sets, because sizes is parallel to the
        // full list. If blocks 1 and 3 are the material's and sizes has two entries, block 1 gets
        // sizes[1] and block 3 gets 0.
        if (shaderInfo.blocks[i].set != pipeline::materialSet) continue;
        result.blocks.push_back({shaderInfo.blocks[i].binding, i < sizes.size() ? sizes[i] : 0});
    }
    return result;
}

const std::vector<ISamplerTextureInfo>* ProgramLibrary::getMaterialTextures(
    const IProgramInfo& program) const {
    // The material group's textures: the second descriptor entry.
    return program.descriptors.size() > 1 ? &program.descriptors[1].samplerTextures : nullptr;
}

bool ProgramLibrary::getShaderVariant(gfx::Device* device, PipelineRuntime* /*pipeline*/,
                                      uint32_t phaseID, const std::string& name,
                                      MacroRecord& defines, gfx::Shader*& shader) {
    // The library merges the macros of the pipeline it was set up with.
    ProgramProxy* proxy = getProgramVariant(device, phaseID, name, defines);
    // The shader is borrowed from the cached proxy. It is set to null on failure, so the caller
    // never keeps a stale pointer; the return value tells whether a variant was found or built.
    shader = proxy ? proxy->getShader() : nullptr;
    return proxy != nullptr;
}

ProgramLibrary* getActiveProgramLibrary() {
    // The render graph's library takes precedence, and ProgramLib serves when there is none. The
    // choice is made anew on every call, so the result can change once a graph library is set up
    // or removed.
    if (ProgramLibrary* graph = getProgramLibrary()) return graph;
    return ProgramLib::getInstance();
}

} // namespace ks::render
