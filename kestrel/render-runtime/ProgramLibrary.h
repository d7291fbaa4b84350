#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/render-runtime/Macros.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ks {
class EffectAsset;
struct IProgramInfo;
struct ISamplerTextureInfo;
namespace gfx {
class DescriptorSetLayout;
class Device;
class PipelineLayout;
class PipelineState;
class Shader;
struct ShaderInfo;
} // namespace gfx
} // namespace ks

namespace ks::render {

class PipelineRuntime;

// One compiled variant of a program in the render graph's library.
class ProgramProxy : public RefCounted {
public:
    virtual const std::string& getName() const = 0;
    virtual gfx::Shader* getShader() const = 0;
};

// The layout names and ids a pass was declared with.
struct PassLayoutRequest {
    const std::string* pass{nullptr};    // null: not named
    const std::string* subpass{nullptr}; // null: not named
    const std::string* phase{nullptr};   // null: not named
    uint32_t passID{0xFFFFFFFFU};
    uint32_t subpassID{0xFFFFFFFFU};
    uint32_t phaseID{0xFFFFFFFFU}; // set: the ids are given, no name is looked up
};

// The ids a pass keeps; what a library does not resolve keeps its value.
struct PassLayoutIDs {
    uint32_t passID{0xFFFFFFFFU};
    uint32_t subpassID{0xFFFFFFFFU};
    uint32_t phaseID{0xFFFFFFFFU};
};

enum class PassLayoutResult : uint8_t { FOUND, NO_PASS, NO_SUBPASS, NO_PHASE };

// The uniform blocks a material fills, in layout order: the pass lays them out in one root block.
struct MaterialBlocks {
    struct Block {
        uint32_t binding{0};
        int32_t size{0}; // bytes
    };
    std::vector<Block> blocks;
    // The render graph's passes make the root block only when the last block has bytes; the
    // classic ones whenever the blocks span any (a last empty block after sized ones).
    bool rootNeedsLastBlock{false};
};

// The program library a pass, an effect and the render graph ask: the render graph's native
// library, or the classic one, whose programs have no phase (it takes any phase id). Which one
// serves is decided once, by getActiveProgramLibrary. Main thread only. The render graph's
// lookups of unknown phases or programs may throw; callers at the edge of the engine catch them.
// The render graph's operations keep this order: it is its library's slot order.
class ProgramLibrary {
public:
    virtual ~ProgramLibrary() = default;

    // Registers the effect's programs for the passes, subpasses and phases its passes name.
    virtual void addEffect(const EffectAsset* effectAsset) = 0;
    // Compiles ahead what the effect's combination sets list, if the library compiles ahead at
    // all: the render graph's compiles each variant on demand and does nothing here.
    virtual void precompileEffect(gfx::Device* device, EffectAsset* effectAsset) = 0;
    virtual std::string getKey(uint32_t phaseID, const std::string& programName,
                               const MacroRecord& defines) const = 0;
    virtual gfx::PipelineLayout* getPipelineLayout(gfx::Device* device, uint32_t phaseID,
                                                   const std::string& programName) = 0;
    virtual gfx::DescriptorSetLayout* getMaterialDescriptorSetLayout(
        gfx::Device* device, uint32_t phaseID, const std::string& programName) = 0;
    virtual gfx::DescriptorSetLayout* getLocalDescriptorSetLayout(
        gfx::Device* device, uint32_t phaseID, const std::string& programName) = 0;
    virtual const IProgramInfo& getProgramInfo(uint32_t phaseID,
                                               const std::string& programName) const = 0;
    virtual const gfx::ShaderInfo& getShaderInfo(uint32_t phaseID,
                                                 const std::string& programName) const = 0;
    // The variant for the macros (the pipeline's macros merged in); null when none compiles.
    virtual ProgramProxy* getProgramVariant(gfx::Device* device, uint32_t phaseID,
                                            const std::string& name, MacroRecord& defines,
                                            const std::string* key = nullptr) = 0;
    virtual gfx::PipelineState* getComputePipelineState(gfx::Device* device, uint32_t phaseID,
                                                        const std::string& name,
                                                        MacroRecord& defines,
                                                        const std::string* key = nullptr) = 0;
    virtual const std::vector<int32_t>& getBlockSizes(uint32_t phaseID,
                                                      const std::string& programName) const = 0;
    virtual const std::unordered_map<std::string, uint32_t>& getHandleMap(
        uint32_t phaseID, const std::string& programName) const = 0;
    virtual uint32_t getProgramID(uint32_t phaseID, const std::string& programName) = 0;
    virtual uint32_t getDescriptorNameID(const std::string& name) = 0;
    // Out of range (throws) for an id past the name list.
    virtual std::string_view getDescriptorName(uint32_t nameID) = 0;

    // What an effect and a pass ask of either library. Each has the render graph's answer,
    // built on the operations above, by default (defined with the native library); the classic
    // library gives its own.

    // Hands a loaded effect over: its programs and the default properties of its passes.
    virtual void registerEffect(EffectAsset* effect);
    // The pass's layout ids from its names (or the ids it was given).
    virtual PassLayoutResult locatePass(const PassLayoutRequest& request, PassLayoutIDs& ids) const;
    // The program's template; null when the library has none of that name.
    virtual const IProgramInfo* findProgramInfo(uint32_t phaseID, const std::string& programName);
    virtual MaterialBlocks getMaterialBlocks(uint32_t phaseID,
                                             const std::string& programName) const;
    // The sampler textures of the template's material set; null when it has none.
    virtual const std::vector<ISamplerTextureInfo>* getMaterialTextures(
        const IProgramInfo& program) const;
    // The shader for the macros (the pipeline's macros merged into them). False when the
    // library has no variant; a variant the device refused gives true and a null shader.
    virtual bool getShaderVariant(gfx::Device* device, PipelineRuntime* pipeline, uint32_t phaseID,
                                  const std::string& name, MacroRecord& defines,
                                  gfx::Shader*& shader);
    // A program key names its phase too when programs live per phase (the render graph's).
    virtual bool keysPerPhase() const { return true; }
};

// What a library without layouts does with a pass's layout: given ids name the pass, a named pass
// other than the default is pass 0; the rest keep their values.
inline PassLayoutResult locateWithoutLayouts(const PassLayoutRequest& request, PassLayoutIDs& ids) {
    if (request.phaseID != 0xFFFFFFFFU) {
        ids.passID = request.passID;
    } else if (request.pass && *request.pass != "default") {
        ids.passID = 0;
    }
    return PassLayoutResult::FOUND;
}

// The render graph's library while a rendering module has one, else the classic library; null
// before the engine made either.
ProgramLibrary* getActiveProgramLibrary();

} // namespace ks::render
