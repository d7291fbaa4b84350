#include "kestrel/bindings/auto/jsb_assets_ext.h"

#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/BufferAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/renderer/gfx-base/GFXDef-common.h"

#include <algorithm>
#include <typeinfo>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_assets_ext.cpp";

// A member whose arguments are native payloads: the count is checked, nothing is converted.
bool refuseAny(se::State& s, size_t count, int line, const char* function) {
    if (!kit::checkArgumentCount(s, count, SOURCE_FILE, line)) return false;
    if (kit::self<ks::Asset>(s) == nullptr) return true;
    SE_REPORT_E("Can not convert any to specific types");
    return kit::reportConversion(SOURCE_FILE, line, function);
}

// A list of counted references from a script array; any element that does not convert fails
// the list.
template <typename Element>
bool readStrictList(const se::Value& from, std::vector<Element>* to, se::Object* ctx) {
    bool elementsOk = true;
    const bool ok = jsb_detail::readArray(from, to, typeid(Element).name(),
                                          [&](const se::Value& element, uint32_t i) {
                                              if (::sevalue_to_native(element, &(*to)[i], ctx)) {
                                                  return true;
                                              }
                                              elementsOk = false;
                                              return false;
                                          });
    return ok && elementsOk;
}

} // namespace

namespace assets_ext {

bool js_ks_Asset_getNativeAsset(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    ks::Asset* self = kit::self<ks::Asset>(s);
    if (self == nullptr) return true;
    (void)self->getNativeAsset();
    SE_REPORT_E("should not convert ksstd::any");
    return true;
}

bool js_ks_Asset_setNativeAsset(se::State& s) {
    return refuseAny(s, 1, __LINE__, "js_ks_Asset_setNativeAsset");
}

bool js_ks_Asset_serialize(se::State& s) {
    return refuseAny(s, 1, __LINE__, "js_ks_Asset_serialize");
}

bool js_ks_Asset_deserialize(se::State& s) {
    return refuseAny(s, 2, __LINE__, "js_ks_Asset_deserialize");
}

bool js_ks_TextureBase_getSamplerInfo(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::TextureBase>(s);
    if (self == nullptr) return true;
    auto* info = const_cast<ks::gfx::SamplerInfo*>(&self->getSamplerInfo());
    return kit::viewToScript(info, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_TextureBase_getSamplerInfo");
}

bool js_ks_TextureCube_getMipmapAtlas(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::TextureCube>(s);
    if (self == nullptr) return true;
    auto* atlas = const_cast<ks::TextureCubeMipmapAtlasInfo*>(&self->getMipmapAtlas());
    return kit::viewToScript(atlas, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_TextureCube_getMipmapAtlas");
}

bool js_ks_TextureCube_getImage(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::TextureCube>(s);
    if (self == nullptr) return true;
    const std::vector<ks::ITextureCubeMipmap>& levels = self->getMipmaps();
    if (levels.empty()) {
        s.rval().setNull();
        return true;
    }
    auto* first = const_cast<ks::ITextureCubeMipmap*>(levels.data());
    return kit::viewToScript(first, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_TextureCube_getImage");
}

bool js_ks_IRenderTextureCreateInfo_passInfo_get(se::State& s) {
    auto* self = kit::self<ks::IRenderTextureCreateInfo>(s);
    if (self == nullptr) return true;
    if (!self->passInfo) {
        s.rval().setUndefined();
        return true;
    }
    return kit::viewToScript(&*self->passInfo, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__,
                                 "js_ks_IRenderTextureCreateInfo_passInfo_get");
}

bool js_ks_IRenderTextureCreateInfo_passInfo_set(se::State& s) {
    auto* self = kit::self<ks::IRenderTextureCreateInfo>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    if (value.isNullOrUndefined() && self->passInfo) {
        // The pass is about to go: its views must not reach it afterwards.
        kit::detachViewsIn(&*self->passInfo, sizeof(ks::gfx::RenderPassInfo));
    }
    return kit::convert(value, &self->passInfo, s, SOURCE_FILE, __LINE__,
                        "js_ks_IRenderTextureCreateInfo_passInfo_set");
}

bool js_ks_BufferAsset__nativeAsset_get(se::State& s) {
    auto* self = kit::self<ks::BufferAsset>(s);
    if (self == nullptr) return true;
    ks::ArrayBuffer* buffer = self->buffer();
    if (buffer == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_BufferAsset__nativeAsset_get");
    }
    return native_to_sevalue(*buffer, &s.rval());
}

bool js_ks_BufferAsset__nativeAsset_set(se::State& s) {
    auto* self = kit::self<ks::BufferAsset>(s);
    if (self == nullptr) return true;
    ks::ArrayBuffer* buffer = nullptr;
    if (!kit::convert(s.args()[0], &buffer, s, SOURCE_FILE, __LINE__,
                      "js_ks_BufferAsset__nativeAsset_set")) {
        return false;
    }
    self->setBuffer(buffer);
    return true;
}

bool js_ks_BufferAsset_buffer(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::BufferAsset>(s);
    if (self == nullptr) return true;
    ks::ArrayBuffer* buffer = self->buffer();
    if (buffer == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_BufferAsset_buffer");
    }
    return native_to_sevalue(*buffer, &s.rval());
}

bool js_ks_ImageAsset_getData(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::ImageAsset>(s);
    if (self == nullptr) return true;
    if (self->getData() == nullptr) {
        s.rval().setNull();
        return true;
    }
    // A copy: the bytes may be freed or replaced while the script still holds the array.
    return kit::bytesToScript(self->getData(), self->getDataLength(), &s.rval());
}

void upload(ks::SimpleTexture* texture, const kit::Bytes& source, uint32_t level,
            uint32_t arrayIndex) {
    const auto length = static_cast<uint32_t>(std::min<size_t>(source.length, UINT32_MAX));
    texture->uploadData(source.data, length, level, arrayIndex);
}

void detachLevels(ks::TextureCube* cube) { kit::detachViewsOf(cube->getMipmaps()); }

void setCubeImage(ks::TextureCube* cube, const ks::ITextureCubeMipmap* level) {
    if (level == nullptr) {
        detachLevels(cube);
        cube->setImage(nullptr);
        return;
    }
    const ks::ITextureCubeMipmap copy = *level;
    detachLevels(cube);
    cube->setImage(&copy);
}

} // namespace assets_ext

namespace ks {

bool native_to_sevalue(const Asset::NativeDep& from, se::Value* to, se::Object* /*ctx*/) {
    return jsb_detail::toPlainObject({{"uuid", se::Value(from.uuid)},
                                      {"ext", se::Value(from.ext)},
                                      {"__isNative__", se::Value(from.__isNative__)}},
                                     to);
}

bool sevalue_to_native(const se::Value& from, TextureCubeSerializeData::Faces* to,
                       se::Object* ctx) {
    using Faces = TextureCubeSerializeData::Faces;
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<Faces>();
        if (wrapped == nullptr) return false;
        *to = *wrapped;
        return true;
    }
    static const kit::RecordField fields[] = {
        {"front", kit::readMember<&Faces::front>, true},
        {"back", kit::readMember<&Faces::back>, true},
        {"left", kit::readMember<&Faces::left>, true},
        {"right", kit::readMember<&Faces::right>, true},
        {"top", kit::readMember<&Faces::top>, true},
        {"bottom", kit::readMember<&Faces::bottom>, true},
    };
    return kit::readRecordFields(object, to, fields, std::size(fields), ctx);
}

bool sevalue_to_native(const se::Value& from, std::vector<IntrusivePtr<ImageAsset>>* to,
                       se::Object* ctx) {
    return readStrictList(from, to, ctx);
}

} // namespace ks

// ---------------------------------------------------------------------------------------------
// The effect records and the effect asset.

#include "kestrel/bindings/auto/jsb_effect_records.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"

namespace {

// A record field written whole: every view into its old value is cut off first, so none reaches
// the storage the write replaces or resets.
template <typename T>
void detachField(const std::optional<T>& field) {
    if (field) kit::detachViewsIn(&*field, sizeof(T));
}

// An optional record read as a view in place: undefined while unset. `Record` is the bound
// class (a field of its base is reached through it).
template <typename Record, typename Field>
bool optionalViewGet(se::State& s, Field field, int line, const char* function) {
    auto* self = kit::self<Record>(s);
    if (self == nullptr) return true;
    auto& value = self->*field;
    if (!value) {
        s.rval().setUndefined();
        return true;
    }
    return kit::viewToScript(&*value, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, line, function);
}

// An optional record written whole: a new record filled by its converter (kept also when that
// failed); undefined and null unset it.
template <typename Record, typename Field>
bool optionalRecordSet(se::State& s, Field field, int line, const char* function) {
    auto* self = kit::self<Record>(s);
    if (self == nullptr) return true;
    auto& value = self->*field;
    const se::Value& from = s.args()[0];
    if (!from.isNullOrUndefined() && !from.isObject()) {
        return kit::reportConversion(SOURCE_FILE, line, function);
    }
    detachField(value);
    return kit::convert(from, &value, s, SOURCE_FILE, line, function);
}

// assignToGFX…: into the wrapped gfx record itself, else into a temporary from the argument.
template <typename Info, typename Gfx>
bool assignToGfx(se::State& s, void (Info::*assign)(Gfx&) const, int line, const char* function) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, line)) return false;
    auto* self = kit::self<Info>(s);
    if (self == nullptr) return true;
    const se::Value& from = s.args()[0];
    if (from.isObject()) {
        if (Gfx* target = from.toObject()->findTypedPrivateData<Gfx>()) {
            if constexpr (std::is_same_v<Gfx, ks::gfx::BlendState>) {
                // The target list may be resized: views of its elements must not outlive them.
                if (self->targets) kit::detachElementViews(target->targets);
            }
            (self->*assign)(*target);
            return true;
        }
    }
    Gfx temporary{};
    if (!kit::convert(from, &temporary, s, SOURCE_FILE, line, function)) return false;
    (self->*assign)(temporary);
    return true;
}

template <typename Record>
bool definesGet(se::State& s) {
    auto* self = kit::self<Record>(s);
    if (self == nullptr) return true;
    return native_to_sevalue(self->defines, &s.rval());
}

} // namespace

namespace assets_ext {

#define KS_EFFECT_OPTIONAL_RECORD(Record, field)                                  \
    bool js_ks_##Record##_##field##_get(se::State& s) {                           \
        return optionalViewGet<ks::Record>(s, &ks::Record::field, __LINE__,       \
                                           "js_ks_" #Record "_" #field "_get");   \
    }                                                                             \
    bool js_ks_##Record##_##field##_set(se::State& s) {                           \
        return optionalRecordSet<ks::Record>(s, &ks::Record::field, __LINE__,     \
                                             "js_ks_" #Record "_" #field "_set"); \
    }
KS_EFFECT_OPTIONAL_RECORD(IPassStates, rasterizerState)
KS_EFFECT_OPTIONAL_RECORD(IPassStates, depthStencilState)
KS_EFFECT_OPTIONAL_RECORD(IPassStates, blendState)
KS_EFFECT_OPTIONAL_RECORD(IPassInfoFull, rasterizerState)
KS_EFFECT_OPTIONAL_RECORD(IPassInfoFull, depthStencilState)
KS_EFFECT_OPTIONAL_RECORD(IPassInfoFull, blendState)
KS_EFFECT_OPTIONAL_RECORD(IPassInfoFull, stateOverrides)
#undef KS_EFFECT_OPTIONAL_RECORD

bool js_ks_IPropertyInfo_handleInfo_get(se::State& s) {
    auto* self = kit::self<ks::IPropertyInfo>(s);
    if (self == nullptr) return true;
    if (!self->handleInfo) {
        s.rval().setUndefined();
        return true;
    }
    return effect_records::handleInfoToScript(*self->handleInfo, &s.rval());
}

bool js_ks_IPropertyInfo_handleInfo_set(se::State& s) {
    auto* self = kit::self<ks::IPropertyInfo>(s);
    if (self == nullptr) return true;
    return effect_records::readHandleInfo(s.args()[0], &self->handleInfo) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IPropertyInfo_handleInfo_set");
}

bool js_ks_IPropertyInfo_value_get(se::State& s) {
    auto* self = kit::self<ks::IPropertyInfo>(s);
    if (self == nullptr) return true;
    if (!self->value) {
        s.rval().setUndefined();
        return true;
    }
    return effect_records::propertyValueToScript(*self->value, &s.rval());
}

bool js_ks_IPropertyInfo_value_set(se::State& s) {
    auto* self = kit::self<ks::IPropertyInfo>(s);
    if (self == nullptr) return true;
    return effect_records::readPropertyValue(s.args()[0], &self->value);
}

bool js_ks_IPropertyInfo_editor_get(se::State& s) {
    auto* self = kit::self<ks::IPropertyInfo>(s);
    if (self == nullptr) return true;
    return effect_records::propertyEditorToScript(self->editor, &s.rval());
}

bool js_ks_IPropertyInfo_editor_set(se::State& s) {
    auto* self = kit::self<ks::IPropertyInfo>(s);
    if (self == nullptr) return true;
    return effect_records::readPropertyEditor(s.args()[0], &self->editor) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IPropertyInfo_editor_set");
}

bool js_ks_RasterizerStateInfo_assignToGFXRasterizerState(se::State& s) {
    return assignToGfx(s, &ks::RasterizerStateInfo::assignToGFXRasterizerState, __LINE__,
                       "js_ks_RasterizerStateInfo_assignToGFXRasterizerState");
}

bool js_ks_DepthStencilStateInfo_assignToGFXDepthStencilState(se::State& s) {
    return assignToGfx(s, &ks::DepthStencilStateInfo::assignToGFXDepthStencilState, __LINE__,
                       "js_ks_DepthStencilStateInfo_assignToGFXDepthStencilState");
}

bool js_ks_BlendTargetInfo_assignToGFXBlendTarget(se::State& s) {
    return assignToGfx(s, &ks::BlendTargetInfo::assignToGFXBlendTarget, __LINE__,
                       "js_ks_BlendTargetInfo_assignToGFXBlendTarget");
}

bool js_ks_BlendStateInfo_assignToGFXBlendState(se::State& s) {
    return assignToGfx(s, &ks::BlendStateInfo::assignToGFXBlendState, __LINE__,
                       "js_ks_BlendStateInfo_assignToGFXBlendState");
}

bool js_ks_BlendStateInfo_blendColor_get(se::State& s) {
    return optionalViewGet<ks::BlendStateInfo>(s, &ks::BlendStateInfo::blendColor, __LINE__,
                                               "js_ks_BlendStateInfo_blendColor_get");
}

bool js_ks_BlendStateInfo_blendColor_set(se::State& s) {
    auto* self = kit::self<ks::BlendStateInfo>(s);
    if (self == nullptr) return true;
    const se::Value& from = s.args()[0];
    if (from.isNullOrUndefined()) detachField(self->blendColor);
    return effect_records::readBlendColor(from, &self->blendColor, s.thisObject()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_BlendStateInfo_blendColor_set");
}

bool js_ks_BlendStateInfo_targets_get(se::State& s) {
    auto* self = kit::self<ks::BlendStateInfo>(s);
    if (self == nullptr) return true;
    return kit::toScript(self->targets, &s.rval());
}

bool js_ks_BlendStateInfo_targets_set(se::State& s) {
    auto* self = kit::self<ks::BlendStateInfo>(s);
    if (self == nullptr) return true;
    return effect_records::readBlendTargets(s.args()[0], &self->targets, s.thisObject()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_BlendStateInfo_targets_set");
}

bool js_ks_IPassInfoFull_embeddedMacros_get(se::State& s) {
    auto* self = kit::self<ks::IPassInfoFull>(s);
    if (self == nullptr) return true;
    if (!self->embeddedMacros) {
        s.rval().setUndefined();
        return true;
    }
    return native_to_sevalue(*self->embeddedMacros, &s.rval());
}

bool js_ks_IPassInfoFull_embeddedMacros_set(se::State& s) {
    auto* self = kit::self<ks::IPassInfoFull>(s);
    if (self == nullptr) return true;
    return effect_records::readMacros(s.args()[0], &self->embeddedMacros) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IPassInfoFull_embeddedMacros_set");
}

bool js_ks_IPassInfoFull_properties_get(se::State& s) {
    auto* self = kit::self<ks::IPassInfoFull>(s);
    if (self == nullptr) return true;
    if (!self->properties) {
        s.rval().setUndefined();
        return true;
    }
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value entry;
    for (auto& [name, property] : *self->properties) {
        if (!kit::viewToScript(&property, s, &entry)) {
            return kit::reportConversion(SOURCE_FILE, __LINE__,
                                         "js_ks_IPassInfoFull_properties_get");
        }
        object->setProperty(name, entry);
    }
    s.rval().setObject(object, true);
    return true;
}

bool js_ks_IPassInfoFull_properties_set(se::State& s) {
    auto* self = kit::self<ks::IPassInfoFull>(s);
    if (self == nullptr) return true;
    const se::Value& from = s.args()[0];
    if (!from.isNullOrUndefined() && !from.isObject()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IPassInfoFull_properties_set");
    }
    if (self->properties) {
        // The entries go with the old map: their views are cut off first.
        for (const auto& entry : *self->properties) {
            kit::detachViewsIn(&entry.second, sizeof(ks::IPropertyInfo));
        }
    }
    return effect_records::readProperties(from, &self->properties, s.thisObject()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IPassInfoFull_properties_set");
}

bool js_ks_IPassInfoFull_defines_get(se::State& s) { return definesGet<ks::IPassInfoFull>(s); }

bool js_ks_IPassInfoFull_defines_set(se::State& s) {
    auto* self = kit::self<ks::IPassInfoFull>(s);
    if (self == nullptr) return true;
    return sevalue_to_native(s.args()[0], &self->defines) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IPassInfoFull_defines_set");
}

bool js_ks_IDefineInfo_editor_get(se::State& s) {
    auto* self = kit::self<ks::IDefineInfo>(s);
    if (self == nullptr) return true;
    if (!self->editor) {
        s.rval().setUndefined();
        return true;
    }
    return effect_records::defineEditorToScript(*self->editor, &s.rval());
}

bool js_ks_IDefineInfo_editor_set(se::State& s) {
    auto* self = kit::self<ks::IDefineInfo>(s);
    if (self == nullptr) return true;
    return effect_records::readDefineEditor(s.args()[0], &self->editor) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IDefineInfo_editor_set");
}

bool js_ks_IBuiltins_statistics_get(se::State& s) {
    auto* self = kit::self<ks::IBuiltins>(s);
    if (self == nullptr) return true;
    return effect_records::statisticsToScript(self->statistics, &s.rval());
}

bool js_ks_IBuiltins_statistics_set(se::State& s) {
    auto* self = kit::self<ks::IBuiltins>(s);
    if (self == nullptr) return true;
    return effect_records::readStatistics(s.args()[0], &self->statistics) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IBuiltins_statistics_set");
}

bool js_ks_IShaderInfo_getSource(se::State& s) {
    const size_t argc = s.args().size();
    if (argc != 1) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    auto* self = kit::self<ks::IShaderInfo>(s);
    if (self == nullptr) return true;
    std::string version;
    if (!sevalue_to_native(s.args()[0], &version)) {
        // Both native forms take the text, and both refuse it.
        kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IShaderInfo_getSource__SWIG_0");
        kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IShaderInfo_getSource__SWIG_1");
        return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    }
    const ks::IShaderSource* source = self->getSource(version);
    if (source == nullptr) {
        s.rval().setNull();
        return true;
    }
    return kit::viewToScript(const_cast<ks::IShaderSource*>(source), s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IShaderInfo_getSource");
}

bool js_ks_EffectAsset_combinations_get(se::State& s) {
    auto* self = kit::self<ks::EffectAsset>(s);
    if (self == nullptr) return true;
    se::RootedObjectHandle array(se::Object::createArrayObject(self->combinations.size()));
    if (!array) return false;
    se::Value element;
    se::Value values;
    for (size_t i = 0; i < self->combinations.size(); ++i) {
        se::RootedObjectHandle object(se::Object::createPlainObject());
        if (!object) return false;
        for (const auto& [name, candidates] : self->combinations[i]) {
            std::visit(
                [&values](const auto& list) {
                    using List = std::decay_t<decltype(list)>;
                    if constexpr (std::is_same_v<List, std::monostate>) {
                        values.setUndefined();
                    } else {
                        kit::listToScript(list, &values);
                    }
                },
                candidates);
            object->setProperty(name, values);
        }
        element.setObject(object.get());
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    s.rval().setObject(array, true);
    return true;
}

bool js_ks_EffectAsset_combinations_set(se::State& s) {
    auto* self = kit::self<ks::EffectAsset>(s);
    if (self == nullptr) return true;
    std::vector<ks::IPreCompileInfo> combinations;
    // An entry that does not convert holds no value; it never fails the list.
    const bool ok =
        jsb_detail::readArray(s.args()[0], &combinations, typeid(ks::IPreCompileInfo).name(),
                              [&combinations](const se::Value& element, uint32_t i) {
                                  return sevalue_to_native(element, &combinations[i]);
                              });
    if (!ok) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_EffectAsset_combinations_set");
    }
    self->combinations = std::move(combinations);
    return true;
}

bool js_ks_EffectAsset_remove_static(se::State& s) {
    const size_t argc = s.args().size();
    if (argc != 1) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    const se::Value& from = s.args()[0];
    switch (from.getType()) {
    case se::Value::Type::Number:
    case se::Value::Type::String:
    case se::Value::Type::Undefined:
    case se::Value::Type::Null: {
        std::string name;
        sevalue_to_native(from, &name);
        ks::EffectAsset::remove(name);
        return true;
    }
    default: break;
    }
    kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_EffectAsset_remove_static__SWIG_0");
    // The effect form: only an object that wraps an effect (or nothing) is taken as one.
    kit::PointerTo<ks::EffectAsset> effect;
    if (!from.isObject() || !sevalue_to_native(from, &effect)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_EffectAsset_remove_static__SWIG_1");
    }
    ks::EffectAsset::remove(effect.value);
    return true;
}

bool js_ks_EffectAsset_getAll_static(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value effect;
    for (const auto& [name, asset] : ks::EffectAsset::getAll()) {
        if (!kit::pointerToScript(asset.get(), &effect)) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_EffectAsset_getAll_static");
        }
        object->setProperty(name, effect);
    }
    s.rval().setObject(object, true);
    return true;
}

} // namespace assets_ext

// ---- Geometry records

namespace {

template <typename Record, std::optional<ks::Vec3> Record::*Field>
bool optionalVecView(se::State& s, const char* function) {
    Record* self = kit::self<Record>(s);
    if (self == nullptr) return true;
    std::optional<ks::Vec3>& field = self->*Field;
    if (!field.has_value()) {
        s.rval().setUndefined();
        return true;
    }
    return kit::viewToScript(&*field, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, function);
}

template <typename T>
constexpr se::Object::TypedArrayType typedArrayKind() {
    using Kind = se::Object::TypedArrayType;
    if constexpr (std::is_same_v<T, int8_t>)
        return Kind::INT8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return Kind::INT16;
    else if constexpr (std::is_same_v<T, int32_t>)
        return Kind::INT32;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return Kind::UINT8;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return Kind::UINT16;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return Kind::UINT32;
    else if constexpr (std::is_same_v<T, float>)
        return Kind::FLOAT32;
    else
        return Kind::FLOAT64;
}

} // namespace

namespace assets_ext {

bool js_ks_IGeometry_minPos_get(se::State& s) {
    return optionalVecView<ks::IGeometry, &ks::IGeometry::minPos>(s, "js_ks_IGeometry_minPos_get");
}
bool js_ks_IGeometry_maxPos_get(se::State& s) {
    return optionalVecView<ks::IGeometry, &ks::IGeometry::maxPos>(s, "js_ks_IGeometry_maxPos_get");
}
bool js_ks_IDynamicGeometry_minPos_get(se::State& s) {
    return optionalVecView<ks::IDynamicGeometry, &ks::IDynamicGeometry::minPos>(
        s, "js_ks_IDynamicGeometry_minPos_get");
}
bool js_ks_IDynamicGeometry_maxPos_get(se::State& s) {
    return optionalVecView<ks::IDynamicGeometry, &ks::IDynamicGeometry::maxPos>(
        s, "js_ks_IDynamicGeometry_maxPos_get");
}

} // namespace assets_ext

namespace ks {

template <typename T>
bool sevalue_to_native(const se::Value& from, TypedArrayTemp<T>* to, se::Object* /*ctx*/) {
    if (from.isNullOrUndefined()) {
        to->setScriptTypedArray(nullptr);
        return true;
    }
    se::Object* object = from.isObject() ? from.toObject() : nullptr;
    if (object == nullptr || !object->isTypedArray() ||
        object->getTypedArrayType() != typedArrayKind<T>()) {
        return false;
    }
    to->setScriptTypedArray(object);
    return true;
}

template <typename T>
bool native_to_sevalue(const TypedArrayTemp<T>& from, se::Value* to, se::Object* /*ctx*/) {
    if (se::Object* array = from.getScriptTypedArray()) {
        to->setObject(array);
    } else {
        to->setNull();
    }
    return true;
}

#define KS_ASSETS_TYPED_ARRAY_FIELD(T)                                                  \
    template bool sevalue_to_native(const se::Value&, TypedArrayTemp<T>*, se::Object*); \
    template bool native_to_sevalue(const TypedArrayTemp<T>&, se::Value*, se::Object*);
KS_ASSETS_TYPED_ARRAY_FIELD(int8_t)
KS_ASSETS_TYPED_ARRAY_FIELD(int16_t)
KS_ASSETS_TYPED_ARRAY_FIELD(int32_t)
KS_ASSETS_TYPED_ARRAY_FIELD(uint8_t)
KS_ASSETS_TYPED_ARRAY_FIELD(uint16_t)
KS_ASSETS_TYPED_ARRAY_FIELD(uint32_t)
KS_ASSETS_TYPED_ARRAY_FIELD(float)
KS_ASSETS_TYPED_ARRAY_FIELD(double)
#undef KS_ASSETS_TYPED_ARRAY_FIELD

} // namespace ks

// ---- Materials

namespace {

// One macro record, or one IPassStates record, or a list of either; Alternative is the single
// record type. An array gives a fresh list, any other value a fresh record; the variant changes
// only when the conversion succeeds.
template <typename Alternative, typename Variant>
bool readRecordVariant(const se::Value& from, Variant* to, se::Object* ctx) {
    se::Object* object = from.toObject();
    if (object != nullptr && object->isArray()) {
        std::vector<Alternative> list;
        if (!sevalue_to_native(from, &list, ctx)) return false;
        *to = std::move(list);
        return true;
    }
    Alternative record{};
    if (!sevalue_to_native(from, &record, ctx)) return false;
    *to = std::move(record);
    return true;
}

// The optional variant field of the record: undefined and null unset it; otherwise it is set,
// holding no value until a conversion succeeds.
template <typename Alternative, typename Variant>
bool readOptionalRecordVariant(const se::Value& from, std::optional<Variant>* to, se::Object* ctx) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    Variant value;
    const bool ok = readRecordVariant<Alternative>(from, &value, ctx);
    *to = std::move(value);
    return ok;
}

// A list of records: a new array of copies the script owns (macro records as plain objects).
template <typename T>
bool recordListToScript(const std::vector<T>& list, se::Value* to) {
    if constexpr (std::is_same_v<T, ks::MacroRecord>) {
        se::RootedObjectHandle array(se::Object::createArrayObject(list.size()));
        if (!array) return false;
        se::Value element;
        for (size_t i = 0; i < list.size(); ++i) {
            native_to_sevalue(list[i], &element, nullptr);
            array->setArrayElement(static_cast<uint32_t>(i), element);
        }
        to->setObject(array, true);
        return true;
    } else {
        return kit::listToScript(list, to);
    }
}

} // namespace

namespace ks {

bool sevalue_to_native(const se::Value& from, IMaterialInfo* to, se::Object* ctx) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<IMaterialInfo>();
        if (wrapped == nullptr) return false;
        *to = *wrapped;
        return true;
    }
    bool ok = true;
    se::Value value;
    if (object->getProperty("effectAsset", &value) && !value.isNullOrUndefined()) {
        // Only undefined and null are singled out: another kind or class fails the record.
        ok = ::sevalue_to_native(value, &to->effectAsset, ctx) && ok;
    }
    if (object->getProperty("effectName", &value) && !value.isNullOrUndefined()) {
        ok = ::sevalue_to_native(value, &to->effectName, ctx) && ok;
    }
    if (object->getProperty("technique", &value) && !value.isNullOrUndefined()) {
        uint32_t technique = 0;
        ::sevalue_to_native(value, &technique, ctx);
        to->technique = technique;
    }
    if (object->getProperty("defines", &value) && !value.isNullOrUndefined()) {
        ok = readOptionalRecordVariant<MacroRecord>(value, &to->defines, ctx) && ok;
    }
    if (object->getProperty("states", &value) && !value.isNullOrUndefined()) {
        ok = readOptionalRecordVariant<IPassStates>(value, &to->states, ctx) && ok;
    }
    return ok;
}

} // namespace ks

namespace assets_ext {

bool js_ks_IMaterialInfo_defines_get(se::State& s) {
    auto* self = kit::self<ks::IMaterialInfo>(s);
    if (self == nullptr) return true;
    s.rval().setUndefined();
    if (!self->defines) return true;
    if (const auto* record = std::get_if<ks::MacroRecord>(&*self->defines)) {
        return native_to_sevalue(*record, &s.rval(), nullptr);
    }
    if (const auto* list = std::get_if<std::vector<ks::MacroRecord>>(&*self->defines)) {
        return recordListToScript(*list, &s.rval());
    }
    return true;
}

bool js_ks_IMaterialInfo_defines_set(se::State& s) {
    auto* self = kit::self<ks::IMaterialInfo>(s);
    if (self == nullptr) return true;
    return readOptionalRecordVariant<ks::MacroRecord>(s.args()[0], &self->defines,
                                                      s.thisObject()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IMaterialInfo_defines_set");
}

bool js_ks_IMaterialInfo_states_get(se::State& s) {
    auto* self = kit::self<ks::IMaterialInfo>(s);
    if (self == nullptr) return true;
    s.rval().setUndefined();
    if (!self->states) return true;
    if (auto* record = std::get_if<ks::IPassStates>(&*self->states)) {
        return kit::viewToScript(record, s, &s.rval());
    }
    if (const auto* list = std::get_if<std::vector<ks::IPassStates>>(&*self->states)) {
        return recordListToScript(*list, &s.rval());
    }
    return true;
}

bool js_ks_IMaterialInfo_states_set(se::State& s) {
    auto* self = kit::self<ks::IMaterialInfo>(s);
    if (self == nullptr) return true;
    // The single record moves or goes: its view is cut off first, as other views are.
    if (self->states) {
        if (auto* record = std::get_if<ks::IPassStates>(&*self->states)) {
            kit::detachViewsIn(record, sizeof(*record));
        }
    }
    return readOptionalRecordVariant<ks::IPassStates>(s.args()[0], &self->states, s.thisObject()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IMaterialInfo_states_set");
}

bool js_ks_Material__defines_get(se::State& s) {
    auto* self = kit::self<ks::Material>(s);
    if (self == nullptr) return true;
    return recordListToScript(self->getDefines(), &s.rval());
}

bool js_ks_Material__propsInternal_get(se::State& s) {
    auto* self = kit::self<ks::Material>(s);
    if (self == nullptr) return true;
    return ks::native_to_sevalue(self->getPropsInternal(), &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Material__propsInternal_get");
}

bool js_ks_Material__propsInternal_set(se::State& s) {
    auto* self = kit::self<ks::Material>(s);
    if (self == nullptr) return true;
    return ks::sevalue_to_native(s.args()[0], &self->getPropsInternal(), s.thisObject()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Material__propsInternal_set");
}

bool js_ks_Material__getProperty(se::State& s) {
    const size_t argc = s.args().size();
    if (argc != 1 && argc != 2) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    auto* self = kit::self<ks::Material>(s);
    if (self == nullptr) return true;
    const char* function =
        argc == 2 ? "js_ks_Material__getProperty__SWIG_0" : "js_ks_Material__getProperty__SWIG_1";
    std::string name;
    int32_t passIdx = -1;
    if (!kit::convert(s.args()[0], &name, s, SOURCE_FILE, __LINE__, function) ||
        (argc == 2 && !kit::convert(s.args()[1], &passIdx, s, SOURCE_FILE, __LINE__, function))) {
        return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    }
    const ks::MaterialPropertyVariant* found = self->getProperty(name, passIdx);
    if (found == nullptr) {
        s.rval().setNull();
        return true;
    }
    return ks::native_to_sevalue(*found, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, function);
}

} // namespace assets_ext
