#pragma once

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/render-runtime/ProgramLibrary.h"
#include "kestrel/renderer/core/ProgramUtils.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ks {

namespace gfx {
class DescriptorSetLayout;
class Device;
class PipelineLayout;
class Shader;
} // namespace gfx
namespace pipeline {
struct DescriptorSetLayoutInfos;
} // namespace pipeline
namespace render {
class PipelineRuntime;
} // namespace render

// What every template of one shader hash shares: the device description of its variants, the
// material set's bindings and block sizes, its layouts and uniform handles.
struct ITemplateInfo {
    std::vector<gfx::Attribute> attributeRecords;
    gfx::ShaderInfo shaderTemplate;
    std::vector<int32_t> blockByteSizes;
    // Empty until the first layout request; then 0 global, 1 material, 2 local.
    std::vector<IntrusivePtr<gfx::DescriptorSetLayout>> setLayoutList;
    IntrusivePtr<gfx::PipelineLayout> programPipelineLayout; // made by the first shader request
    std::unordered_map<std::string, uint32_t> uniformHandles;
    std::vector<gfx::DescriptorSetLayoutBinding> materialBindings;
    int32_t firstSamplerBinding{-1};

    ITemplateInfo();
    ~ITemplateInfo();
    ITemplateInfo(ITemplateInfo&&) noexcept;
    ITemplateInfo& operator=(ITemplateInfo&&) noexcept;
};

// The shader-program library of the classic render path: turns the shaders of loaded effects
// into program templates, lays out each template's material set once, and creates and caches
// one gfx shader per variant. Made by the engine's init, deleted by its teardown. Main thread
// only. Names and records come from scripts: unknown names give null (or an empty key) with a
// log line and change nothing. It serves the one program-library interface too: its programs
// have no phase, so every phase id finds the program of that name.
class ProgramLib final : public render::ProgramLibrary {
public:
    // The newest library alive; null before the engine made one and after the last went.
    static ProgramLib* getInstance() { return instance; }

    ProgramLib();
    ~ProgramLib() override;
    ProgramLib(const ProgramLib&) = delete;
    ProgramLib& operator=(const ProgramLib&) = delete;

    // Defines every shader of the effect and stamps the effect's name on its templates; then the
    // passes receive their shared properties.
    void registerEffect(EffectAsset* effect) override;
    // The template of the shader: kept when the name and hash are known, else (re)built.
    IProgramInfo* define(const IShaderInfo& shader);
    IProgramInfo* getTemplate(const std::string& name);
    ITemplateInfo* getTemplateInfo(const std::string& name);
    // The material (or local) set layout of the program, made on first request.
    gfx::DescriptorSetLayout* getDescriptorSetLayout(gfx::Device* device, const std::string& name,
                                                     bool isLocal = false);
    bool hasProgram(const std::string& name) const;
    std::string getKey(const std::string& name, const MacroRecord& defines);
    // Destroys every cached shader whose key holds each name+value text of the record.
    void destroyShaderByDefines(const MacroRecord& defines);
    // The shader of the program for those macros (the pipeline's macros win and stay in the
    // caller's record), created and cached on first use.
    gfx::Shader* getGFXShader(gfx::Device* device, const std::string& name, MacroRecord& defines,
                              render::PipelineRuntime* pipeline, std::string* key = nullptr);

    // Compiles the first `bound` variants one shader's combination set lists; the rest compile
    // on first use. Returns how many it asked for.
    size_t precompile(gfx::Device* device, const std::string& shaderName,
                      const IPreCompileInfo& combination, render::PipelineRuntime* pipeline,
                      size_t bound);
    // Per effect, over all its shaders. A set of 20 booleans lists a million variants: far past
    // what any game uses up front.
    static constexpr size_t DEFAULT_MAX_PRECOMPILED_VARIANTS = 1024;
    void setMaxPrecompiledVariants(size_t bound) { _maxPrecompiledVariants = bound; }
    size_t getMaxPrecompiledVariants() const { return _maxPrecompiledVariants; }

    // Inserts the builtin blocks and sampler-textures the template names (from the set
    // description) at the front of its device description.
    // Logs, once per hash, a program whose hash another program with other sources gave first.
    void reportCollision(const IProgramInfo& tmpl);
    static void prependBuiltinBindings(const IProgramInfo& tmpl, ITemplateInfo& tmplInfo,
                                       const pipeline::DescriptorSetLayoutInfos& source,
                                       const std::string& type);

    // The program-library interface over the operations above.
    void addEffect(const EffectAsset* effectAsset) override;
    // Compiles the variants the effect's combination sets list (precompile, shader by shader, up
    // to the effect's bound: past it the effect is named in a line) on the device, with the
    // render root's pipeline, whose macros the variants take; before the root exists an effect
    // with combinations is skipped with a log line.
    void precompileEffect(gfx::Device* device, EffectAsset* effectAsset) override;
    // Empty, without a line, for a program it does not have.
    std::string getKey(uint32_t phaseID, const std::string& programName,
                       const MacroRecord& defines) const override;
    // The layout the program's first shader made; null before.
    gfx::PipelineLayout* getPipelineLayout(gfx::Device* device, uint32_t phaseID,
                                           const std::string& programName) override;
    gfx::DescriptorSetLayout* getMaterialDescriptorSetLayout(
        gfx::Device* device, uint32_t phaseID, const std::string& programName) override;
    gfx::DescriptorSetLayout* getLocalDescriptorSetLayout(gfx::Device* device, uint32_t phaseID,
                                                          const std::string& programName) override;
    // These two throw "program not found" for a program it does not have.
    const IProgramInfo& getProgramInfo(uint32_t phaseID,
                                       const std::string& programName) const override;
    const gfx::ShaderInfo& getShaderInfo(uint32_t phaseID,
                                         const std::string& programName) const override;
    // Its variants are shaders without proxies (getShaderVariant): null, as for compute.
    render::ProgramProxy* getProgramVariant(gfx::Device* device, uint32_t phaseID,
                                            const std::string& name, MacroRecord& defines,
                                            const std::string* key = nullptr) override;
    gfx::PipelineState* getComputePipelineState(gfx::Device* device, uint32_t phaseID,
                                                const std::string& name, MacroRecord& defines,
                                                const std::string* key = nullptr) override;
    const std::vector<int32_t>& getBlockSizes(uint32_t phaseID,
                                              const std::string& programName) const override;
    const std::unordered_map<std::string, uint32_t>& getHandleMap(
        uint32_t phaseID, const std::string& programName) const override;
    // No layout graph: no program or descriptor ids, and no names.
    uint32_t getProgramID(uint32_t phaseID, const std::string& programName) override;
    uint32_t getDescriptorNameID(const std::string& name) override;
    std::string_view getDescriptorName(uint32_t nameID) override;
    render::PassLayoutResult locatePass(const render::PassLayoutRequest& request,
                                        render::PassLayoutIDs& ids) const override;
    const IProgramInfo* findProgramInfo(uint32_t phaseID, const std::string& programName) override;
    render::MaterialBlocks getMaterialBlocks(uint32_t phaseID,
                                             const std::string& programName) const override;
    const std::vector<ISamplerTextureInfo>* getMaterialTextures(
        const IProgramInfo& program) const override;
    bool getShaderVariant(gfx::Device* device, render::PipelineRuntime* pipeline, uint32_t phaseID,
                          const std::string& name, MacroRecord& defines,
                          gfx::Shader*& shader) override;
    bool keysPerPhase() const override { return false; }

    // The source prefix of a variant, the same in both libraries: the device's (or pipeline's)
    // constant macros, the program's, then one define per macro.
    static std::string variantPrefix(const std::string& constantMacros, const IProgramInfo& tmpl,
                                     const std::vector<IMacroInfo>& macros);

    // Cache inspection for tests and tools.
    size_t getCachedShaderCount() const { return _shaderCache.size(); }
    bool hasCachedShader(const std::string& key) const { return _shaderCache.count(key) != 0; }

private:
    static ProgramLib* instance;

    const IProgramInfo* templateOf(const std::string& name) const;
    const ITemplateInfo* templateInfoOf(const std::string& name) const;

    std::unordered_map<std::string, IProgramInfo> _programTemplates;
    std::unordered_map<std::string, IntrusivePtr<gfx::Shader>> _shaderCache;
    std::unordered_map<uint32_t, ITemplateInfo> _templateInfoTable;
    // The program that first gave each hash: programs of one hash share layouts and compiled
    // shaders, so another program's sources under it are a collision, logged once per hash.
    std::unordered_map<uint32_t, std::string> _hashOwners;
    std::unordered_set<uint32_t> _reportedCollisions;
    size_t _maxPrecompiledVariants{DEFAULT_MAX_PRECOMPILED_VARIANTS};
};

} // namespace ks
