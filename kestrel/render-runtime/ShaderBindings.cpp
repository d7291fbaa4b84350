/*
 * Builds the descriptions of the uniform blocks and samplers that native code and shaders share,
 * along with the binding counts and phase bits that go with them. Each description is a
 * function-local static made when its get() is first called, and descriptor(), layout() and
 * storageLayout() copy it into separate gfx structures. The skinning block is the exception in
 * that it stays writable, so its array length can follow a joint capacity given at run time.
 * resizeLocalSkinningLayout sets that length and then rewrites the local set's copies, which do
 * not follow the block by themselves.
 */
#include "kestrel/render-runtime/ShaderBindings.h"

#include "kestrel/gfx/base/GFXDevice.h"

namespace ks::pipeline {

namespace {

using gfx::DescriptorType;
using gfx::ShaderStageFlagBit;
using gfx::Type;

constexpr ShaderStageFlagBit VERTEX = ShaderStageFlagBit::VERTEX;
constexpr ShaderStageFlagBit FRAGMENT = ShaderStageFlagBit::FRAGMENT;
constexpr ShaderStageFlagBit COMPUTE = ShaderStageFlagBit::COMPUTE;
constexpr ShaderStageFlagBit ALL = ShaderStageFlagBit::ALL;
const ShaderStageFlagBit VERTEX_FRAGMENT_COMPUTE = VERTEX | FRAGMENT | COMPUTE;

// Gives every name the same type and array length. The order of the names is kept and becomes the
// member order of the block, so reordering a list moves the data that shaders read.
std::vector<gfx::Uniform> uniforms(Type type, std::initializer_list<const char*> names,
                                   uint32_t count) {
    std::vector<gfx::Uniform> result;
    for (const char* name : names) result.push_back({name, type, count});
    return result;
}

std::vector<gfx::Uniform> vec4s(std::initializer_list<const char*> names, uint32_t count = 1) {
    return uniforms(Type::FLOAT4, names, count);
}

std::vector<gfx::Uniform> mat4s(std::initializer_list<const char*> names, uint32_t count = 1) {
    return uniforms(Type::MAT4, names, count);
}

// Blocks and samplers alike take one descriptor at their binding.
gfx::DescriptorSetLayoutBinding layoutBinding(uint32_t binding, DescriptorType descriptorType,
                                              ShaderStageFlagBit stageFlags) {
    gfx::DescriptorSetLayoutBinding result;
    result.binding = binding;
    result.descriptorType = descriptorType;
    result.count = 1;
    result.stageFlags = stageFlags;
    return result;
}

// Joins member lists that differ in type or array length, with the members of b placed after those
// of a. The first list is taken by value, so the caller's own vector is left unchanged and a
// temporary can be moved in.
std::vector<gfx::Uniform> concat(std::vector<gfx::Uniform> a, const std::vector<gfx::Uniform>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fills in SAMPLER_TEXTURE as the descriptor type. An entry of another kind, such as the storage
// image below, has to spell out all its fields instead.
BuiltinSampler sampler(uint32_t set, uint32_t binding, const char* name, ShaderStageFlagBit stages,
                       Type type) {
    return {set, binding, name, DescriptorType::SAMPLER_TEXTURE, stages, type};
}

// Capacity-dependent: written by initLayout.
BuiltinBlock& skinningBlock() {
    // Not const, unlike the blocks made by KS_BUILTIN: initLayout changes the member's count in
    // place, and a reference already obtained from UBOSkinning::get() sees the new value. Binding
    // 3 is also the binding of "KSSkinningTexture".
    static BuiltinBlock block{
        localSet, 3, "KSSkinning", DescriptorType::UNIFORM_BUFFER, VERTEX, vec4s({"ks_joints"}, 0)};
    return block;
}

} // namespace

// Stays 0 until a caller sets it. initLayout and resizeLocalSkinningLayout take their capacity as
// an argument and do not write this value.
uint32_t SkinningJointCapacity::jointUniformCapacity = 0;

gfx::DescriptorSetLayoutBinding BuiltinBlock::descriptor() const {
    return layoutBinding(binding, descriptorType, stageFlags);
}

// The member list is copied, so a layout taken before a capacity change keeps the old array
// length.
gfx::UniformBlock BuiltinBlock::layout() const {
    gfx::UniformBlock result;
    result.set = set;
    result.binding = binding;
    result.name = name;
    result.members = members;
    result.count = 1;
    return result;
}

// Adds up type size times array length with no alignment step, which holds only while members are
// vec4 or mat4. "KSCamera" has 6 matrices and 13 vectors: 6 * 64 + 13 * 16 = 592 bytes, or 148
// floats from count(). "KSMorph" has 15 + 1 vectors, 256 bytes, which equals UBOMorph::SIZE. A
// float or vec3 member would need padding rules here.
uint32_t BuiltinBlock::size() const {
    uint32_t bytes = 0;
    for (const gfx::Uniform& member : members)
        bytes += gfx::getTypeSize(member.type) * member.count;
    return bytes;
}

gfx::DescriptorSetLayoutBinding BuiltinSampler::descriptor() const {
    return layoutBinding(binding, descriptorType, stageFlags);
}

gfx::UniformSamplerTexture BuiltinSampler::layout() const {
    gfx::UniformSamplerTexture result;
    result.set = set;
    result.binding = binding;
    result.name = name;
    result.type = type;
    result.count = 1;
    return result;
}

// Does not look at descriptorType, so the caller must choose between this and layout().
// REFLECTIONSTORAGE is the entry declared as STORAGE_IMAGE.
gfx::UniformStorageImage BuiltinSampler::storageLayout() const {
    gfx::UniformStorageImage result;
    result.set = set;
    result.binding = binding;
    result.name = name;
    result.type = type;
    result.count = 1;
    result.memoryAccess = gfx::MemoryAccessBit::READ_WRITE;
    return result;
}

// Defines get() for one built-in. The arguments initialize the struct in field order, so they must
// follow the declaration: set, binding, name, descriptor type, stages, then members or type.
// Commas inside braced name lists split the macro arguments, but __VA_ARGS__ puts them back
// unchanged. The text expands inside a member function, which is why BATCHING_COUNT needs no class
// name in front of it.
#define KS_BUILTIN(Class, Kind, ...)          \
    const Kind& Class::get() {                \
        static const Kind value{__VA_ARGS__}; \
        return value;                         \
    }

// In the global set the blocks take bindings 0 to 3 and the samplers 4 to 7. A new block placed
// among them would shift the sampler bindings and the counts in pipelineBindingMapping.
KS_BUILTIN(UBOGlobal, BuiltinBlock, globalSet, 0, "KSGlobal", DescriptorType::UNIFORM_BUFFER, ALL,
           vec4s({"ks_time", "ks_screenSize", "ks_nativeSize", "ks_probeInfo",
                  "ks_debug_view_mode"}))
KS_BUILTIN(UBOCamera, BuiltinBlock, globalSet, 1, "KSCamera",
           DescriptorType::DYNAMIC_UNIFORM_BUFFER, ALL,
           concat(mat4s({"ks_matView", "ks_matViewInv", "ks_matProj", "ks_matProjInv",
                         "ks_matViewProj", "ks_matViewProjInv"}),
                  vec4s({"ks_cameraPos", "ks_surfaceTransform", "ks_screenScale", "ks_exposure",
                         "ks_mainLitDir", "ks_mainLitColor", "ks_ambientSky", "ks_ambientGround",
                         "ks_fogColor", "ks_fogBase", "ks_fogAdd", "ks_nearFar", "ks_viewPort"})))
KS_BUILTIN(UBOShadow, BuiltinBlock, globalSet, 2, "KSShadow", DescriptorType::UNIFORM_BUFFER, ALL,
           concat(mat4s({"ks_matLightView", "ks_matLightViewProj"}),
                  vec4s({"ks_shadowInvProjDepthInfo", "ks_shadowProjDepthInfo", "ks_shadowProjInfo",
                         "ks_shadowNFLSInfo", "ks_shadowWHPBInfo", "ks_shadowLPNNInfo",
                         "ks_shadowColor", "ks_planarNDInfo"})))
KS_BUILTIN(
    UBOCSM, BuiltinBlock, globalSet, 3, "KSCSM", DescriptorType::UNIFORM_BUFFER, FRAGMENT,
    concat(concat(vec4s({"ks_csmViewDir0", "ks_csmViewDir1", "ks_csmViewDir2", "ks_csmAtlas"}, 4),
                  mat4s({"ks_matCSMViewProj"}, 4)),
           concat(vec4s({"ks_csmProjDepthInfo", "ks_csmProjInfo"}, 4),
                  vec4s({"ks_csmSplitsInfo"}))))
KS_BUILTIN(SHADOWMAP, BuiltinSampler,
           sampler(globalSet, 4, "ks_shadowMap", FRAGMENT, Type::SAMPLER2D))
KS_BUILTIN(ENVIRONMENT, BuiltinSampler,
           sampler(globalSet, 5, "ks_environment", FRAGMENT, Type::SAMPLER_CUBE))
KS_BUILTIN(SPOTSHADOWMAP, BuiltinSampler,
           sampler(globalSet, 6, "ks_spotShadowMap", FRAGMENT, Type::SAMPLER2D))
KS_BUILTIN(DIFFUSEMAP, BuiltinSampler,
           sampler(globalSet, 7, "ks_diffuseMap", FRAGMENT, Type::SAMPLER_CUBE))

KS_BUILTIN(UBOLocalBatched, BuiltinBlock, localSet, 0, "KSLocalBatched",
           DescriptorType::UNIFORM_BUFFER, VERTEX, mat4s({"ks_matWorlds"}, BATCHING_COUNT))
// The last two members carry the same name, as the shaders declare them.
KS_BUILTIN(UBOLocal, BuiltinBlock, localSet, 0, "KSLocal", DescriptorType::UNIFORM_BUFFER,
           VERTEX_FRAGMENT_COMPUTE,
           concat(mat4s({"ks_matWorld", "ks_matWorldIT"}),
                  vec4s({"ks_lightingMapUVParam", "ks_localShadowBias", "ks_reflectionProbeData1",
                         "ks_reflectionProbeData2", "ks_reflectionProbeBlendData1",
                         "ks_reflectionProbeBlendData1"})))
KS_BUILTIN(UBOWorldBound, BuiltinBlock, localSet, 0, "KSWorldBound", DescriptorType::UNIFORM_BUFFER,
           VERTEX_FRAGMENT_COMPUTE, vec4s({"ks_worldBoundCenter", "ks_worldBoundHalfExtents"}))
KS_BUILTIN(UBOForwardLight, BuiltinBlock, localSet, 1, "KSForwardLight",
           DescriptorType::DYNAMIC_UNIFORM_BUFFER, FRAGMENT,
           vec4s({"ks_lightPos", "ks_lightColor", "ks_lightSizeRangeAngle", "ks_lightDir",
                  "ks_lightBoundingSizeVS"}))
KS_BUILTIN(UBOSkinningAnimation, BuiltinBlock, localSet, 2, "KSSkinningAnimation",
           DescriptorType::UNIFORM_BUFFER, VERTEX, vec4s({"ks_jointAnimInfo"}))
KS_BUILTIN(UBOSkinningTexture, BuiltinBlock, localSet, 3, "KSSkinningTexture",
           DescriptorType::UNIFORM_BUFFER, VERTEX, vec4s({"ks_jointTextureInfo"}))
KS_BUILTIN(UBOMorph, BuiltinBlock, localSet, 4, "KSMorph", DescriptorType::UNIFORM_BUFFER, VERTEX,
           concat(vec4s({"ks_displacementWeights"}, 15), vec4s({"ks_displacementTextureInfo"})))
KS_BUILTIN(UBOUILocal, BuiltinBlock, localSet, 5, "KSUILocal",
           DescriptorType::DYNAMIC_UNIFORM_BUFFER, VERTEX, vec4s({"ks_local_data"}))
KS_BUILTIN(UBOSH, BuiltinBlock, localSet, 6, "KSSH", DescriptorType::UNIFORM_BUFFER, FRAGMENT,
           vec4s({"ks_sh_linear_const_r", "ks_sh_linear_const_g", "ks_sh_linear_const_b",
                  "ks_sh_quadratic_r", "ks_sh_quadratic_g", "ks_sh_quadratic_b",
                  "ks_sh_quadratic_a"}))
KS_BUILTIN(JOINTTEXTURE, BuiltinSampler,
           sampler(localSet, 7, "ks_jointTexture", VERTEX, Type::SAMPLER2D))
KS_BUILTIN(REALTIMEJOINTTEXTURE, BuiltinSampler,
           sampler(localSet, 7, "ks_realtimeJoint", VERTEX, Type::SAMPLER2D))
KS_BUILTIN(POSITIONMORPH, BuiltinSampler,
           sampler(localSet, 8, "ks_PositionDisplacements", VERTEX, Type::SAMPLER2D))
KS_BUILTIN(NORMALMORPH, BuiltinSampler,
           sampler(localSet, 9, "ks_NormalDisplacements", VERTEX, Type::SAMPLER2D))
KS_BUILTIN(TANGENTMORPH, BuiltinSampler,
           sampler(localSet, 10, "ks_TangentDisplacements", VERTEX, Type::SAMPLER2D))
KS_BUILTIN(LIGHTMAPTEXTURE, BuiltinSampler,
           sampler(localSet, 11, "ks_lightingMap", FRAGMENT, Type::SAMPLER2D))
KS_BUILTIN(SPRITETEXTURE, BuiltinSampler,
           sampler(localSet, 12, "ks_spriteTexture", FRAGMENT, Type::SAMPLER2D))
KS_BUILTIN(REFLECTIONTEXTURE, BuiltinSampler,
           sampler(localSet, 13, "ks_reflectionTexture", FRAGMENT, Type::SAMPLER2D))
KS_BUILTIN(REFLECTIONSTORAGE, BuiltinSampler, localSet, 14, "ks_reflectionStorage",
           DescriptorType::STORAGE_IMAGE, COMPUTE, Type::IMAGE2D)
KS_BUILTIN(REFLECTIONPROBECUBEMAP, BuiltinSampler,
           sampler(localSet, 15, "ks_reflectionProbeCubemap", FRAGMENT, Type::SAMPLER_CUBE))
KS_BUILTIN(REFLECTIONPROBEPLANARMAP, BuiltinSampler,
           sampler(localSet, 16, "ks_reflectionProbePlanarMap", FRAGMENT, Type::SAMPLER2D))
KS_BUILTIN(REFLECTIONPROBEDATAMAP, BuiltinSampler,
           sampler(localSet, 17, "ks_reflectionProbeDataMap", FRAGMENT, Type::SAMPLER2D))
KS_BUILTIN(REFLECTIONPROBEBLENDCUBEMAP, BuiltinSampler,
           sampler(localSet, 18, "ks_reflectionProbeBlendCubemap", FRAGMENT, Type::SAMPLER_CUBE))

#undef KS_BUILTIN

const BuiltinBlock& UBOSkinning::get() { return skinningBlock(); }

// Three vec4 per joint: a capacity of 30 gives 90 vectors, 1440 bytes and 360 floats. This changes
// the block alone; localLayoutInfos keeps its earlier copy until resizeLocalSkinningLayout runs.
void UBOSkinning::initLayout(uint32_t capacity) { skinningBlock().members[0].count = capacity * 3; }

uint32_t UBOSkinning::count() { return skinningBlock().count(); }
uint32_t UBOSkinning::size() { return skinningBlock().size(); }

DescriptorSetLayoutInfos globalLayoutInfos;
DescriptorSetLayoutInfos localLayoutInfos;

// The columns of the count rows are set indices, so column 0 is the global set and column 2 the
// local set. The counts must keep pace with the bindings above: 4 + 4 = 8 spans global bindings 0
// to 7, and 7 + 7 + 5 = 19 spans local bindings 0 to 18.
const gfx::BindingMappingInfo pipelineBindingMapping{
    {4, 0, 7, 0}, // maxBlockCounts
    {4, 0, 7, 0}, // maxSamplerTextureCounts
    {0, 0, 0, 0}, // maxSamplerCounts
    {0, 0, 0, 0}, // maxTextureCounts
    {0, 0, 0, 0}, // maxBufferCounts
    {0, 0, 5, 0}, // maxImageCounts
    {0, 0, 0, 0}, // maxSubpassInputCounts
    {0, 2, 1, 3}, // setIndices
};

// The capacity has to be set first, because layout() copies the member count as it stands. The
// blocks map is keyed by name, so "KSSkinning" and "KSSkinningTexture" can both be present, while
// the bindings list has a single slot for their shared binding 3.
void resizeLocalSkinningLayout(uint32_t capacity) {
    UBOSkinning::initLayout(capacity);
    const BuiltinBlock& block = UBOSkinning::get();
    localLayoutInfos.blocks[block.name] = block.layout();
    // The list is filled by setDescriptorSetLayout before any root exists; grow it if not.
    if (localLayoutInfos.bindings.size() <= block.binding) {
        // From an empty list this makes four slots; slots 0 to 2 hold default values until
        // something else fills them.
        localLayoutInfos.bindings.resize(block.binding + 1);
    }
    localLayoutInfos.bindings[block.binding] = block.descriptor();
}

// Registers a name the first time it is asked for and returns the same bit for it afterwards. Bits
// depend on the order of first calls within the process, so they should not be stored or compared
// across runs.
uint32_t getPhaseBit(const std::string& phaseName) {
    struct Registry {
        std::unordered_map<std::string, uint32_t> phases;
        uint32_t counter{0};
        Registry() { phases.max_load_factor(1.0F); }
    };
    static Registry registry;
    auto it = registry.phases.find(phaseName);
    if (it == registry.phases.end()) {
        // The modulo keeps the shift below 32, since shifting a 32-bit value further is undefined.
        // The 32nd name gets 1U << 31; for the 33rd the counter is 32, and 32 % 32 = 0 gives it
        // the first name's bit, so a mask can no longer tell those two phases apart.
        it = registry.phases.emplace(phaseName, 1U << (registry.counter % 32)).first;
        ++registry.counter;
    }
    return it->second;
}

// A null device counts as no support. Having just one of the two features also gives false.
bool supportsR32FloatTexture(const gfx::Device* device) {
    if (!device) return false;
    const gfx::FormatFeatureBit features = device->getFormatFeatures(gfx::Format::R32F);
    return gfx::hasFlag(features, gfx::FormatFeatureBit::RENDER_TARGET) &&
           gfx::hasFlag(features, gfx::FormatFeatureBit::SAMPLED_TEXTURE);
}

} // namespace ks::pipeline
