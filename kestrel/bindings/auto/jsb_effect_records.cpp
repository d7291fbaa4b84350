/*
 * Turns script values into the native effect records, and turns the fields without a plain
 * conversion back into script values. Each record type has a constant table pairing property names
 * with readers for single members; a readFields overload picks the table by the record's type, and
 * convertRecord chooses between copying a wrapped native and running that table. The public
 * converters, stamped out by a macro, are thin calls to convertRecord. The functions in
 * effect_records serve two callers: the table rows, and setters that write one field directly. No
 * state is kept between calls, since the tables are constant and results go to the caller's
 * target.
 */
#include "kestrel/bindings/auto/jsb_effect_records.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Shorthand for the tables below, where each row has to name its policy for a value that does not
// convert.
constexpr kit::BadField FAIL = kit::BadField::FAIL;

// The macro record conversion is declared after the kit's templates, which cannot see it.
bool readMacroRecord(const se::Value& from, ks::MacroRecord* to) {
    // The overload is chosen here, in ordinary code after the includes, and the table row only
    // receives this function's address.
    return sevalue_to_native(from, to);
}

// Every field of these records fails the record when it does not convert (the later fields are
// still read); absent, undefined and null keep their field.

// The states a pass shares with its full description.
template <typename Record>
constexpr kit::RecordField PASS_STATES_FIELDS[] = {
    {"priority", kit::readMember<&ks::IPassStates::priority, Record>, FAIL},
    {"primitive", kit::readMember<&ks::IPassStates::primitive, Record>, FAIL},
    {"stage", kit::readMember<&ks::IPassStates::stage, Record>, FAIL},
    {"rasterizerState", kit::readMember<&ks::IPassStates::rasterizerState, Record>, FAIL},
    {"depthStencilState", kit::readMember<&ks::IPassStates::depthStencilState, Record>, FAIL},
    {"blendState", kit::readMember<&ks::IPassStates::blendState, Record>, FAIL},
    {"dynamicStates", kit::readMember<&ks::IPassStates::dynamicStates, Record>, FAIL},
    {"phase", kit::readMember<&ks::IPassStates::phase, Record>, FAIL},
    {"pass", kit::readMember<&ks::IPassStates::pass, Record>, FAIL},
    {"subpass", kit::readMember<&ks::IPassStates::subpass, Record>, FAIL},
};

// The rows with readMemberWith name a reader because their members need special handling of null,
// tuples or mixed values; the others go by the member's type. The record type is left out as a
// template argument here, while the pass states table takes it because its rows also serve
// IPassInfoFull.
constexpr kit::RecordField I_PROPERTY_INFO_FIELDS[] = {
    {"type", kit::readMember<&ks::IPropertyInfo::type>, FAIL},
    {"handleInfo",
     kit::readMemberWith<&ks::IPropertyInfo::handleInfo, effect_records::readHandleInfo>, FAIL},
    {"samplerHash", kit::readMember<&ks::IPropertyInfo::samplerHash>, FAIL},
    {"value", kit::readMemberWith<&ks::IPropertyInfo::value, effect_records::readPropertyValue>,
     FAIL},
    {"linear", kit::readMember<&ks::IPropertyInfo::linear>, FAIL},
    {"editor", kit::readMemberWith<&ks::IPropertyInfo::editor, effect_records::readPropertyEditor>,
     FAIL},
};

// A script object that holds only cullMode changes that one member and leaves the other eleven as
// the caller prepared them, so partial overrides work without a separate list of changed fields.
constexpr kit::RecordField RASTERIZER_STATE_INFO_FIELDS[] = {
    {"isDiscard", kit::readMember<&ks::RasterizerStateInfo::isDiscard>, FAIL},
    {"isFrontFaceCCW", kit::readMember<&ks::RasterizerStateInfo::isFrontFaceCCW>, FAIL},
    {"depthBiasEnabled", kit::readMember<&ks::RasterizerStateInfo::depthBiasEnabled>, FAIL},
    {"isDepthClip", kit::readMember<&ks::RasterizerStateInfo::isDepthClip>, FAIL},
    {"isMultisample", kit::readMember<&ks::RasterizerStateInfo::isMultisample>, FAIL},
    {"polygonMode", kit::readMember<&ks::RasterizerStateInfo::polygonMode>, FAIL},
    {"shadeModel", kit::readMember<&ks::RasterizerStateInfo::shadeModel>, FAIL},
    {"cullMode", kit::readMember<&ks::RasterizerStateInfo::cullMode>, FAIL},
    {"depthBias", kit::readMember<&ks::RasterizerStateInfo::depthBias>, FAIL},
    {"depthBiasClamp", kit::readMember<&ks::RasterizerStateInfo::depthBiasClamp>, FAIL},
    {"depthBiasSlop", kit::readMember<&ks::RasterizerStateInfo::depthBiasSlop>, FAIL},
    {"lineWidth", kit::readMember<&ks::RasterizerStateInfo::lineWidth>, FAIL},
};

// Front and back stencil settings are separate rows with no shared name for both: an object that
// gives stencilFuncFront leaves stencilFuncBack as it was.
constexpr kit::RecordField DEPTH_STENCIL_STATE_INFO_FIELDS[] = {
    {"depthTest", kit::readMember<&ks::DepthStencilStateInfo::depthTest>, FAIL},
    {"depthWrite", kit::readMember<&ks::DepthStencilStateInfo::depthWrite>, FAIL},
    {"stencilTestFront", kit::readMember<&ks::DepthStencilStateInfo::stencilTestFront>, FAIL},
    {"stencilTestBack", kit::readMember<&ks::DepthStencilStateInfo::stencilTestBack>, FAIL},
    {"depthFunc", kit::readMember<&ks::DepthStencilStateInfo::depthFunc>, FAIL},
    {"stencilFuncFront", kit::readMember<&ks::DepthStencilStateInfo::stencilFuncFront>, FAIL},
    {"stencilReadMaskFront", kit::readMember<&ks::DepthStencilStateInfo::stencilReadMaskFront>,
     FAIL},
    {"stencilWriteMaskFront", kit::readMember<&ks::DepthStencilStateInfo::stencilWriteMaskFront>,
     FAIL},
    {"stencilFailOpFront", kit::readMember<&ks::DepthStencilStateInfo::stencilFailOpFront>, FAIL},
    {"stencilZFailOpFront", kit::readMember<&ks::DepthStencilStateInfo::stencilZFailOpFront>, FAIL},
    {"stencilPassOpFront", kit::readMember<&ks::DepthStencilStateInfo::stencilPassOpFront>, FAIL},
    {"stencilRefFront", kit::readMember<&ks::DepthStencilStateInfo::stencilRefFront>, FAIL},
    {"stencilFuncBack", kit::readMember<&ks::DepthStencilStateInfo::stencilFuncBack>, FAIL},
    {"stencilReadMaskBack", kit::readMember<&ks::DepthStencilStateInfo::stencilReadMaskBack>, FAIL},
    {"stencilWriteMaskBack", kit::readMember<&ks::DepthStencilStateInfo::stencilWriteMaskBack>,
     FAIL},
    {"stencilFailOpBack", kit::readMember<&ks::DepthStencilStateInfo::stencilFailOpBack>, FAIL},
    {"stencilZFailOpBack", kit::readMember<&ks::DepthStencilStateInfo::stencilZFailOpBack>, FAIL},
    {"stencilPassOpBack", kit::readMember<&ks::DepthStencilStateInfo::stencilPassOpBack>, FAIL},
    {"stencilRefBack", kit::readMember<&ks::DepthStencilStateInfo::stencilRefBack>, FAIL},
};

// When these are read as part of a blend state, readBlendTargets starts from new targets, so a
// property missing from a script target gives the record's default and not the value of the target
// it replaces.
constexpr kit::RecordField BLEND_TARGET_INFO_FIELDS[] = {
    {"blend", kit::readMember<&ks::BlendTargetInfo::blend>, FAIL},
    {"blendSrc", kit::readMember<&ks::BlendTargetInfo::blendSrc>, FAIL},
    {"blendDst", kit::readMember<&ks::BlendTargetInfo::blendDst>, FAIL},
    {"blendEq", kit::readMember<&ks::BlendTargetInfo::blendEq>, FAIL},
    {"blendSrcAlpha", kit::readMember<&ks::BlendTargetInfo::blendSrcAlpha>, FAIL},
    {"blendDstAlpha", kit::readMember<&ks::BlendTargetInfo::blendDstAlpha>, FAIL},
    {"blendAlphaEq", kit::readMember<&ks::BlendTargetInfo::blendAlphaEq>, FAIL},
    {"blendColorMask", kit::readMember<&ks::BlendTargetInfo::blendColorMask>, FAIL},
};

// The names in the table are the script's contract, so isIndepend has to keep this spelling. The
// readers for blendColor and targets unset their field on null, but that serves direct callers: a
// null property met through this table keeps the field.
constexpr kit::RecordField BLEND_STATE_INFO_FIELDS[] = {
    {"isA2C", kit::readMember<&ks::BlendStateInfo::isA2C>, FAIL},
    {"isIndepend", kit::readMember<&ks::BlendStateInfo::isIndepend>, FAIL},
    {"blendColor",
     kit::readMemberWith<&ks::BlendStateInfo::blendColor, effect_records::readBlendColor>, FAIL},
    {"targets", kit::readMemberWith<&ks::BlendStateInfo::targets, effect_records::readBlendTargets>,
     FAIL},
};

// Holds only what the full description adds to the shared pass states, which readFields reads from
// their own table first. The script property switch maps to switch_ because switch is a C++
// keyword. embeddedMacros is optional and so goes through readMacros, while defines is a bare
// record and is filled directly.
constexpr kit::RecordField I_PASS_INFO_FULL_FIELDS[] = {
    {"program", kit::readMember<&ks::IPassInfoFull::program>, FAIL},
    {"embeddedMacros",
     kit::readMemberWith<&ks::IPassInfoFull::embeddedMacros, effect_records::readMacros>, FAIL},
    {"propertyIndex", kit::readMember<&ks::IPassInfoFull::propertyIndex>, FAIL},
    {"switch", kit::readMember<&ks::IPassInfoFull::switch_>, FAIL},
    {"properties",
     kit::readMemberWith<&ks::IPassInfoFull::properties, effect_records::readProperties>, FAIL},
    {"passIndex", kit::readMember<&ks::IPassInfoFull::passIndex>, FAIL},
    {"subpassID", kit::readMember<&ks::IPassInfoFull::subpassID>, FAIL},
    {"defines", kit::readMemberWith<&ks::IPassInfoFull::defines, readMacroRecord>, FAIL},
    {"stateOverrides", kit::readMember<&ks::IPassInfoFull::stateOverrides>, FAIL},
};

// If a pass fails, name is still read, so the technique reports failure with its name filled in.
constexpr kit::RecordField I_TECHNIQUE_INFO_FIELDS[] = {
    {"passes", kit::readMember<&ks::ITechniqueInfo::passes>, FAIL},
    {"name", kit::readMember<&ks::ITechniqueInfo::name>, FAIL},
};

// The elements of members are graphics module records, so their fields are described by that
// module's converter and not by a table here.
constexpr kit::RecordField I_BLOCK_INFO_FIELDS[] = {
    {"binding", kit::readMember<&ks::IBlockInfo::binding>, FAIL},
    {"name", kit::readMember<&ks::IBlockInfo::name>, FAIL},
    {"members", kit::readMember<&ks::IBlockInfo::members>, FAIL},
    {"stageFlags", kit::readMember<&ks::IBlockInfo::stageFlags>, FAIL},
    {"defines", kit::readMember<&ks::IBlockInfo::defines>, FAIL},
};

// There is no row for set, so a set property on such an object has no effect; the separate texture
// and sampler records below do read one.
constexpr kit::RecordField I_SAMPLER_TEXTURE_INFO_FIELDS[] = {
    {"binding", kit::readMember<&ks::ISamplerTextureInfo::binding>, FAIL},
    {"name", kit::readMember<&ks::ISamplerTextureInfo::name>, FAIL},
    {"type", kit::readMember<&ks::ISamplerTextureInfo::type>, FAIL},
    {"count", kit::readMember<&ks::ISamplerTextureInfo::count>, FAIL},
    {"stageFlags", kit::readMember<&ks::ISamplerTextureInfo::stageFlags>, FAIL},
    {"defines", kit::readMember<&ks::ISamplerTextureInfo::defines>, FAIL},
};

// Has a set but no defines, the reverse of the combined sampler texture record above.
constexpr kit::RecordField I_TEXTURE_INFO_FIELDS[] = {
    {"set", kit::readMember<&ks::ITextureInfo::set>, FAIL},
    {"binding", kit::readMember<&ks::ITextureInfo::binding>, FAIL},
    {"name", kit::readMember<&ks::ITextureInfo::name>, FAIL},
    {"type", kit::readMember<&ks::ITextureInfo::type>, FAIL},
    {"count", kit::readMember<&ks::ITextureInfo::count>, FAIL},
    {"stageFlags", kit::readMember<&ks::ITextureInfo::stageFlags>, FAIL},
};

constexpr kit::RecordField I_SAMPLER_INFO_FIELDS[] = {
    {"set", kit::readMember<&ks::ISamplerInfo::set>, FAIL},
    {"binding", kit::readMember<&ks::ISamplerInfo::binding>, FAIL},
    {"name", kit::readMember<&ks::ISamplerInfo::name>, FAIL},
    {"count", kit::readMember<&ks::ISamplerInfo::count>, FAIL},
    {"stageFlags", kit::readMember<&ks::ISamplerInfo::stageFlags>, FAIL},
};

// Neither set nor count is read for a buffer. A member added to one of these records needs its own
// row, or scripts that give it see no effect and no failure.
constexpr kit::RecordField I_BUFFER_INFO_FIELDS[] = {
    {"binding", kit::readMember<&ks::IBufferInfo::binding>, FAIL},
    {"name", kit::readMember<&ks::IBufferInfo::name>, FAIL},
    {"memoryAccess", kit::readMember<&ks::IBufferInfo::memoryAccess>, FAIL},
    {"stageFlags", kit::readMember<&ks::IBufferInfo::stageFlags>, FAIL},
};

constexpr kit::RecordField I_IMAGE_INFO_FIELDS[] = {
    {"binding", kit::readMember<&ks::IImageInfo::binding>, FAIL},
    {"name", kit::readMember<&ks::IImageInfo::name>, FAIL},
    {"type", kit::readMember<&ks::IImageInfo::type>, FAIL},
    {"count", kit::readMember<&ks::IImageInfo::count>, FAIL},
    {"memoryAccess", kit::readMember<&ks::IImageInfo::memoryAccess>, FAIL},
    {"stageFlags", kit::readMember<&ks::IImageInfo::stageFlags>, FAIL},
};

constexpr kit::RecordField I_INPUT_ATTACHMENT_INFO_FIELDS[] = {
    {"set", kit::readMember<&ks::IInputAttachmentInfo::set>, FAIL},
    {"binding", kit::readMember<&ks::IInputAttachmentInfo::binding>, FAIL},
    {"name", kit::readMember<&ks::IInputAttachmentInfo::name>, FAIL},
    {"count", kit::readMember<&ks::IInputAttachmentInfo::count>, FAIL},
    {"stageFlags", kit::readMember<&ks::IInputAttachmentInfo::stageFlags>, FAIL},
};

constexpr kit::RecordField I_ATTRIBUTE_INFO_FIELDS[] = {
    {"name", kit::readMember<&ks::IAttributeInfo::name>, FAIL},
    {"format", kit::readMember<&ks::IAttributeInfo::format>, FAIL},
    {"isNormalized", kit::readMember<&ks::IAttributeInfo::isNormalized>, FAIL},
    {"stream", kit::readMember<&ks::IAttributeInfo::stream>, FAIL},
    {"isInstanced", kit::readMember<&ks::IAttributeInfo::isInstanced>, FAIL},
    {"location", kit::readMember<&ks::IAttributeInfo::location>, FAIL},
    {"defines", kit::readMember<&ks::IAttributeInfo::defines>, FAIL},
};

// Only editor needs a named reader: it is an optional map whose entries may be text or Booleans.
constexpr kit::RecordField I_DEFINE_INFO_FIELDS[] = {
    {"name", kit::readMember<&ks::IDefineInfo::name>, FAIL},
    {"type", kit::readMember<&ks::IDefineInfo::type>, FAIL},
    {"range", kit::readMember<&ks::IDefineInfo::range>, FAIL},
    {"options", kit::readMember<&ks::IDefineInfo::options>, FAIL},
    {"defaultVal", kit::readMember<&ks::IDefineInfo::defaultVal>, FAIL},
    {"defines", kit::readMember<&ks::IDefineInfo::defines>, FAIL},
    {"editor", kit::readMemberWith<&ks::IDefineInfo::editor, effect_records::readDefineEditor>,
     FAIL},
};

constexpr kit::RecordField I_BUILTIN_FIELDS[] = {
    {"name", kit::readMember<&ks::IBuiltin::name>, FAIL},
    {"defines", kit::readMember<&ks::IBuiltin::defines>, FAIL},
};

constexpr kit::RecordField I_BUILTIN_INFO_FIELDS[] = {
    {"buffers", kit::readMember<&ks::IBuiltinInfo::buffers>, FAIL},
    {"blocks", kit::readMember<&ks::IBuiltinInfo::blocks>, FAIL},
    {"samplerTextures", kit::readMember<&ks::IBuiltinInfo::samplerTextures>, FAIL},
    {"images", kit::readMember<&ks::IBuiltinInfo::images>, FAIL},
};

// readStatistics merges, so filling an existing record keeps counts under keys that the new object
// does not name.
constexpr kit::RecordField I_BUILTINS_FIELDS[] = {
    {"globals", kit::readMember<&ks::IBuiltins::globals>, FAIL},
    {"locals", kit::readMember<&ks::IBuiltins::locals>, FAIL},
    {"statistics", kit::readMemberWith<&ks::IBuiltins::statistics, effect_records::readStatistics>,
     FAIL},
};

constexpr kit::RecordField I_DESCRIPTOR_INFO_FIELDS[] = {
    {"rate", kit::readMember<&ks::IDescriptorInfo::rate>, FAIL},
    {"blocks", kit::readMember<&ks::IDescriptorInfo::blocks>, FAIL},
    {"samplerTextures", kit::readMember<&ks::IDescriptorInfo::samplerTextures>, FAIL},
    {"samplers", kit::readMember<&ks::IDescriptorInfo::samplers>, FAIL},
    {"textures", kit::readMember<&ks::IDescriptorInfo::textures>, FAIL},
    {"buffers", kit::readMember<&ks::IDescriptorInfo::buffers>, FAIL},
    {"images", kit::readMember<&ks::IDescriptorInfo::images>, FAIL},
    {"subpassInputs", kit::readMember<&ks::IDescriptorInfo::subpassInputs>, FAIL},
};

constexpr kit::RecordField I_SHADER_SOURCE_FIELDS[] = {
    {"vert", kit::readMember<&ks::IShaderSource::vert>, FAIL},
    {"frag", kit::readMember<&ks::IShaderSource::frag>, FAIL},
    {"compute", kit::readMember<&ks::IShaderSource::compute>, FAIL},
};

// A failure in an early row, such as blocks, does not stop the later ones, so a shader record
// whose conversion returned false can still be largely filled. Callers have to go by the result
// and not by whether fields look set.
constexpr kit::RecordField I_SHADER_INFO_FIELDS[] = {
    {"name", kit::readMember<&ks::IShaderInfo::name>, FAIL},
    {"hash", kit::readMember<&ks::IShaderInfo::hash>, FAIL},
    {"glsl4", kit::readMember<&ks::IShaderInfo::glsl4>, FAIL},
    {"glsl3", kit::readMember<&ks::IShaderInfo::glsl3>, FAIL},
    {"glsl1", kit::readMember<&ks::IShaderInfo::glsl1>, FAIL},
    {"builtins", kit::readMember<&ks::IShaderInfo::builtins>, FAIL},
    {"defines", kit::readMember<&ks::IShaderInfo::defines>, FAIL},
    {"attributes", kit::readMember<&ks::IShaderInfo::attributes>, FAIL},
    {"blocks", kit::readMember<&ks::IShaderInfo::blocks>, FAIL},
    {"samplerTextures", kit::readMember<&ks::IShaderInfo::samplerTextures>, FAIL},
    {"samplers", kit::readMember<&ks::IShaderInfo::samplers>, FAIL},
    {"textures", kit::readMember<&ks::IShaderInfo::textures>, FAIL},
    {"buffers", kit::readMember<&ks::IShaderInfo::buffers>, FAIL},
    {"images", kit::readMember<&ks::IShaderInfo::images>, FAIL},
    {"subpassInputs", kit::readMember<&ks::IShaderInfo::subpassInputs>, FAIL},
    {"descriptors", kit::readMember<&ks::IShaderInfo::descriptors>, FAIL},
};

// The fields of each record, by its type.
bool readFields(se::Object* object, ks::IPassStates* to, se::Object* ctx) {
    // The table's template argument is the type the rows write through, here the plain pass states
    // themselves.
    return kit::readRecordFields(object, to, PASS_STATES_FIELDS<ks::IPassStates>, ctx);
}

bool readFields(se::Object* object, ks::IPassInfoFull* to, se::Object* ctx) {
    // The result is kept in a variable and not returned at once, because the second table has to
    // run even when a shared state failed. With a bad phase and a good program, program is still
    // stored and the whole result is false.
    const bool states =
        kit::readRecordFields(object, to, PASS_STATES_FIELDS<ks::IPassInfoFull>, ctx);
    // The call stands to the left of && on purpose: with states first, short-circuiting would skip
    // these fields after a failure in the shared ones.
    return kit::readRecordFields(object, to, I_PASS_INFO_FULL_FIELDS, ctx) && states;
}

bool readFields(se::Object* object, ks::IPropertyInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_PROPERTY_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::RasterizerStateInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, RASTERIZER_STATE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::DepthStencilStateInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, DEPTH_STENCIL_STATE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::BlendTargetInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, BLEND_TARGET_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::BlendStateInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, BLEND_STATE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::ITechniqueInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_TECHNIQUE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IBlockInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_BLOCK_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::ISamplerTextureInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_SAMPLER_TEXTURE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::ITextureInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_TEXTURE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::ISamplerInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_SAMPLER_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IBufferInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_BUFFER_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IImageInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_IMAGE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IInputAttachmentInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_INPUT_ATTACHMENT_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IAttributeInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_ATTRIBUTE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IDefineInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_DEFINE_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IBuiltin* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_BUILTIN_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IBuiltinInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_BUILTIN_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IBuiltins* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_BUILTINS_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IDescriptorInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_DESCRIPTOR_INFO_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IShaderSource* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_SHADER_SOURCE_FIELDS, ctx);
}

bool readFields(se::Object* object, ks::IShaderInfo* to, se::Object* ctx) {
    return kit::readRecordFields(object, to, I_SHADER_INFO_FIELDS, ctx);
}

// A wrapped native of the record's class is copied whole; a plain object is read field by
// field; anything else (a native of another class included) fails untouched.
template <typename T>
bool convertRecord(const se::Value& from, T* to, se::Object* ctx) {
    // The handle holds the object for the whole conversion, as reading properties can run script
    // getters. A value that is no object gives an empty handle.
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (!object) return false;
    // Both pointers have to be present for the object to count as a wrapper; with either one
    // missing it is read as a plain object.
    if (object->getPrivateObject() != nullptr && object->getPrivateData() != nullptr) {
        const T* native = object->findTypedPrivateData<T>();
        if (native == nullptr) return false;
        // A script may assign a record to itself through its wrapper, and then source and target
        // are the same native and there is nothing to copy. Otherwise this replaces every field,
        // unlike the plain-object path, which keeps those the script leaves out.
        if (native != to) *to = *native;
        return true;
    }
    // The overload is found by ordinary lookup at this point, because argument-dependent lookup
    // searches the namespaces of the argument types and not this unnamed one. A readFields for a
    // new record therefore has to be declared above this template.
    return readFields(object.get(), to, ctx);
}

// The own enumerable keys of an object, each with its value when it can be read.
template <typename Visit>
bool forEachKey(se::Object* object, Visit visit) {
    // The keys are copied before the first visit, so a getter that adds or removes properties does
    // not disturb the loop.
    std::vector<std::string> keys;
    // Both users of this helper ignore the result, so an object whose keys cannot be listed is
    // treated by them like one without keys.
    if (!object->getAllKeys(&keys)) return false;
    se::Value value;
    for (const std::string& key : keys) {
        // A key whose value cannot be read is passed over without a visit, so it gets no entry in
        // the caller's map.
        if (object->getProperty(key, &value)) visit(key, value);
    }
    return true;
}

} // namespace

// The qualified name makes the compiler look up Type inside ks, so the list below can use bare
// names. It also requires a matching declaration in the header, as a qualified definition cannot
// introduce a new function. The default for ctx stays in that declaration.
#define KS_EFFECT_RECORD_CONVERTER(Type)                                           \
    bool ks::sevalue_to_native(const se::Value& from, Type* to, se::Object* ctx) { \
        return convertRecord(from, to, ctx);                                       \
    }
// Each type listed needs a header declaration and a readFields overload. A converter declared in
// the header but missing here would compile and then fail at link time wherever it is used.
KS_EFFECT_RECORD_CONVERTER(IPropertyInfo)
KS_EFFECT_RECORD_CONVERTER(RasterizerStateInfo)
KS_EFFECT_RECORD_CONVERTER(DepthStencilStateInfo)
KS_EFFECT_RECORD_CONVERTER(BlendTargetInfo)
KS_EFFECT_RECORD_CONVERTER(BlendStateInfo)
KS_EFFECT_RECORD_CONVERTER(IPassStates)
KS_EFFECT_RECORD_CONVERTER(IPassInfoFull)
KS_EFFECT_RECORD_CONVERTER(ITechniqueInfo)
KS_EFFECT_RECORD_CONVERTER(IBlockInfo)
KS_EFFECT_RECORD_CONVERTER(ISamplerTextureInfo)
KS_EFFECT_RECORD_CONVERTER(ITextureInfo)
KS_EFFECT_RECORD_CONVERTER(ISamplerInfo)
KS_EFFECT_RECORD_CONVERTER(IBufferInfo)
KS_EFFECT_RECORD_CONVERTER(IImageInfo)
KS_EFFECT_RECORD_CONVERTER(IInputAttachmentInfo)
KS_EFFECT_RECORD_CONVERTER(IAttributeInfo)
KS_EFFECT_RECORD_CONVERTER(IDefineInfo)
KS_EFFECT_RECORD_CONVERTER(IBuiltin)
KS_EFFECT_RECORD_CONVERTER(IBuiltinInfo)
KS_EFFECT_RECORD_CONVERTER(IBuiltins)
KS_EFFECT_RECORD_CONVERTER(IDescriptorInfo)
KS_EFFECT_RECORD_CONVERTER(IShaderSource)
KS_EFFECT_RECORD_CONVERTER(IShaderInfo)
#undef KS_EFFECT_RECORD_CONVERTER

namespace effect_records {

// Reads a three-element array into the optional triple; only the first element decides the result.
bool readHandleInfo(const se::Value& from, std::optional<ks::IPropertyHandleInfo>* to) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (!object) return false;
    // Starts from an empty text and zeros and not from the old triple, so nothing of the previous
    // handle survives a new one.
    ks::IPropertyHandleInfo triple{std::string(), 0U, ks::gfx::Type{}};
    se::Value element;
    object->getArrayElement(0, &element);
    const bool ok = sevalue_to_native(element, &std::get<0>(triple));
    object->getArrayElement(1, &element);
    // The result is dropped, so a second element that does not convert does not make the read
    // fail.
    sevalue_to_native(element, &std::get<1>(triple));
    object->getArrayElement(2, &element);
    // The third element is read as a plain number and then cast to the enum without a range check.
    // For example, ["tint", 4, 13] stores "tint", 4 and the Type whose value is 13.
    uint32_t third = 0;
    sevalue_to_native(element, &third);
    std::get<2>(triple) = static_cast<ks::gfx::Type>(third);
    *to = std::move(triple);
    return ok;
}

bool readPropertyValue(const se::Value& from, std::optional<ks::IPropertyValue>* to) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    // Converted into a local and then stored whatever came of it, so the old value never outlives
    // an assignment. A value of an unsupported kind leaves the optional set and holding the empty
    // alternative, which differs from the unset state that null gives.
    ks::IPropertyValue value;
    sevalue_to_native(from, &value); // leaves the empty alternative for other kinds
    *to = std::move(value);
    return true;
}

bool readPropertyEditor(const se::Value& from, ks::IPropertyEditorInfo* to) {
    // Null and undefined fail here, unlike in most readers of this group, because the map is not
    // optional and has no unset state to go to.
    if (!from.isObject()) return false;
    return sevalue_to_native(from, to);
}

bool readBlendColor(const se::Value& from, std::optional<ks::gfx::Color>* to, se::Object* ctx) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    if (!from.isObject()) return false;
    ks::gfx::Color color;
    const bool ok = sevalue_to_native(from, &color, ctx);
    // The colour is built aside and stored only on success, so a failed conversion keeps the old
    // one.
    if (ok) *to = color;
    return ok;
}

bool readBlendTargets(const se::Value& from, std::optional<std::vector<ks::BlendTargetInfo>>* to,
                      se::Object* ctx) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    if (!from.isObject()) return false;
    // Starting from an empty list means no element is filled over an old target. The old list is
    // replaced in every case that gets this far, a failed one included.
    std::vector<ks::BlendTargetInfo> targets;
    const bool ok = sevalue_to_native(from, &targets, ctx);
    if (!ok) targets.clear(); // an object that is no array leaves an empty list
    *to = std::move(targets);
    return ok;
}

bool readMacros(const se::Value& from, std::optional<ks::MacroRecord>* to) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    ks::MacroRecord record;
    // Returns before the move, so a failed conversion keeps the previous macros.
    if (!sevalue_to_native(from, &record)) return false;
    *to = std::move(record);
    return true;
}

bool readProperties(const se::Value& from, std::optional<ks::PassPropertyMap>* to,
                    se::Object* ctx) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (!object) return false;
    // A new map drops the properties that the script object no longer names, in contrast to
    // readStatistics, which adds to what is there.
    ks::PassPropertyMap map;
    // An entry that fails stays as converted; the map is taken whatever the entries gave.
    forEachKey(object.get(), [&map, ctx](const std::string& key, const se::Value& value) {
        // Indexing creates the default entry before the conversion runs, so a key with a bad value
        // is still present afterwards. Its failure shows only in the entry itself, since the
        // result is dropped.
        sevalue_to_native(value, &map[key], ctx);
    });
    *to = std::move(map);
    return true;
}

bool readDefineEditor(const se::Value& from, std::optional<ks::IDefineEditorInfo>* to) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    if (!from.isObject()) return false;
    ks::IDefineEditorInfo map;
    // The result is dropped, so an object always replaces the old map, even when some of its
    // entries did not convert.
    sevalue_to_native(from, &map);
    *to = std::move(map);
    return true;
}

bool readStatistics(const se::Value& from, std::unordered_map<std::string, int32_t>* to) {
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    // Null and undefined end here as failures too: the map is a plain member and cannot be unset.
    if (!object) return false;
    forEachKey(object.get(), [to](const std::string& key, const se::Value& value) {
        // Writes straight into the caller's map, where a new key starts at 0. With a:1 and b:2
        // held, an object with b:5 and c:3 gives a:1, b:5 and c:3.
        sevalue_to_native(value, &(*to)[key]);
    });
    return true;
}

// Builds the array that readHandleInfo takes, with the same three positions; a change of order in
// one has to be made in the other.
bool handleInfoToScript(const ks::IPropertyHandleInfo& from, se::Value* to) {
    se::RootedObjectHandle array(se::Object::createArrayObject(3));
    // The target is written only at the end, so it stays as it was when no array can be created.
    if (!array) return false;
    se::Value element;
    native_to_sevalue(std::get<0>(from), &element);
    array->setArrayElement(0, element);
    element.setUint32(std::get<1>(from));
    array->setArrayElement(1, element);
    // Goes through the unsigned type first, mirroring how the reader stores the element, and then
    // shows it to the script as signed: 13 stays 13, while 4294967295 would become -1.
    element.setInt32(static_cast<int32_t>(static_cast<uint32_t>(std::get<2>(from))));
    array->setArrayElement(2, element);
    to->setObject(array, true);
    return true;
}

namespace {

// Gives the two writers below one shared way to turn a float list into a script array.
bool floatsToScript(const std::vector<float>& from, se::Value* to) {
    return kit::listToScript(from, to);
}

} // namespace

bool propertyValueToScript(const ks::IPropertyValue& from, se::Value* to) {
    // Tries each alternative in turn; what is left after the list and the text is the empty one.
    // An unset optional has no form here, so the caller has to handle it before calling.
    if (const auto* floats = std::get_if<std::vector<float>>(&from)) {
        return floatsToScript(*floats, to);
    }
    if (const auto* text = std::get_if<std::string>(&from)) return native_to_sevalue(*text, to);
    // The empty alternative becomes undefined and counts as success. Handing that undefined back
    // to readPropertyValue unsets the field, so this case does not survive a round trip unchanged.
    to->setUndefined();
    return true;
}

bool propertyEditorToScript(const ks::IPropertyEditorInfo& from, se::Value* to) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value value;
    for (const auto& [key, entry] : from) {
        // One value is reused for all entries, so every branch has to assign it; a branch that did
        // not would give this key the previous entry's value.
        std::visit(
            [&value](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                // An empty entry still gets its key, with undefined as the value, so the script
                // sees the same set of keys as the native map.
                if constexpr (std::is_same_v<Held, std::monostate>) {
                    value.setUndefined();
                } else if constexpr (std::is_same_v<Held, std::vector<float>>) {
                    floatsToScript(held, &value);
                } else {
                    // Handles every other alternative through the ordinary overloads. An
                    // alternative added to the variant without such an overload stops the build
                    // here.
                    native_to_sevalue(held, &value);
                }
            },
            entry);
        object->setProperty(key, value);
    }
    to->setObject(object, true);
    return true;
}

bool defineEditorToScript(const ks::IDefineEditorInfo& from, se::Value* to) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value value;
    for (const auto& [key, entry] : from) {
        // No branch by type is needed, unlike in propertyEditorToScript, because each alternative
        // of this variant has a plain conversion.
        std::visit([&value](const auto& held) { native_to_sevalue(held, &value); }, entry);
        object->setProperty(key, value);
    }
    to->setObject(object, true);
    return true;
}

// The result is a snapshot: changes a script makes to the object do not reach the native map
// unless it is assigned back through readStatistics, and there a deleted key would stay, as that
// reader merges.
bool statisticsToScript(const std::unordered_map<std::string, int32_t>& from, se::Value* to) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value value;
    for (const auto& [key, count] : from) {
        // Counts go out as signed 32-bit numbers, the same width readStatistics stores, so they
        // come back unchanged.
        value.setInt32(count);
        object->setProperty(key, value);
    }
    to->setObject(object, true);
    return true;
}

} // namespace effect_records
