#include "kestrel/bindings/auto/jsb_assets_ext.h"

#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/BufferAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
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
