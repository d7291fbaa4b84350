#include "kestrel/bindings/auto/jsb_effect_records.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Reads the present properties of one object in order; `ok` is the AND of the conversions.
class Fields {
public:
    Fields(se::Object* object, se::Object* ctx) : _object(object), _ctx(ctx) {}

    template <typename F>
    Fields& read(const char* key, F* field) {
        se::Value value;
        if (present(key, &value)) _ok = sevalue_to_native(value, field, _ctx) && _ok;
        return *this;
    }
    // A field with a conversion of its own.
    template <typename Convert>
    Fields& with(const char* key, Convert convert) {
        se::Value value;
        if (present(key, &value)) _ok = convert(value) && _ok;
        return *this;
    }
    bool ok() const { return _ok; }

private:
    bool present(const char* key, se::Value* value) {
        return _object->getProperty(key, value) && !value->isNullOrUndefined();
    }

    se::Object* _object;
    se::Object* _ctx;
    bool _ok{true};
};

template <typename T>
bool convertRecord(const se::Value& from, T* to, se::Object* ctx);

bool readFields(Fields& f, ks::IPropertyInfo* to, se::Object* ctx) {
    f.read("type", &to->type);
    f.with("handleInfo",
           [to](const se::Value& v) { return effect_records::readHandleInfo(v, &to->handleInfo); });
    f.read("samplerHash", &to->samplerHash);
    f.with("value",
           [to](const se::Value& v) { return effect_records::readPropertyValue(v, &to->value); });
    f.read("linear", &to->linear);
    f.with("editor",
           [to](const se::Value& v) { return effect_records::readPropertyEditor(v, &to->editor); });
    (void)ctx;
    return f.ok();
}

bool readFields(Fields& f, ks::RasterizerStateInfo* to, se::Object* /*ctx*/) {
    return f.read("isDiscard", &to->isDiscard)
        .read("isFrontFaceCCW", &to->isFrontFaceCCW)
        .read("depthBiasEnabled", &to->depthBiasEnabled)
        .read("isDepthClip", &to->isDepthClip)
        .read("isMultisample", &to->isMultisample)
        .read("polygonMode", &to->polygonMode)
        .read("shadeModel", &to->shadeModel)
        .read("cullMode", &to->cullMode)
        .read("depthBias", &to->depthBias)
        .read("depthBiasClamp", &to->depthBiasClamp)
        .read("depthBiasSlop", &to->depthBiasSlop)
        .read("lineWidth", &to->lineWidth)
        .ok();
}

bool readFields(Fields& f, ks::DepthStencilStateInfo* to, se::Object* /*ctx*/) {
    return f.read("depthTest", &to->depthTest)
        .read("depthWrite", &to->depthWrite)
        .read("stencilTestFront", &to->stencilTestFront)
        .read("stencilTestBack", &to->stencilTestBack)
        .read("depthFunc", &to->depthFunc)
        .read("stencilFuncFront", &to->stencilFuncFront)
        .read("stencilReadMaskFront", &to->stencilReadMaskFront)
        .read("stencilWriteMaskFront", &to->stencilWriteMaskFront)
        .read("stencilFailOpFront", &to->stencilFailOpFront)
        .read("stencilZFailOpFront", &to->stencilZFailOpFront)
        .read("stencilPassOpFront", &to->stencilPassOpFront)
        .read("stencilRefFront", &to->stencilRefFront)
        .read("stencilFuncBack", &to->stencilFuncBack)
        .read("stencilReadMaskBack", &to->stencilReadMaskBack)
        .read("stencilWriteMaskBack", &to->stencilWriteMaskBack)
        .read("stencilFailOpBack", &to->stencilFailOpBack)
        .read("stencilZFailOpBack", &to->stencilZFailOpBack)
        .read("stencilPassOpBack", &to->stencilPassOpBack)
        .read("stencilRefBack", &to->stencilRefBack)
        .ok();
}

bool readFields(Fields& f, ks::BlendTargetInfo* to, se::Object* /*ctx*/) {
    return f.read("blend", &to->blend)
        .read("blendSrc", &to->blendSrc)
        .read("blendDst", &to->blendDst)
        .read("blendEq", &to->blendEq)
        .read("blendSrcAlpha", &to->blendSrcAlpha)
        .read("blendDstAlpha", &to->blendDstAlpha)
        .read("blendAlphaEq", &to->blendAlphaEq)
        .read("blendColorMask", &to->blendColorMask)
        .ok();
}

bool readFields(Fields& f, ks::BlendStateInfo* to, se::Object* ctx) {
    return f.read("isA2C", &to->isA2C)
        .read("isIndepend", &to->isIndepend)
        .with("blendColor",
              [to, ctx](const se::Value& v) {
                  return effect_records::readBlendColor(v, &to->blendColor, ctx);
              })
        .with("targets",
              [to, ctx](const se::Value& v) {
                  return effect_records::readBlendTargets(v, &to->targets, ctx);
              })
        .ok();
}

void readStates(Fields& f, ks::IPassStates* to) {
    f.read("priority", &to->priority)
        .read("primitive", &to->primitive)
        .read("stage", &to->stage)
        .read("rasterizerState", &to->rasterizerState)
        .read("depthStencilState", &to->depthStencilState)
        .read("blendState", &to->blendState)
        .read("dynamicStates", &to->dynamicStates)
        .read("phase", &to->phase)
        .read("pass", &to->pass)
        .read("subpass", &to->subpass);
}

bool readFields(Fields& f, ks::IPassStates* to, se::Object* /*ctx*/) {
    readStates(f, to);
    return f.ok();
}

bool readFields(Fields& f, ks::IPassInfoFull* to, se::Object* ctx) {
    readStates(f, to);
    return f.read("program", &to->program)
        .with(
            "embeddedMacros",
            [to](const se::Value& v) { return effect_records::readMacros(v, &to->embeddedMacros); })
        .read("propertyIndex", &to->propertyIndex)
        .read("switch", &to->switch_)
        .with("properties",
              [to, ctx](const se::Value& v) {
                  return effect_records::readProperties(v, &to->properties, ctx);
              })
        .read("passIndex", &to->passIndex)
        .read("subpassID", &to->subpassID)
        .with("defines", [to](const se::Value& v) { return sevalue_to_native(v, &to->defines); })
        .read("stateOverrides", &to->stateOverrides)
        .ok();
}

bool readFields(Fields& f, ks::ITechniqueInfo* to, se::Object* /*ctx*/) {
    return f.read("passes", &to->passes).read("name", &to->name).ok();
}

bool readFields(Fields& f, ks::IBlockInfo* to, se::Object* /*ctx*/) {
    return f.read("binding", &to->binding)
        .read("name", &to->name)
        .read("members", &to->members)
        .read("stageFlags", &to->stageFlags)
        .read("defines", &to->defines)
        .ok();
}

bool readFields(Fields& f, ks::ISamplerTextureInfo* to, se::Object* /*ctx*/) {
    return f.read("binding", &to->binding)
        .read("name", &to->name)
        .read("type", &to->type)
        .read("count", &to->count)
        .read("stageFlags", &to->stageFlags)
        .read("defines", &to->defines)
        .ok();
}

bool readFields(Fields& f, ks::ITextureInfo* to, se::Object* /*ctx*/) {
    return f.read("set", &to->set)
        .read("binding", &to->binding)
        .read("name", &to->name)
        .read("type", &to->type)
        .read("count", &to->count)
        .read("stageFlags", &to->stageFlags)
        .ok();
}

bool readFields(Fields& f, ks::ISamplerInfo* to, se::Object* /*ctx*/) {
    return f.read("set", &to->set)
        .read("binding", &to->binding)
        .read("name", &to->name)
        .read("count", &to->count)
        .read("stageFlags", &to->stageFlags)
        .ok();
}

bool readFields(Fields& f, ks::IBufferInfo* to, se::Object* /*ctx*/) {
    return f.read("binding", &to->binding)
        .read("name", &to->name)
        .read("memoryAccess", &to->memoryAccess)
        .read("stageFlags", &to->stageFlags)
        .ok();
}

bool readFields(Fields& f, ks::IImageInfo* to, se::Object* /*ctx*/) {
    return f.read("binding", &to->binding)
        .read("name", &to->name)
        .read("type", &to->type)
        .read("count", &to->count)
        .read("memoryAccess", &to->memoryAccess)
        .read("stageFlags", &to->stageFlags)
        .ok();
}

bool readFields(Fields& f, ks::IInputAttachmentInfo* to, se::Object* /*ctx*/) {
    return f.read("set", &to->set)
        .read("binding", &to->binding)
        .read("name", &to->name)
        .read("count", &to->count)
        .read("stageFlags", &to->stageFlags)
        .ok();
}

bool readFields(Fields& f, ks::IAttributeInfo* to, se::Object* /*ctx*/) {
    return f.read("name", &to->name)
        .read("format", &to->format)
        .read("isNormalized", &to->isNormalized)
        .read("stream", &to->stream)
        .read("isInstanced", &to->isInstanced)
        .read("location", &to->location)
        .read("defines", &to->defines)
        .ok();
}

bool readFields(Fields& f, ks::IDefineInfo* to, se::Object* /*ctx*/) {
    return f.read("name", &to->name)
        .read("type", &to->type)
        .read("range", &to->range)
        .read("options", &to->options)
        .read("defaultVal", &to->defaultVal)
        .read("defines", &to->defines)
        .with("editor",
              [to](const se::Value& v) { return effect_records::readDefineEditor(v, &to->editor); })
        .ok();
}

bool readFields(Fields& f, ks::IBuiltin* to, se::Object* /*ctx*/) {
    return f.read("name", &to->name).read("defines", &to->defines).ok();
}

bool readFields(Fields& f, ks::IBuiltinInfo* to, se::Object* /*ctx*/) {
    return f.read("buffers", &to->buffers)
        .read("blocks", &to->blocks)
        .read("samplerTextures", &to->samplerTextures)
        .read("images", &to->images)
        .ok();
}

bool readFields(Fields& f, ks::IBuiltins* to, se::Object* /*ctx*/) {
    return f.read("globals", &to->globals)
        .read("locals", &to->locals)
        .with(
            "statistics",
            [to](const se::Value& v) { return effect_records::readStatistics(v, &to->statistics); })
        .ok();
}

bool readFields(Fields& f, ks::IDescriptorInfo* to, se::Object* /*ctx*/) {
    return f.read("rate", &to->rate)
        .read("blocks", &to->blocks)
        .read("samplerTextures", &to->samplerTextures)
        .read("samplers", &to->samplers)
        .read("textures", &to->textures)
        .read("buffers", &to->buffers)
        .read("images", &to->images)
        .read("subpassInputs", &to->subpassInputs)
        .ok();
}

bool readFields(Fields& f, ks::IShaderSource* to, se::Object* /*ctx*/) {
    return f.read("vert", &to->vert).read("frag", &to->frag).read("compute", &to->compute).ok();
}

bool readFields(Fields& f, ks::IShaderInfo* to, se::Object* /*ctx*/) {
    return f.read("name", &to->name)
        .read("hash", &to->hash)
        .read("glsl4", &to->glsl4)
        .read("glsl3", &to->glsl3)
        .read("glsl1", &to->glsl1)
        .read("builtins", &to->builtins)
        .read("defines", &to->defines)
        .read("attributes", &to->attributes)
        .read("blocks", &to->blocks)
        .read("samplerTextures", &to->samplerTextures)
        .read("samplers", &to->samplers)
        .read("textures", &to->textures)
        .read("buffers", &to->buffers)
        .read("images", &to->images)
        .read("subpassInputs", &to->subpassInputs)
        .read("descriptors", &to->descriptors)
        .ok();
}

// A wrapped native of the record's class is copied whole; a plain object is read field by
// field; anything else (a native of another class included) fails untouched.
template <typename T>
bool convertRecord(const se::Value& from, T* to, se::Object* ctx) {
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (!object) return false;
    if (object->getPrivateObject() != nullptr && object->getPrivateData() != nullptr) {
        const T* native = object->findTypedPrivateData<T>();
        if (native == nullptr) return false;
        if (native != to) *to = *native;
        return true;
    }
    Fields fields(object.get(), ctx);
    return readFields(fields, to, ctx);
}

// The own enumerable keys of an object, each with its value when it can be read.
template <typename Visit>
bool forEachKey(se::Object* object, Visit visit) {
    std::vector<std::string> keys;
    if (!object->getAllKeys(&keys)) return false;
    se::Value value;
    for (const std::string& key : keys) {
        if (object->getProperty(key, &value)) visit(key, value);
    }
    return true;
}

} // namespace

#define KS_EFFECT_RECORD_CONVERTER(Type)                                           \
    bool ks::sevalue_to_native(const se::Value& from, Type* to, se::Object* ctx) { \
        return convertRecord(from, to, ctx);                                       \
    }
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

bool readHandleInfo(const se::Value& from, std::optional<ks::IPropertyHandleInfo>* to) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (!object) return false;
    ks::IPropertyHandleInfo triple{std::string(), 0U, ks::gfx::Type{}};
    se::Value element;
    object->getArrayElement(0, &element);
    const bool ok = sevalue_to_native(element, &std::get<0>(triple));
    object->getArrayElement(1, &element);
    sevalue_to_native(element, &std::get<1>(triple));
    object->getArrayElement(2, &element);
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
    ks::IPropertyValue value;
    sevalue_to_native(from, &value); // leaves the empty alternative for other kinds
    *to = std::move(value);
    return true;
}

bool readPropertyEditor(const se::Value& from, ks::IPropertyEditorInfo* to) {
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
    ks::PassPropertyMap map;
    // An entry that fails stays as converted; the map is taken whatever the entries gave.
    forEachKey(object.get(), [&map, ctx](const std::string& key, const se::Value& value) {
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
    sevalue_to_native(from, &map);
    *to = std::move(map);
    return true;
}

bool readStatistics(const se::Value& from, std::unordered_map<std::string, int32_t>* to) {
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (!object) return false;
    forEachKey(object.get(), [to](const std::string& key, const se::Value& value) {
        sevalue_to_native(value, &(*to)[key]);
    });
    return true;
}

bool handleInfoToScript(const ks::IPropertyHandleInfo& from, se::Value* to) {
    se::RootedObjectHandle array(se::Object::createArrayObject(3));
    if (!array) return false;
    se::Value element;
    native_to_sevalue(std::get<0>(from), &element);
    array->setArrayElement(0, element);
    element.setUint32(std::get<1>(from));
    array->setArrayElement(1, element);
    element.setInt32(static_cast<int32_t>(static_cast<uint32_t>(std::get<2>(from))));
    array->setArrayElement(2, element);
    to->setObject(array, true);
    return true;
}

namespace {

bool floatsToScript(const std::vector<float>& from, se::Value* to) {
    return kit::listToScript(from, to);
}

} // namespace

bool propertyValueToScript(const ks::IPropertyValue& from, se::Value* to) {
    if (const auto* floats = std::get_if<std::vector<float>>(&from)) {
        return floatsToScript(*floats, to);
    }
    if (const auto* text = std::get_if<std::string>(&from)) return native_to_sevalue(*text, to);
    to->setUndefined();
    return true;
}

bool propertyEditorToScript(const ks::IPropertyEditorInfo& from, se::Value* to) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value value;
    for (const auto& [key, entry] : from) {
        std::visit(
            [&value](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, std::monostate>) {
                    value.setUndefined();
                } else if constexpr (std::is_same_v<Held, std::vector<float>>) {
                    floatsToScript(held, &value);
                } else {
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
        std::visit([&value](const auto& held) { native_to_sevalue(held, &value); }, entry);
        object->setProperty(key, value);
    }
    to->setObject(object, true);
    return true;
}

bool statisticsToScript(const std::unordered_map<std::string, int32_t>& from, se::Value* to) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value value;
    for (const auto& [key, count] : from) {
        value.setInt32(count);
        object->setProperty(key, value);
    }
    to->setObject(object, true);
    return true;
}

} // namespace effect_records
