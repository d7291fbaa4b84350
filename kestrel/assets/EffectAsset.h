#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/render-runtime/Macros.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ks {

class BaseEngine;

// ---------------------------------------------------------------------------------------------
// Effect records: plain values the editor's effect compiler produces and scripts hand over
// record by record. Each owns what it holds (copies are deep); an optional field starts absent.
// The field names are the script keys. The variants keep their alternatives in this order.

using IPreCompileInfoValueType =
    std::variant<std::monostate, std::vector<bool>, std::vector<int32_t>, std::vector<std::string>>;
// Macro name to its candidate values: one pre-compile combination set.
using IPreCompileInfo = std::unordered_map<std::string, IPreCompileInfoValueType>;

struct RasterizerStateInfo {
    std::optional<bool> isDiscard;
    std::optional<bool> isFrontFaceCCW;
    std::optional<bool> depthBiasEnabled;
    std::optional<bool> isDepthClip;
    std::optional<bool> isMultisample;
    std::optional<gfx::PolygonMode> polygonMode;
    std::optional<gfx::ShadeModel> shadeModel;
    std::optional<gfx::CullMode> cullMode;
    std::optional<float> depthBias;
    std::optional<float> depthBiasClamp;
    std::optional<float> depthBiasSlop;
    std::optional<float> lineWidth;

    // Every field becomes present with the state's value.
    void fromGFXRasterizerState(const gfx::RasterizerState& rs);
    // Writes the present fields; absent ones leave the state as it is.
    void assignToGFXRasterizerState(gfx::RasterizerState& rs) const;

    bool operator==(const RasterizerStateInfo&) const = default;
};

struct DepthStencilStateInfo {
    std::optional<bool> depthTest;
    std::optional<bool> depthWrite;
    std::optional<bool> stencilTestFront;
    std::optional<bool> stencilTestBack;
    std::optional<gfx::ComparisonFunc> depthFunc;
    std::optional<gfx::ComparisonFunc> stencilFuncFront;
    std::optional<uint32_t> stencilReadMaskFront;
    std::optional<uint32_t> stencilWriteMaskFront;
    std::optional<gfx::StencilOp> stencilFailOpFront;
    std::optional<gfx::StencilOp> stencilZFailOpFront;
    std::optional<gfx::StencilOp> stencilPassOpFront;
    std::optional<uint32_t> stencilRefFront;
    std::optional<gfx::ComparisonFunc> stencilFuncBack;
    std::optional<uint32_t> stencilReadMaskBack;
    std::optional<uint32_t> stencilWriteMaskBack;
    std::optional<gfx::StencilOp> stencilFailOpBack;
    std::optional<gfx::StencilOp> stencilZFailOpBack;
    std::optional<gfx::StencilOp> stencilPassOpBack;
    std::optional<uint32_t> stencilRefBack;

    void fromGFXDepthStencilState(const gfx::DepthStencilState& ds);
    void assignToGFXDepthStencilState(gfx::DepthStencilState& ds) const;

    bool operator==(const DepthStencilStateInfo&) const = default;
};

struct BlendTargetInfo {
    std::optional<bool> blend;
    std::optional<gfx::BlendFactor> blendSrc;
    std::optional<gfx::BlendFactor> blendDst;
    std::optional<gfx::BlendOp> blendEq;
    std::optional<gfx::BlendFactor> blendSrcAlpha;
    std::optional<gfx::BlendFactor> blendDstAlpha;
    std::optional<gfx::BlendOp> blendAlphaEq;
    std::optional<gfx::ColorMask> blendColorMask;

    void fromGFXBlendTarget(const gfx::BlendTarget& target);
    void assignToGFXBlendTarget(gfx::BlendTarget& target) const;

    bool operator==(const BlendTargetInfo&) const = default;
};

struct BlendStateInfo {
    std::optional<bool> isA2C;
    std::optional<bool> isIndepend;
    std::optional<gfx::Color> blendColor;
    std::optional<std::vector<BlendTargetInfo>> targets;

    void fromGFXBlendState(const gfx::BlendState& bs);
    // Present targets first resize the state's list (new entries default, surplus dropped),
    // then each receives its entry's present fields; absent targets keep the list as it is.
    void assignToGFXBlendState(gfx::BlendState& bs) const;

    bool operator==(const BlendStateInfo&) const = default;
};

struct IPassInfoFull;

struct IPassStates {
    std::optional<int32_t> priority;
    std::optional<gfx::PrimitiveMode> primitive;
    std::optional<int32_t> stage;
    std::optional<RasterizerStateInfo> rasterizerState;
    std::optional<DepthStencilStateInfo> depthStencilState;
    std::optional<BlendStateInfo> blendState;
    std::optional<gfx::DynamicStateFlagBit> dynamicStates;
    std::optional<std::string> phase;
    std::optional<std::string> pass;
    std::optional<std::string> subpass;

    IPassStates() = default;
    // Takes the state fields as they are, present or absent; `pass` is never carried (a pass
    // description's target pass is no state).
    explicit IPassStates(const IPassInfoFull& o);

    // Lays o's present state fields over this one; nested records are replaced whole, absent
    // fields leave this one's as they are, and `pass` is never taken.
    void overrides(const IPassInfoFull& o);

    bool operator==(const IPassStates&) const = default;
};

using IPropertyHandleInfo = std::tuple<std::string, uint32_t, gfx::Type>;
using IPropertyValue = std::variant<std::monostate, std::vector<float>, std::string>;
using IPropertyEditorValue =
    std::variant<std::monostate, std::string, bool, float, std::vector<float>>;
using IPropertyEditorInfo = std::unordered_map<std::string, IPropertyEditorValue>;

struct IPropertyInfo {
    int32_t type{0};
    std::optional<IPropertyHandleInfo> handleInfo;
    std::optional<uint32_t> samplerHash;
    std::optional<IPropertyValue> value;
    std::optional<bool> linear;
    IPropertyEditorInfo editor; // always present, possibly empty

    bool operator==(const IPropertyInfo&) const = default;
};

using PassPropertyMap = std::unordered_map<std::string, IPropertyInfo>;

// The ten pass-state fields first (the pass's own states), then the rest of the description.
struct IPassInfoFull : IPassStates {
    IPassInfoFull() = default;
    // Carries only the states, `pass` excepted; everything else keeps its default.
    explicit IPassInfoFull(const IPassStates& states) : IPassStates(states) { pass.reset(); }

    std::string program;
    std::optional<MacroRecord> embeddedMacros;
    std::optional<int32_t> propertyIndex;
    std::optional<std::string> switch_; // script key "switch"
    std::optional<PassPropertyMap> properties;
    int32_t passIndex{0};
    uint32_t passID{0xFFFFFFFF};
    uint32_t subpassID{0xFFFFFFFF};
    uint32_t phaseID{0xFFFFFFFF};
    MacroRecord defines;
    std::optional<IPassStates> stateOverrides;

    bool operator==(const IPassInfoFull&) const = default;
};

struct ITechniqueInfo {
    std::vector<IPassInfoFull> passes;
    std::optional<std::string> name;

    bool operator==(const ITechniqueInfo&) const = default;
};

struct IShaderSource {
    std::string vert;
    std::string frag;
    std::optional<std::string> compute;

    bool operator==(const IShaderSource&) const = default;
};

// The one of three sources that "glsl1", "glsl3" or "glsl4" names (case matters); null for any
// other text. Shader and program descriptions both pick their sources this way.
const IShaderSource* pickShaderSource(const std::string& version, const IShaderSource& glsl1,
                                      const IShaderSource& glsl3, const IShaderSource& glsl4);

struct IBuiltin {
    std::string name;
    std::vector<std::string> defines;

    bool operator==(const IBuiltin&) const = default;
};

struct IBuiltinInfo {
    std::vector<IBuiltin> buffers;
    std::vector<IBuiltin> blocks;
    std::vector<IBuiltin> samplerTextures;
    std::vector<IBuiltin> images;

    bool operator==(const IBuiltinInfo&) const = default;
};

struct IBuiltins {
    IBuiltinInfo globals;
    IBuiltinInfo locals;
    std::unordered_map<std::string, int32_t> statistics;

    bool operator==(const IBuiltins&) const = default;
};

using IDefineEditorInfo = std::unordered_map<std::string, std::variant<std::string, bool>>;

struct IDefineInfo {
    std::string name;
    std::string type; // "boolean", "number" or "string"
    std::optional<std::vector<int32_t>> range;
    std::optional<std::vector<std::string>> options;
    std::optional<std::string> defaultVal;
    std::optional<std::vector<std::string>> defines;
    std::optional<IDefineEditorInfo> editor;

    bool operator==(const IDefineInfo&) const = default;
};

struct IAttributeInfo {
    std::string name;
    gfx::Format format{gfx::Format::UNKNOWN};
    bool isNormalized{false};
    uint32_t stream{0};
    bool isInstanced{false};
    uint32_t location{0};
    std::vector<std::string> defines;

    bool operator==(const IAttributeInfo&) const = default;
};

struct IBlockInfo {
    uint32_t binding{0xFFFFFFFF}; // none until the layout places it
    std::string name;
    std::vector<gfx::Uniform> members;
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};
    std::vector<std::string> defines;

    bool operator==(const IBlockInfo&) const = default;
};

struct ISamplerTextureInfo {
    uint32_t binding{0xFFFFFFFF}; // none until the layout places it
    std::string name;
    gfx::Type type{gfx::Type::UNKNOWN};
    uint32_t count{0};
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};
    std::vector<std::string> defines;

    bool operator==(const ISamplerTextureInfo&) const = default;
};

struct ISamplerInfo {
    uint32_t set{0};
    uint32_t binding{0xFFFFFFFF}; // none until the layout places it
    std::string name;
    uint32_t count{0};
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};

    bool operator==(const ISamplerInfo&) const = default;
};

struct ITextureInfo {
    uint32_t set{0};
    uint32_t binding{0xFFFFFFFF}; // none until the layout places it
    std::string name;
    gfx::Type type{gfx::Type::UNKNOWN};
    uint32_t count{0};
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};

    bool operator==(const ITextureInfo&) const = default;
};

struct IBufferInfo {
    uint32_t binding{0xFFFFFFFF}; // none until the layout places it
    std::string name;
    gfx::MemoryAccessBit memoryAccess{gfx::MemoryAccessBit::NONE};
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};

    bool operator==(const IBufferInfo&) const = default;
};

struct IImageInfo {
    uint32_t binding{0xFFFFFFFF}; // none until the layout places it
    std::string name;
    gfx::Type type{gfx::Type::UNKNOWN};
    uint32_t count{0};
    gfx::MemoryAccessBit memoryAccess{gfx::MemoryAccessBit::NONE};
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};

    bool operator==(const IImageInfo&) const = default;
};

struct IInputAttachmentInfo {
    uint32_t set{0};
    uint32_t binding{0xFFFFFFFF}; // none until the layout places it
    std::string name;
    uint32_t count{0};
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};

    bool operator==(const IInputAttachmentInfo&) const = default;
};

struct IDescriptorInfo {
    uint32_t rate{0};
    std::vector<IBlockInfo> blocks;
    std::vector<ISamplerTextureInfo> samplerTextures;
    std::vector<ISamplerInfo> samplers;
    std::vector<ITextureInfo> textures;
    std::vector<IBufferInfo> buffers;
    std::vector<IImageInfo> images;
    std::vector<IInputAttachmentInfo> subpassInputs;

    bool operator==(const IDescriptorInfo&) const = default;
};

struct IShaderInfo {
    std::string name;
    uint32_t hash{0xFFFFFFFF}; // none until the effect compiler gives one
    IShaderSource glsl4;
    IShaderSource glsl3;
    IShaderSource glsl1;
    IBuiltins builtins;
    std::vector<IDefineInfo> defines;
    std::vector<IAttributeInfo> attributes;
    std::vector<IBlockInfo> blocks;
    std::vector<ISamplerTextureInfo> samplerTextures;
    std::vector<ISamplerInfo> samplers;
    std::vector<ITextureInfo> textures;
    std::vector<IBufferInfo> buffers;
    std::vector<IImageInfo> images;
    std::vector<IInputAttachmentInfo> subpassInputs;
    std::vector<IDescriptorInfo> descriptors;

    // The sources of "glsl1", "glsl3" or "glsl4" (case matters); null for any other text.
    const IShaderSource* getSource(const std::string& version) const;

    bool operator==(const IShaderInfo&) const = default;
};

// Expands one combination set into macro records, entries in the map's order: every earlier
// record is copied once per candidate of the next entry. An entry without candidates empties
// the list, and the entry after it starts a new one.
std::vector<MacroRecord> generateMacroCombinations(const IPreCompileInfo& combination);
// The first `limit` of those records, in the same order, never making more.
std::vector<MacroRecord> generateMacroCombinations(const IPreCompileInfo& combination,
                                                   size_t limit);
// How many records the set expands into, without making them (saturates at SIZE_MAX).
size_t countMacroCombinations(const IPreCompileInfo& combination);

// ---------------------------------------------------------------------------------------------

// The asset of an effect: its techniques, shader programs and the macro combinations compiled
// ahead of use. Loaded effects live in one process-wide registry keyed by their name at
// registration. Main thread only.
class EffectAsset final : public Asset {
public:
    using RegisteredEffectAssetMap = std::unordered_map<std::string, IntrusivePtr<EffectAsset>>;

    // The built-in effects of earlier engine versions: looking one of them up in vain warns.
    static constexpr const char* LEGACY_BUILTIN_EFFECT_NAMES[] = {
        "planar-shadow",  "skybox",          "deferred-lighting",
        "bloom",          "copy-pass",       "post-process",
        "profiler",       "splash-screen",   "standard",
        "unlit",          "sprite",          "particle",
        "particle-gpu",   "particle-trail",  "billboard",
        "terrain",        "graphics",        "clear-stencil",
        "spine",          "occlusion-query", "geometry-renderer",
        "debug-renderer",
    };

    EffectAsset() = default;
    ~EffectAsset() override;

    // Keeps the effect under its current name unless the name is taken (then it is not stored);
    // the layout flag turns false either way.
    static void registerAsset(EffectAsset* asset);
    // By key when that entry still bears the name, else the first effect of that uuid.
    static void remove(const std::string& name);
    // Only when the entry under the effect's current name holds this very effect.
    static void remove(EffectAsset* asset);
    // By key, then by uuid; null (warning 16101 for a legacy built-in name) when none matches.
    static EffectAsset* get(const std::string& name);
    static const RegisteredEffectAssetMap& getAll();
    static bool isLayoutValid();
    static void setLayoutValid();

    using Asset::initDefault;
    // Renames the effect "builtin-unlit" and copies the registered one's lists unless it is this.
    void initDefault(const std::optional<std::string>& uuid) override;
    bool destroy() override;
    bool validate() const override { return !techniques.empty() && !shaders.empty(); }
    // Hands the effect to the program library in use, registers it and pre-compiles now or once
    // the engine has started.
    void onLoaded() override;

    // Hands the declared combinations to the active program library with the root's device: the
    // classic one compiles them (nothing, with a log line, before the render root exists), the
    // render graph's compiles on demand instead.
    void precompile();

    bool hideInEditor{false};
    uint32_t engineStatusListenerId{0};
    std::vector<ITechniqueInfo> techniques;
    std::vector<IShaderInfo> shaders;
    std::vector<IPreCompileInfo> combinations;

private:
    void removeEngineStatusListener();

    // The engine whose status event holds engineStatusListenerId; it may go first.
    std::weak_ptr<BaseEngine> _statusEngine;
};

} // namespace ks
