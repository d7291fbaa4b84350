/*
 * Registers effect programs by name and turns them into device layouts and shader variants on
 * demand. Adding an effect stores a template for each shader and, under the template's hash, a
 * layout record that programs with an equal hash share. Asking for a shader merges the pipeline's
 * macros into the caller's defines, looks up the resulting key in the shader cache, and on a miss
 * completes the layouts and compiles. The methods taking a phase id serve the general library
 * interface from the same tables and ignore that id.
 */
#include "kestrel/renderer/core/ProgramLib.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/core/PassUtils.h"
#include "kestrel/renderer/core/ProgramUtils.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace ks {

// Defaulting these here puts their code where the gfx layout headers are included. The declared
// move operations suppress implicit copies, so a record is moved into the table.
ITemplateInfo::ITemplateInfo() = default;
ITemplateInfo::~ITemplateInfo() = default;
ITemplateInfo::ITemplateInfo(ITemplateInfo&&) noexcept = default;
ITemplateInfo& ITemplateInfo::operator=(ITemplateInfo&&) noexcept = default;

ProgramLib* ProgramLib::instance = nullptr;

namespace {
// Every library alive, oldest first: the newest is the instance. A script may make its own
// library and drop it later; the one before it then serves again instead of none.
std::vector<ProgramLib*>& liveLibraries() {
    // A function static is built on first use, so it is ready even for a library created during
    // static initialisation.
    static std::vector<ProgramLib*> live;
    return live;
}
} // namespace

ProgramLib::ProgramLib() {
    _programTemplates.max_load_factor(1.0F);
    _shaderCache.max_load_factor(1.0F);
    _templateInfoTable.max_load_factor(1.0F);
    liveLibraries().push_back(this);
    instance = this;
}

ProgramLib::~ProgramLib() {
    auto& live = liveLibraries();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // Removal comes first, so back() cannot be the library being destroyed. With A, B and C alive,
    // dropping B leaves C as the instance; dropping C after that brings back A.
    if (instance == this) instance = live.empty() ? nullptr : live.back();
    _templateInfoTable.clear();
    _shaderCache.clear();
    _programTemplates.clear();
}

void ProgramLib::registerEffect(EffectAsset* effect) {
    if (!effect) return;
    // Programs are registered before the default properties are added.
    addEffect(effect);
    render::addEffectDefaultProperties(effect);
}

void ProgramLib::addEffect(const EffectAsset* effect) {
    if (!effect) return;
    for (const IShaderInfo& shader : effect->shaders) {
        // The name is set even when the program was already known, so a program listed by two
        // effects carries the name of the one added last.
        if (IProgramInfo* tmpl = define(shader)) tmpl->effectName = effect->getName();
    }
}

// Registers one shader and returns the library's own entry for it. An equal name and hash return
// the existing entry unchanged. A known name with a new hash overwrites the entry in place, so
// pointers from getTemplate then see the new program, while the layout record under the old hash
// stays in the table.
IProgramInfo* ProgramLib::define(const IShaderInfo& shader) {
    auto known = _programTemplates.find(shader.name);
    if (known != _programTemplates.end() && known->second.hash == shader.hash) {
        return &known->second;
    }
    IProgramInfo& tmpl = _programTemplates[shader.name];
    tmpl.copyFrom(shader);
    render::populateMacros(tmpl); // a malformed define is logged and never enters a key
    // Layout records are keyed by hash alone. A second program with a known hash therefore builds
    // none and uses the first one's, including its shader template.
    if (_templateInfoTable.count(tmpl.hash)) {
        reportCollision(tmpl);
        return &tmpl;
    }
    // Records who built the layouts; reportCollision compares later programs of this hash with
    // that owner.
    _hashOwners[tmpl.hash] = tmpl.name;

    ITemplateInfo info;
    // The block count is used as the first sampler binding: a program with 2 blocks gets 2.
    info.firstSamplerBinding = static_cast<int32_t>(tmpl.blocks.size());
    // Keeps this value until getGFXShader writes the template's hash, just before a shader is
    // created.
    info.shaderTemplate.hash = 0xFFFFFFFFU;
    constexpr uint32_t MATERIAL_SET = pipeline::materialSet;
    const auto binding = [](uint32_t number, gfx::DescriptorType type, uint32_t count,
                            gfx::ShaderStageFlagBit stages) {
        gfx::DescriptorSetLayoutBinding result;
        result.binding = number;
        result.descriptorType = type;
        result.count = count;
        result.stageFlags = stages;
        return result;
    };
    gfx::ShaderInfo& device = info.shaderTemplate;
    // The resource loops below feed two lists in step: materialBindings, from which the material
    // set layout is created, and the shader description given to the device. A field changed in
    // one usually has to change in the other.
    for (const IBlockInfo& block : tmpl.blocks) {
        int32_t size = 0;
        for (const gfx::Uniform& member : block.members) {
            // Sizes are summed without padding. With 16 bytes for a FLOAT4 and 64 for a MAT4,
            // three FLOAT4 and one MAT4 give 3 * 16 + 64 = 112.
            size += static_cast<int32_t>(gfx::getTypeSize(member.type) * member.count);
        }
        // Sizes are stored by position, not by binding: entry j belongs to tmpl.blocks[j], and
        // getMaterialBlocks relies on that.
        info.blockByteSizes.push_back(size);
        info.materialBindings.push_back(
            binding(block.binding, gfx::DescriptorType::UNIFORM_BUFFER, 1, block.stageFlags));
        device.blocks.push_back({MATERIAL_SET, block.binding, block.name, block.members, 1, 0});
    }
    for (const ISamplerTextureInfo& t : tmpl.samplerTextures) {
        info.materialBindings.push_back(
            binding(t.binding, gfx::DescriptorType::SAMPLER_TEXTURE, t.count, t.stageFlags));
        device.samplerTextures.push_back({MATERIAL_SET, t.binding, t.name, t.type, t.count, 0});
    }
    for (const ISamplerInfo& s : tmpl.samplers) {
        info.materialBindings.push_back(
            binding(s.binding, gfx::DescriptorType::SAMPLER, s.count, s.stageFlags));
        device.samplers.push_back({MATERIAL_SET, s.binding, s.name, s.count, 0});
    }
    for (const ITextureInfo& t : tmpl.textures) {
        info.materialBindings.push_back(
            binding(t.binding, gfx::DescriptorType::TEXTURE, t.count, t.stageFlags));
        device.textures.push_back({MATERIAL_SET, t.binding, t.name, t.type, t.count, 0});
    }
    for (const IBufferInfo& b : tmpl.buffers) {
        info.materialBindings.push_back(
            binding(b.binding, gfx::DescriptorType::STORAGE_BUFFER, 1, b.stageFlags));
        device.buffers.push_back({MATERIAL_SET, b.binding, b.name, 1, b.memoryAccess, 0});
    }
    for (const IImageInfo& i : tmpl.images) {
        info.materialBindings.push_back(
            binding(i.binding, gfx::DescriptorType::STORAGE_IMAGE, i.count, i.stageFlags));
        device.images.push_back(
            {MATERIAL_SET, i.binding, i.name, i.type, i.count, i.memoryAccess, 0});
    }
    for (const IInputAttachmentInfo& s : tmpl.subpassInputs) {
        info.materialBindings.push_back(
            binding(s.binding, gfx::DescriptorType::INPUT_ATTACHMENT, s.count, s.stageFlags));
        device.subpassInputs.push_back({MATERIAL_SET, s.binding, s.name, s.count, 0});
    }
    for (const IAttributeInfo& a : tmpl.attributes) {
        // All declared attributes are recorded here; getGFXShader later picks the ones active
        // under a variant's defines.
        info.attributeRecords.push_back(
            {a.name, a.format, a.isNormalized, 0, a.isInstanced, a.location});
    }
    // Local builtins go in front of the material resources now. The global ones are put in front
    // of these when the first shader is built, which gives the order globals, locals, material.
    prependBuiltinBindings(tmpl, info, pipeline::localLayoutInfos, "locals");
    // The stage order matters: getGFXShader writes the vertex source to index 0 and the fragment
    // source to index 1.
    device.stages = {{gfx::ShaderStageFlagBit::VERTEX, ""},
                     {gfx::ShaderStageFlagBit::FRAGMENT, ""}};
    info.uniformHandles = render::genHandles(tmpl);
    // The record enters the table last, once it is complete; info is moved from and must not be
    // used afterwards.
    _templateInfoTable.emplace(tmpl.hash, std::move(info));
    return &tmpl;
}

// Warns when two differently named programs share a hash but not their sources. It stays silent
// when a program meets its own earlier hash or when all three source versions are equal, since
// sharing the layouts then does no harm.
void ProgramLib::reportCollision(const IProgramInfo& tmpl) {
    const auto owner = _hashOwners.find(tmpl.hash);
    if (owner == _hashOwners.end() || owner->second == tmpl.name) return;
    const IProgramInfo* first = getTemplate(owner->second);
    if (first == nullptr ||
        (first->glsl4 == tmpl.glsl4 && first->glsl3 == tmpl.glsl3 && first->glsl1 == tmpl.glsl1)) {
        return;
    }
    // The hash is marked after the checks above, so a harmless pair does not use up the single
    // warning given per hash.
    if (!_reportedCollisions.insert(tmpl.hash).second) return;
    KS_LOG_WARNING(
        "ProgramLib: programs '%s' and '%s' have the hash %u but different sources; "
        "'%s' uses the layouts and shaders of '%s'",
        owner->second.c_str(), tmpl.name.c_str(), tmpl.hash, tmpl.name.c_str(),
        owner->second.c_str());
}

// Puts the builtin blocks and sampler textures that a program uses in front of those already in
// its shader template. Any type other than "globals" selects the locals. Nothing checks for
// entries added before, so it must run once per set for a layout record; getGFXShader ensures that
// for globals by testing programPipelineLayout.
void ProgramLib::prependBuiltinBindings(const IProgramInfo& tmpl, ITemplateInfo& tmplInfo,
                                        const pipeline::DescriptorSetLayoutInfos& source,
                                        const std::string& type) {
    const IBuiltinInfo& builtins = type == "globals" ? tmpl.builtins.globals : tmpl.builtins.locals;
    const auto findBinding = [&source](uint32_t number) {
        return std::find_if(
            source.bindings.begin(), source.bindings.end(),
            [number](const gfx::DescriptorSetLayoutBinding& b) { return b.binding == number; });
    };
    std::vector<gfx::UniformBlock> blocks;
    for (const IBuiltin& builtin : builtins.blocks) {
        const auto block = source.blocks.find(builtin.name);
        // A block needs both a description under its name and a binding with its number. Otherwise
        // it is left out with a warning, and the program is still registered.
        if (block == source.blocks.end() ||
            findBinding(block->second.binding) == source.bindings.end()) {
            KS_LOG_WARNING("builtin UBO '%s' not available !", builtin.name.c_str());
            continue;
        }
        blocks.push_back(block->second);
    }
    std::vector<gfx::UniformBlock>& targetBlocks = tmplInfo.shaderTemplate.blocks;
    // Inserting the collected range at once keeps the declared order; inserting one at a time at
    // the front would reverse it.
    targetBlocks.insert(targetBlocks.begin(), blocks.begin(), blocks.end());

    std::vector<gfx::UniformSamplerTexture> textures;
    for (const IBuiltin& builtin : builtins.samplerTextures) {
        const auto texture = source.samplers.find(builtin.name);
        bool found = texture != source.samplers.end();
        if (found) {
            const auto b = findBinding(texture->second.binding);
            // The name alone is not enough: the binding must exist and its descriptor type must
            // share a bit with the mask. The end test comes first because b may not be
            // dereferenced otherwise.
            found = b != source.bindings.end() && (gfx::toNumber(b->descriptorType) & 0x1F0U) != 0;
        }
        if (!found) {
            KS_LOG_WARNING("builtin samplerTexture '%s' not available !", builtin.name.c_str());
            continue;
        }
        textures.push_back(texture->second);
    }
    std::vector<gfx::UniformSamplerTexture>& targetTextures =
        tmplInfo.shaderTemplate.samplerTextures;
    targetTextures.insert(targetTextures.begin(), textures.begin(), textures.end());
}

IProgramInfo* ProgramLib::getTemplate(const std::string& name) {
    auto it = _programTemplates.find(name);
    return it == _programTemplates.end() ? nullptr : &it->second;
}

// Looks up name to hash, then hash to record, so programs with equal hashes get the same record
// and a change made through one is seen by the other.
ITemplateInfo* ProgramLib::getTemplateInfo(const std::string& name) {
    IProgramInfo* tmpl = getTemplate(name);
    if (!tmpl) return nullptr;
    auto it = _templateInfoTable.find(tmpl->hash);
    return it == _templateInfoTable.end() ? nullptr : &it->second;
}

// Creates the material and local layouts together on the first request and keeps them in the
// layout record. The pointer returned is owned by that record. The global slot stays null until
// getGFXShader fills it.
gfx::DescriptorSetLayout* ProgramLib::getDescriptorSetLayout(gfx::Device* device,
                                                             const std::string& name,
                                                             bool isLocal) {
    ITemplateInfo* info = getTemplateInfo(name);
    if (!info) {
        KS_LOG_WARNING("ProgramLib: program '%s' is not registered", name.c_str());
        return nullptr;
    }
    if (info->setLayoutList.empty()) {
        // A device is needed only for that first creation; later requests may pass null.
        if (!device) {
            KS_LOG_WARNING("ProgramLib: no device for the layouts of program '%s'", name.c_str());
            return nullptr;
        }
        // One slot for each of the global, material and local sets, indexed by set number, so
        // those numbers must stay below 3.
        info->setLayoutList.resize(3);
        info->setLayoutList[pipeline::materialSet] =
            device->createDescriptorSetLayout(gfx::DescriptorSetLayoutInfo{info->materialBindings});
        info->setLayoutList[pipeline::localSet] = device->createDescriptorSetLayout(
            gfx::DescriptorSetLayoutInfo{pipeline::localLayoutInfos.bindings});
    }
    return info->setLayoutList[isLocal ? pipeline::localSet : pipeline::materialSet].get();
}

bool ProgramLib::hasProgram(const std::string& name) const {
    return _programTemplates.count(name) != 0;
}

std::string ProgramLib::getKey(const std::string& name, const MacroRecord& defines) {
    IProgramInfo* tmpl = getTemplate(name);
    if (!tmpl) {
        KS_LOG_WARNING("ProgramLib: program '%s' is not registered", name.c_str());
        return std::string();
    }
    return render::getVariantKey(*tmpl, defines);
}

void ProgramLib::destroyShaderByDefines(const MacroRecord& defines) {
    // Without this return an empty record would match every cached shader, because all_of is true
    // for an empty range.
    if (defines.empty()) return;
    std::vector<std::string> searches;
    // Name and value are joined without a separator: USE_FOG set to true gives "USE_FOG1". This
    // must keep matching how the variant keys are spelled. An empty value searches for the name
    // alone.
    for (const auto& [name, value] : defines) searches.push_back(name + macroRecordAsString(value));
    std::vector<std::string> matches;
    for (const auto& entry : _shaderCache) {
        const std::string& key = entry.first;
        const bool all = std::all_of(
            searches.begin(), searches.end(),
            [&key](const std::string& s) { return s.empty() || key.find(s) != std::string::npos; });
        // A shader goes only when its key contains all the searched texts, so more defines narrow
        // the choice.
        if (all) matches.push_back(key);
    }
    // The keys are gathered first because erasing inside the loop over the cache would invalidate
    // its iterator.
    for (const std::string& key : matches) {
        KS_LOG_DEBUG("destroyed shader %s", key.c_str());
        auto it = _shaderCache.find(key);
        // getGFXShader hands out plain pointers to these shaders, so whoever holds a matching one
        // has to ask for it again.
        if (it->second) it->second->destroy();
        _shaderCache.erase(it);
    }
}

// Compiles at most bound variants of one shader and returns how many were requested, whether or
// not each yielded a shader. precompileEffect subtracts that number from its budget.
size_t ProgramLib::precompile(gfx::Device* device, const std::string& shaderName,
                              const IPreCompileInfo& combination, render::PipelineRuntime* pipeline,
                              size_t bound) {
    if (bound == 0) return 0;
    // The records past the bound are never made.
    std::vector<MacroRecord> variants = generateMacroCombinations(combination, bound);
    for (MacroRecord& defines : variants) getGFXShader(device, shaderName, defines, pipeline);
    return variants.size();
}

// Returns the shader for a set of defines, compiling it on the first request. The caller's defines
// are changed: the pipeline's macros are written into them. The cache keeps ownership of the
// shader. Null comes back when there is no pipeline, the program is unknown, or a compile is
// needed without a device.
gfx::Shader* ProgramLib::getGFXShader(gfx::Device* device, const std::string& name,
                                      MacroRecord& defines, render::PipelineRuntime* pipeline,
                                      std::string* key) {
    if (!pipeline) {
        KS_LOG_WARNING("ProgramLib: no pipeline for a shader of program '%s'", name.c_str());
        return nullptr;
    }
    IProgramInfo* tmpl = getTemplate(name);
    ITemplateInfo* info = getTemplateInfo(name);
    if (!tmpl || !info) {
        KS_LOG_WARNING("ProgramLib: program '%s' is not registered", name.c_str());
        return nullptr;
    }
    // Pipeline macros replace equal names in defines, and must do so before the key is computed or
    // variants for different pipeline settings would share one entry. A key passed in is used as
    // it is, so it must already account for them.
    for (const auto& [macro, value] : pipeline->getMacros()) defines[macro] = value;
    const std::string cacheKey = key ? *key : render::getVariantKey(*tmpl, defines);
    // The cache is consulted before the device is checked, so a cached shader can be had without
    // one.
    if (auto cached = _shaderCache.find(cacheKey); cached != _shaderCache.end()) {
        return cached->second.get();
    }
    if (!device) {
        KS_LOG_WARNING("ProgramLib: no device for a shader of program '%s'", name.c_str());
        return nullptr;
    }

    // Runs for the first shader built from this layout record; the pipeline layout then marks it
    // as done, so the global builtins are not prepended twice.
    if (!info->programPipelineLayout) {
        // Called for its side effect: it sizes setLayoutList, which the assignment to the global
        // slot below needs.
        getDescriptorSetLayout(device, name, false);
        prependBuiltinBindings(*tmpl, *info, pipeline::globalLayoutInfos, "globals");
        info->setLayoutList[pipeline::globalSet] = pipeline->getDescriptorSetLayout();
        gfx::PipelineLayoutInfo layoutInfo;
        // Layouts are passed in slot order, so a layout's position in the pipeline layout equals
        // its set number.
        for (const auto& layout : info->setLayoutList)
            layoutInfo.setLayouts.push_back(layout.get());
        info->programPipelineLayout = device->createPipelineLayout(layoutInfo);
    }

    const std::vector<IMacroInfo> macros = render::prepareDefines(defines, tmpl->defines);
    const std::string prefix = variantPrefix(pipeline->getConstantMacros(), *tmpl, macros);
    const IShaderSource* source = tmpl->getSource(getDeviceShaderVersion(device));
    // This is a reference to the shared template, not a copy. Blocks and bindings stay the same
    // between variants, while sources, attributes, name and hash are overwritten each time. A new
    // field that depends on the variant must be set here too, or it would carry over from the
    // variant built before.
    gfx::ShaderInfo& shaderInfo = info->shaderTemplate;
    shaderInfo.stages[0].source = prefix + (source ? source->vert : std::string());
    shaderInfo.stages[1].source = prefix + (source ? source->frag : std::string());
    shaderInfo.attributes = render::getActiveAttributes(*tmpl, info->attributeRecords, defines);
    shaderInfo.name = render::getShaderInstanceName(name, macros);
    shaderInfo.hash = tmpl->hash;
    IntrusivePtr<gfx::Shader> shader(device->createShader(shaderInfo));
    // The cache takes its own reference, which keeps the returned plain pointer valid after the
    // local one goes.
    _shaderCache[cacheKey] = shader;
    return shader.get();
}

// Builds the text placed before both stage sources: the pipeline's constant macros, the program's
// own, a line break, then one line per macro. A macro USE_FOG with value 1 adds "#define USE_FOG
// 1".
std::string ProgramLib::variantPrefix(const std::string& constantMacros, const IProgramInfo& tmpl,
                                      const std::vector<IMacroInfo>& macros) {
    std::string prefix = constantMacros + tmpl.constantMacros + "\n";
    for (const IMacroInfo& macro : macros) {
        prefix += "#define " + macro.name + " " + macro.value + "\n";
    }
    return prefix;
}

// ---------------------------------------------------------------------------------------------
// The program-library interface: names only, every phase id finds the program of that name

const IProgramInfo* ProgramLib::templateOf(const std::string& name) const {
    const auto it = _programTemplates.find(name);
    return it == _programTemplates.end() ? nullptr : &it->second;
}

const ITemplateInfo* ProgramLib::templateInfoOf(const std::string& name) const {
    const IProgramInfo* tmpl = templateOf(name);
    if (!tmpl) return nullptr;
    const auto it = _templateInfoTable.find(tmpl->hash);
    return it == _templateInfoTable.end() ? nullptr : &it->second;
}

// Compiles the variants an effect lists, up to one limit shared by its shaders. Shader i goes with
// combination list i, and entries without a partner are ignored.
void ProgramLib::precompileEffect(gfx::Device* device, EffectAsset* effectAsset) {
    if (!effectAsset) return;
    const std::vector<IShaderInfo>& shaders = effectAsset->shaders;
    const std::vector<IPreCompileInfo>& combinations = effectAsset->combinations;
    const size_t listedShaders = std::min(shaders.size(), combinations.size());
    // One bound for the whole effect: an effect of many shaders lists the variants of each.
    size_t listed = 0;
    for (size_t i = 0; i < listedShaders; ++i) {
        const size_t variants = countMacroCombinations(combinations[i]);
        // The sum stops at SIZE_MAX instead of wrapping, since a wrapped total could look small
        // and hide the warning below.
        listed = variants > SIZE_MAX - listed ? SIZE_MAX : listed + variants;
    }
    // Leaving here first means an effect with nothing to compile gives no warning about a missing
    // render root.
    if (listed == 0) return;
    const render::RenderSettings* settings = render::RenderSettings::current();
    // Scripts may load effects before they create the render root.
    if (!settings) {
        KS_LOG_WARNING("EffectAsset: no render root, effect '%s' not pre-compiled",
                       effectAsset->getName().c_str());
        return;
    }
    if (listed > _maxPrecompiledVariants) {
        KS_LOG_WARNING(
            "ProgramLib: effect '%s' lists %zu variants, more than the %zu "
            "precompiled; the rest compile on first use",
            effectAsset->getName().c_str(), listed, _maxPrecompiledVariants);
    }
    size_t left = _maxPrecompiledVariants;
    for (size_t i = 0; i < listedShaders && left > 0; ++i) {
        if (combinations[i].empty()) continue;
        // With a limit of 100 and shaders listing 60 and 70 variants, the first takes 60 and the
        // second is cut to 40. The bound passed is what is left, so the subtraction cannot go
        // below zero.
        left -= precompile(device, shaders[i].name, combinations[i], settings->getPipeline(), left);
    }
}

// Unlike the overload without a phase id, this one returns the empty key for an unknown program
// without logging.
std::string ProgramLib::getKey(uint32_t /*phaseID*/, const std::string& programName,
                               const MacroRecord& defines) const {
    const IProgramInfo* tmpl = templateOf(programName);
    return tmpl ? render::getVariantKey(*tmpl, defines) : std::string();
}

// Reports the layout but does not build it: the result is null until getGFXShader has compiled a
// first shader for this layout record.
gfx::PipelineLayout* ProgramLib::getPipelineLayout(gfx::Device* /*device*/, uint32_t /*phaseID*/,
                                                   const std::string& programName) {
    const ITemplateInfo* info = templateInfoOf(programName);
    return info ? info->programPipelineLayout.get() : nullptr;
}

gfx::DescriptorSetLayout* ProgramLib::getMaterialDescriptorSetLayout(
    gfx::Device* device, uint32_t /*phaseID*/, const std::string& programName) {
    return getDescriptorSetLayout(device, programName, false);
}

gfx::DescriptorSetLayout* ProgramLib::getLocalDescriptorSetLayout(gfx::Device* device,
                                                                  uint32_t /*phaseID*/,
                                                                  const std::string& programName) {
    return getDescriptorSetLayout(device, programName, true);
}

// Throws for an unknown name because a reference cannot be null; findProgramInfo returns null
// instead.
const IProgramInfo& ProgramLib::getProgramInfo(uint32_t /*phaseID*/,
                                               const std::string& programName) const {
    const IProgramInfo* tmpl = templateOf(programName);
    if (!tmpl) throw std::invalid_argument("program not found");
    return *tmpl;
}

// The description is the shared template that getGFXShader rewrites, so its sources, attributes
// and name are those of the variant compiled last, or empty before the first.
const gfx::ShaderInfo& ProgramLib::getShaderInfo(uint32_t /*phaseID*/,
                                                 const std::string& programName) const {
    const ITemplateInfo* info = templateInfoOf(programName);
    if (!info) throw std::invalid_argument("program not found");
    return info->shaderTemplate;
}

// Gives null for any program; getShaderVariant is the way to a shader in this library.
render::ProgramProxy* ProgramLib::getProgramVariant(gfx::Device* /*device*/, uint32_t /*phaseID*/,
                                                    const std::string& /*name*/,
                                                    MacroRecord& /*defines*/,
                                                    const std::string* /*key*/) {
    return nullptr;
}

gfx::PipelineState* ProgramLib::getComputePipelineState(gfx::Device* /*device*/,
                                                        uint32_t /*phaseID*/,
                                                        const std::string& /*name*/,
                                                        MacroRecord& /*defines*/,
                                                        const std::string* /*key*/) {
    return nullptr;
}

// Sizes are in block order, not indexed by binding. An unknown program gets a shared empty list,
// so the reference is valid either way.
const std::vector<int32_t>& ProgramLib::getBlockSizes(uint32_t /*phaseID*/,
                                                      const std::string& programName) const {
    static const std::vector<int32_t> none;
    const ITemplateInfo* info = templateInfoOf(programName);
    return info ? info->blockByteSizes : none;
}

const std::unordered_map<std::string, uint32_t>& ProgramLib::getHandleMap(
    uint32_t /*phaseID*/, const std::string& programName) const {
    static const std::unordered_map<std::string, uint32_t> none;
    const ITemplateInfo* info = templateInfoOf(programName);
    return info ? info->uniformHandles : none;
}

// The result is the same for all names, so it cannot identify a program.
uint32_t ProgramLib::getProgramID(uint32_t /*phaseID*/, const std::string& /*programName*/) {
    return 0xFFFFFFFFU;
}

uint32_t ProgramLib::getDescriptorNameID(const std::string& /*name*/) { return 0xFFFFFFFFU; }

// Throws for any id, as getDescriptorNameID gives out none that could be resolved.
std::string_view ProgramLib::getDescriptorName(uint32_t /*nameID*/) {
    throw std::out_of_range("vector");
}

render::PassLayoutResult ProgramLib::locatePass(const render::PassLayoutRequest& request,
                                                render::PassLayoutIDs& ids) const {
    return render::locateWithoutLayouts(request, ids);
}

const IProgramInfo* ProgramLib::findProgramInfo(uint32_t /*phaseID*/,
                                                const std::string& programName) {
    return getTemplate(programName);
}

render::MaterialBlocks ProgramLib::getMaterialBlocks(uint32_t /*phaseID*/,
                                                     const std::string& programName) const {
    render::MaterialBlocks result;
    const IProgramInfo* tmpl = templateOf(programName);
    const ITemplateInfo* info = templateInfoOf(programName);
    if (!tmpl || !info) return result;
    // A template lists only its material blocks.
    for (size_t j = 0; j < tmpl->blocks.size(); ++j) {
        // The layout record may come from another program with the same hash and fewer blocks,
        // hence the range check; a block without a size reports 0.
        const int32_t size = j < info->blockByteSizes.size() ? info->blockByteSizes[j] : 0;
        result.blocks.push_back({tmpl->blocks[j].binding, size});
    }
    return result;
}

// Points into the program passed in, so the list lives as long as that program does.
const std::vector<ISamplerTextureInfo>* ProgramLib::getMaterialTextures(
    const IProgramInfo& program) const {
    return &program.samplerTextures;
}

// On failure shader is set to null, not left as it was. The pipeline's macros are added to defines
// here as well.
bool ProgramLib::getShaderVariant(gfx::Device* device, render::PipelineRuntime* pipeline,
                                  uint32_t /*phaseID*/, const std::string& name,
                                  MacroRecord& defines, gfx::Shader*& shader) {
    shader = getGFXShader(device, name, defines, pipeline);
    return shader != nullptr;
}

} // namespace ks
