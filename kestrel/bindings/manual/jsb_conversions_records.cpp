#include "kestrel/bindings/manual/jsb_conversions_records.h"

#include "extensions/assets-manager/Manifest.h"
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/SimpleTexture.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/network/Downloader.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

// The position reports carry the conversions' unit name, whichever unit makes them.
#define JSB_CONVERT_FAILED(...) \
    JSB_REPORT_AT(jsb_detail::conversionsSourceFile(), "sevalue_to_native", __VA_ARGS__)

namespace {

using jsb_detail::classNameOf;

bool wrapsNothing(const se::Object* object) {
    return object->getPrivateObject() == nullptr || object->getPrivateData() == nullptr;
}

// A native object of the wrong class must not be taken (and referenced) as the type a field
// expects.
void reportWrongClass(const se::Object* object, const char* expected) {
    JSB_CONVERT_FAILED("Convert parameter to %s failed: the object is a %s", expected,
                       classNameOf(object));
}

// The texture asset an object wraps, whichever texture type its holder was made for; null for
// any other native.
ks::TextureBase* heldTextureAsset(const se::Object* object) {
    return jsb_detail::heldAsOneOf<ks::TextureBase, ks::Texture2D, ks::TextureCube,
                                   ks::RenderTexture, ks::SimpleTexture>(object);
}

// A cube-texture field of the skybox. Absent, or an object that wraps nothing, is no texture.
struct CubeTextureField {
    ks::TextureCube* texture{nullptr};
    operator ks::TextureCube*() const { return texture; } // what the setter takes
};

bool sevalue_to_native(const se::Value& from, CubeTextureField* to, se::Object* /*ctx*/) {
    to->texture = nullptr;
    if (from.isNullOrUndefined()) return true;
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (wrapsNothing(object)) return true;
    auto* cube = object->findTypedPrivateData<ks::TextureCube>();
    if (cube == nullptr) cube = dynamic_cast<ks::TextureCube*>(heldTextureAsset(object));
    if (cube == nullptr) {
        reportWrongClass(object, "TextureCube");
        return false;
    }
    to->texture = cube;
    return true;
}

// "accurate" is read as a number: true when not 0.
struct NonZeroFlag {
    bool value{false};
    operator bool() const { return value; } // what the setter takes
};

bool sevalue_to_native(const se::Value& from, NonZeroFlag* to, se::Object* /*ctx*/) {
    to->value = from.toFloat() != 0.0F;
    return true;
}

// "maxReceived" is a float made an unsigned count: a negative or NaN count is none and a huge one
// the largest (a plain cast of those is undefined).
struct Count {
    uint32_t value{0};
    operator uint32_t() const { return value; } // what the setter takes
};

bool sevalue_to_native(const se::Value& from, Count* to, se::Object* /*ctx*/) {
    const float number = from.toFloat();
    if (!(number > 0.0F)) {
        to->value = 0;
    } else if (number >= 4294967296.0F) {
        to->value = std::numeric_limits<uint32_t>::max();
    } else {
        to->value = static_cast<uint32_t>(number);
    }
    return true;
}

// The environment records are read through their setters, in this order: a property the object
// lacks is reported and skipped, one that does not convert is reported and skipped, and the
// record converts whatever its fields did.
using ks::scene::FogInfo;
using ks::scene::ShadowsInfo;
using ks::scene::SkyboxInfo;
constexpr kit::BadField BY_SETTER = kit::BadField::REPORT_AND_KEEP;

constexpr kit::RecordField FOG_INFO_FIELDS[] = {
    {"type", kit::readSetter<&FogInfo::setType, int32_t>, BY_SETTER},
    {"fogColor", kit::readSetter<&FogInfo::setFogColor>, BY_SETTER},
    {"enabled", kit::readSetter<&FogInfo::setEnabled>, BY_SETTER},
    {"fogDensity", kit::readSetter<&FogInfo::setFogDensity>, BY_SETTER},
    {"fogStart", kit::readSetter<&FogInfo::setFogStart>, BY_SETTER},
    {"fogEnd", kit::readSetter<&FogInfo::setFogEnd>, BY_SETTER},
    {"fogAtten", kit::readSetter<&FogInfo::setFogAtten>, BY_SETTER},
    {"fogTop", kit::readSetter<&FogInfo::setFogTop>, BY_SETTER},
    {"fogRange", kit::readSetter<&FogInfo::setFogRange>, BY_SETTER},
    {"accurate", kit::readSetter<&FogInfo::setAccurate, NonZeroFlag>, BY_SETTER},
};

constexpr kit::RecordField SHADOWS_INFO_FIELDS[] = {
    {"type", kit::readSetter<&ShadowsInfo::setType, int32_t>, BY_SETTER},
    {"enabled", kit::readSetter<&ShadowsInfo::setEnabled>, BY_SETTER},
    {"planeDirection", kit::readSetter<&ShadowsInfo::setPlaneDirection>, BY_SETTER},
    {"planeHeight", kit::readSetter<&ShadowsInfo::setPlaneHeight>, BY_SETTER},
    {"shadowColor", kit::readSetter<&ShadowsInfo::setShadowColor>, BY_SETTER},
    {"maxReceived", kit::readSetter<&ShadowsInfo::setMaxReceived, Count>, BY_SETTER},
    {"size", kit::readSetter<&ShadowsInfo::setShadowMapSize>, BY_SETTER},
};

constexpr kit::RecordField SKYBOX_INFO_FIELDS[] = {
    {"envmap", kit::readSetter<&SkyboxInfo::setEnvmap, CubeTextureField>, BY_SETTER},
    {"diffuseMap", kit::readSetter<&SkyboxInfo::setDiffuseMap, CubeTextureField>, BY_SETTER},
    {"enabled", kit::readSetter<&SkyboxInfo::setEnabled>, BY_SETTER},
    {"useIBL", kit::readSetter<&SkyboxInfo::setUseIBL>, BY_SETTER},
    {"useHDR", kit::readSetter<&SkyboxInfo::setUseHDR>, BY_SETTER},
    {"applyDiffuseMap", kit::readSetter<&SkyboxInfo::setApplyDiffuseMap>, BY_SETTER},
};

} // namespace

// Environment settings.

bool sevalue_to_native(const se::Value& from, ks::scene::FogInfo* to, se::Object* /*ctx*/) {
    se::Object* o = from.toObject();
    if (o == nullptr) {
        JSB_CONVERT_FAILED("Convert parameter to FogInfo failed!");
        return false;
    }
    kit::readRecordFields(o, to, FOG_INFO_FIELDS, o);
    return true;
}

bool sevalue_to_native(const se::Value& from, ks::scene::ShadowsInfo* to, se::Object* /*ctx*/) {
    se::Object* o = from.toObject();
    if (o == nullptr) {
        JSB_CONVERT_FAILED("Convert parameter to ShadowInfo failed!");
        return false;
    }
    kit::readRecordFields(o, to, SHADOWS_INFO_FIELDS, o);
    return true;
}

bool sevalue_to_native(const se::Value& from, ks::scene::SkyboxInfo* to, se::Object* /*ctx*/) {
    se::Object* o = from.toObject();
    if (o == nullptr) {
        JSB_CONVERT_FAILED("Convert parameter to SkyboxInfo failed!");
        return false;
    }
    kit::readRecordFields(o, to, SKYBOX_INFO_FIELDS, o);
    return true;
}

// Shader macros.

bool sevalue_to_native(const se::Value& from, ks::MacroValue* to, se::Object* /*ctx*/) {
    switch (from.getType()) {
    case se::Value::Type::Number: *to = from.toInt32(); return true;
    case se::Value::Type::Boolean: *to = from.toBoolean(); return true;
    case se::Value::Type::String: *to = from.toString(); return true;
    default: return false;
    }
}

bool sevalue_to_native(const se::Value& from, ks::MacroRecord* to, se::Object* /*ctx*/) {
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (!object) {
        JSB_CONVERT_FAILED("sevalue_to_native(ks::MacroRecord), not an object");
        return false;
    }
    std::vector<std::string> keys;
    object->getAllKeys(&keys);
    se::Value property;
    for (const std::string& key : keys) {
        if (!object->getProperty(key, &property)) continue;
        // A new entry starts empty; a value of another kind leaves the entry as it is.
        sevalue_to_native(property, &(*to)[key]);
    }
    return true;
}

bool native_to_sevalue(const ks::MacroRecord& from, se::Value* to, se::Object* /*ctx*/) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value value;
    for (const auto& [name, macro] : from) {
        std::visit(
            [&value](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, std::monostate>) {
                    value.setUndefined();
                } else {
                    native_to_sevalue(held, &value);
                }
            },
            macro);
        object->setProperty(name, value);
    }
    to->setObject(object, true);
    return true;
}

bool sevalue_to_native(const se::Value& from, std::vector<ks::MacroRecord>* to,
                       se::Object* /*ctx*/) {
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    if (!from.isObject()) {
        JSB_CONVERT_FAILED("sevalue_to_native(ksstd::vector<ks::MacroRecord>), not an object");
        return false;
    }
    se::RootedObjectHandle array(jsb_detail::takeObject(from));
    if (!array || !array->isArray()) return true; // an object of another kind leaves the list
    jsb_detail::readArrayElements(array.get(), to, typeid(ks::MacroRecord).name(),
                                  [to](const se::Value& element, uint32_t i) {
                                      if (!element.isObject())
                                          return true; // the record stays as it was
                                      ks::MacroRecord record;
                                      sevalue_to_native(element, &record);
                                      (*to)[i] = std::move(record);
                                      return true;
                                  });
    return true;
}

// Material property values.

namespace {

bool hasProperty(se::Object* object, const char* key) {
    se::Value unused;
    return object->getProperty(key, &unused, true);
}

float floatProperty(se::Object* object, const char* key) {
    se::Value value;
    object->getProperty(key, &value, true);
    return value.toFloat();
}

bool isTextureAssetClass(const se::Object* object) {
    if (object->getClass() == nullptr) return false;
    const std::string& name = object->getClass()->getName();
    return name == "Texture2D" || name == "TextureCube" || name == "RenderTexture";
}

// A bound maths object (a script's `new jsb.Vec4(...)`) carries its value natively, without
// the x/y/z/w properties of the script-side classes.
template <typename T>
bool readWrapped(se::Object* object, ks::MaterialProperty* to) {
    const T* held = object->findTypedPrivateData<T>();
    if (held != nullptr) *to = *held;
    return held != nullptr;
}

bool readMaterialObject(se::Object* object, ks::MaterialProperty* to) {
    if (object->getClass() != nullptr &&
        (readWrapped<ks::Vec4>(object, to) || readWrapped<ks::Vec3>(object, to) ||
         readWrapped<ks::Vec2>(object, to) || readWrapped<ks::Color>(object, to) ||
         readWrapped<ks::Quaternion>(object, to) || readWrapped<ks::Mat4>(object, to) ||
         readWrapped<ks::Mat3>(object, to))) {
        return true;
    }
    se::Value value;
    if (object->getProperty("_val", &value, true)) {
        const uint32_t packed = value.toUint32();
        *to = ks::Color(static_cast<uint8_t>(packed & 0xFFU), static_cast<uint8_t>(packed >> 8U),
                        static_cast<uint8_t>(packed >> 16U), static_cast<uint8_t>(packed >> 24U));
        return true;
    }
    if (hasProperty(object, "x") && hasProperty(object, "y")) {
        const float x = floatProperty(object, "x");
        const float y = floatProperty(object, "y");
        if (!hasProperty(object, "z")) {
            *to = ks::Vec2(x, y);
        } else if (!hasProperty(object, "w")) {
            *to = ks::Vec3(x, y, floatProperty(object, "z"));
        } else if (hasProperty(object, "getEulerAngles")) {
            *to = ks::Quaternion(x, y, floatProperty(object, "z"), floatProperty(object, "w"));
        } else {
            *to = ks::Vec4(x, y, floatProperty(object, "z"), floatProperty(object, "w"));
        }
        return true;
    }
    if (hasProperty(object, "m00") && hasProperty(object, "m08")) {
        const se::Value self(object);
        if (hasProperty(object, "m15")) {
            ks::Mat4 matrix;
            ::sevalue_to_native(self, &matrix);
            *to = matrix;
        } else {
            ks::Mat3 matrix;
            ::sevalue_to_native(self, &matrix);
            *to = matrix;
        }
        return true;
    }
    const bool wrapsNone = wrapsNothing(object);
    if (hasProperty(object, "_id") || isTextureAssetClass(object)) {
        ks::TextureBase* texture = wrapsNone ? nullptr : heldTextureAsset(object);
        if (!wrapsNone && texture == nullptr) {
            reportWrongClass(object, "TextureBase");
            return false;
        }
        *to = ks::IntrusivePtr<ks::TextureBase>(texture);
        return true;
    }
    ks::gfx::Texture* texture =
        wrapsNone ? nullptr : object->findTypedPrivateData<ks::gfx::Texture>();
    if (!wrapsNone && texture == nullptr) {
        reportWrongClass(object, "gfx.Texture");
        return false;
    }
    *to = ks::IntrusivePtr<ks::gfx::Texture>(texture);
    return true;
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::MaterialProperty* to, se::Object* /*ctx*/) {
    switch (from.getType()) {
    case se::Value::Type::Undefined:
    case se::Value::Type::Null: *to = std::monostate{}; return true;
    case se::Value::Type::Number: {
        const double number = from.toDouble();
        if (std::trunc(number) == number) {
            *to = from.toInt32();
        } else {
            *to = static_cast<float>(number);
        }
        return true;
    }
    case se::Value::Type::Object: return readMaterialObject(from.toObject(), to);
    default: return false; // String, Boolean and BigInt
    }
}

// Effect records.

bool sevalue_to_native(const se::Value& from, ks::IPreCompileInfoValueType* to,
                       se::Object* /*ctx*/) {
    se::RootedObjectHandle array(jsb_detail::takeObject(from));
    if (!array || !array->isArray()) {
        JSB_CONVERT_FAILED("faild to convert to IPreCompileInfoValueType");
        return false;
    }
    uint32_t length = 0;
    if (!jsb_detail::readArrayLength(array.get(), &length)) return false;
    if (length == 0) {
        *to = std::vector<bool>();
        return false;
    }
    se::Value first;
    array->getArrayElement(0, &first);
    const se::Value list(array.get());
    switch (first.getType()) {
    case se::Value::Type::Number: {
        std::vector<int32_t> values;
        sevalue_to_native(list, &values);
        *to = std::move(values);
        return true;
    }
    case se::Value::Type::String: {
        std::vector<std::string> values;
        sevalue_to_native(list, &values);
        *to = std::move(values);
        return true;
    }
    case se::Value::Type::Boolean: {
        std::vector<bool> values;
        sevalue_to_native(list, &values);
        *to = std::move(values);
        return true;
    }
    default: return false;
    }
}

bool sevalue_to_native(const se::Value& from, ks::IPropertyValue* to, se::Object* /*ctx*/) {
    if (from.isString()) {
        *to = from.toString();
        return true;
    }
    se::RootedObjectHandle array(jsb_detail::takeObject(from));
    if (!array || !array->isArray()) return true;
    std::vector<float> values;
    jsb_detail::readArrayElements(array.get(), &values, typeid(float).name(),
                                  [&values](const se::Value& element, uint32_t i) {
                                      values[i] = element.isNumber() ? element.toFloat() : 0.0F;
                                      return true;
                                  });
    *to = std::move(values);
    return true;
}

bool sevalue_to_native(const se::Value& from, ks::IPropertyEditorValue* to, se::Object* /*ctx*/) {
    switch (from.getType()) {
    case se::Value::Type::Number: *to = from.toFloat(); return true;
    case se::Value::Type::Boolean: *to = from.toBoolean(); return true;
    case se::Value::Type::String: *to = from.toString(); return true;
    case se::Value::Type::Object: {
        std::vector<float> values;
        if (!sevalue_to_native(from, &values)) return false;
        *to = std::move(values);
        return true;
    }
    default: *to = std::monostate{}; return true; // absent and BigInt
    }
}

bool sevalue_to_native(const se::Value& from, ks::IDefineEditorInfo::mapped_type* to,
                       se::Object* /*ctx*/) {
    if (from.isString()) {
        *to = from.toString();
    } else if (from.isBoolean()) {
        *to = from.toBoolean();
    }
    return true;
}

namespace {

// Every own key gets its entry, made with the value type's default when missing; one that fails
// does not stop the others.
template <typename Map>
bool readEntries(const se::Value& from, Map* to) {
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    std::vector<std::string> keys;
    if (!object->getAllKeys(&keys)) return false;
    se::Value property;
    for (const std::string& key : keys) {
        if (!object->getProperty(key, &property)) continue;
        ::sevalue_to_native(property, &(*to)[key]);
    }
    return true;
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::IPreCompileInfo* to, se::Object* /*ctx*/) {
    return readEntries(from, to);
}

bool sevalue_to_native(const se::Value& from, ks::IPropertyEditorInfo* to, se::Object* /*ctx*/) {
    return readEntries(from, to);
}

bool sevalue_to_native(const se::Value& from, ks::IDefineEditorInfo* to, se::Object* /*ctx*/) {
    return readEntries(from, to);
}

// The skeleton loader's texture map.

bool sevalue_to_native(const se::Value& from, SkeletonTextureMap* to, se::Object* /*ctx*/) {
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    se::Object* object = from.toObject();
    std::vector<std::string> keys;
    if (object == nullptr || !object->getAllKeys(&keys)) {
        to->clear();
        return false;
    }
    se::Value value;
    for (const std::string& key : keys) {
        if (key.size() < 4 || key.find(".png") == std::string::npos) continue;
        se::Object* texture = nullptr;
        if (object->getProperty(key, &value)) texture = value.toObject();
        if (texture == nullptr) {
            to->clear();
            return false;
        }
        // Without a native texture there is nothing to reference: as bad as a wrong class.
        auto* native = wrapsNothing(texture)
                           ? nullptr
                           : texture->findTypedPrivateData<ks::middleware::Texture2D>();
        if (native == nullptr) {
            reportWrongClass(texture, "middleware.Texture2D");
            to->clear();
            return false;
        }
        (*to)[key] = native; // releases a texture held under the key before
    }
    return true;
}

// Skeleton runtime strings.

// A String's text up to its first zero byte; undefined and null give no text; another kind
// fails quietly (the bindings' failure lines name the member), the string unchanged.
bool sevalue_to_native(const se::Value& from, spine::String* to, se::Object* /*ctx*/) {
    if (from.isNullOrUndefined()) {
        *to = static_cast<const char*>(nullptr);
        return true;
    }
    if (!from.isString()) return false;
    *to = from.toString().c_str();
    return true;
}

// Native -> script value.

bool native_to_sevalue(const ks::Asset::NativeDep& from, se::Value* to, se::Object* /*ctx*/) {
    return jsb_detail::toPlainObject({{"uuid", se::Value(from.uuid)},
                                      {"ext", se::Value(from.ext)},
                                      {"__isNative__", se::Value(from.__isNative__)}},
                                     to);
}

bool native_to_sevalue(const ks::extension::ManifestAsset& from, se::Value* to,
                       se::Object* /*ctx*/) {
    return jsb_detail::toPlainObject({{"md5", se::Value(from.md5)},
                                      {"path", se::Value(from.path)},
                                      {"compressed", se::Value(from.compressed)},
                                      {"size", se::Value(from.size)},
                                      {"downloadState", se::Value(from.downloadState)}},
                                     to);
}

bool native_to_sevalue(const ks::network::DownloadTask& from, se::Value* to, se::Object* /*ctx*/) {
    return jsb_detail::toPlainObject({{"identifier", se::Value(from.identifier)},
                                      {"requestURL", se::Value(from.requestURL)},
                                      {"storagePath", se::Value(from.storagePath)}},
                                     to);
}

bool native_to_sevalue(const spine::String& from, se::Value* to, se::Object* /*ctx*/) {
    if (from.buffer() == nullptr) {
        to->setNull();
    } else {
        to->setString(std::string(from.buffer(), from.length()));
    }
    return true;
}

bool native_to_sevalue(const spine::Vector<spine::String>& from, se::Value* to, se::Object* ctx) {
    const spine::Vector<spine::String> strings(from); // a copy of every string
    se::RootedObjectHandle array(se::Object::createArrayObject(strings.size()));
    if (!array) return false;
    se::Value element;
    for (size_t i = 0; i < strings.size(); ++i) {
        native_to_sevalue(strings[i], &element, ctx);
        if (!array->setArrayElement(static_cast<uint32_t>(i), element)) {
            to->setUndefined();
            return false;
        }
    }
    to->setObject(array, true);
    return true;
}

// Material property variants and maps.

namespace ks {

bool sevalue_to_native(const se::Value& from, MaterialPropertyList* to, se::Object* ctx) {
    return jsb_detail::readArray(from, to, typeid(MaterialProperty).name(),
                                 [to, ctx](const se::Value& element, uint32_t i) {
                                     MaterialProperty value;
                                     const bool ok = ::sevalue_to_native(element, &value, ctx);
                                     (*to)[i] = ok ? std::move(value) : MaterialProperty();
                                     return ok;
                                 });
}

bool sevalue_to_native(const se::Value& from, MaterialPropertyVariant* to, se::Object* ctx) {
    if (from.isObject()) {
        se::RootedObjectHandle object(jsb_detail::takeObject(from));
        if (object && object->isArray()) {
            MaterialPropertyList list;
            if (!sevalue_to_native(from, &list, ctx)) return false;
            *to = std::move(list);
            return true;
        }
    }
    MaterialProperty value;
    if (!::sevalue_to_native(from, &value, ctx)) return false;
    *to = std::move(value);
    return true;
}

bool sevalue_to_native(const se::Value& from, MaterialPropertyMap* to, se::Object* ctx) {
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (!object) return false;
    std::vector<std::string> keys;
    object->getAllKeys(&keys);
    se::Value value;
    for (const std::string& key : keys) {
        if (!object->getProperty(key, &value)) continue;
        // A value that does not convert leaves the entry as it was (none when new).
        sevalue_to_native(value, &(*to)[key], ctx);
    }
    return true;
}

bool sevalue_to_native(const se::Value& from, std::vector<MaterialPropertyMap>* to,
                       se::Object* ctx) {
    return jsb_detail::readArray(from, to, typeid(MaterialPropertyMap).name(),
                                 [to, ctx](const se::Value& element, uint32_t i) {
                                     return sevalue_to_native(element, &(*to)[i], ctx);
                                 });
}

bool native_to_sevalue(const MaterialProperty& from, se::Value* to, se::Object* /*ctx*/) {
    return std::visit(
        [to](const auto& value) -> bool {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                to->setUndefined();
                return true;
            } else if constexpr (std::is_same_v<T, float>) {
                to->setFloat(value);
                return true;
            } else if constexpr (std::is_same_v<T, int32_t>) {
                to->setInt32(value);
                return true;
            } else if constexpr (kit::IsIntrusive<T>::value) {
                return kit::pointerToScript(value.get(), to);
            } else {
                return kit::copyToScript(value, to);
            }
        },
        from);
}

bool native_to_sevalue(const MaterialPropertyVariant& from, se::Value* to, se::Object* ctx) {
    if (const auto* property = std::get_if<MaterialProperty>(&from)) {
        return native_to_sevalue(*property, to, ctx);
    }
    if (const auto* list = std::get_if<MaterialPropertyList>(&from)) {
        se::RootedObjectHandle array(se::Object::createArrayObject(list->size()));
        if (!array) return false;
        se::Value element;
        for (size_t i = 0; i < list->size(); ++i) {
            native_to_sevalue((*list)[i], &element, ctx);
            array->setArrayElement(static_cast<uint32_t>(i), element);
        }
        to->setObject(array, true);
        return true;
    }
    to->setUndefined();
    return true;
}

bool native_to_sevalue(const MaterialPropertyMap& from, se::Value* to, se::Object* ctx) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value value;
    for (const auto& [name, property] : from) {
        native_to_sevalue(property, &value, ctx);
        object->setProperty(name, value);
    }
    to->setObject(object, true);
    return true;
}

bool native_to_sevalue(const std::vector<MaterialPropertyMap>& from, se::Value* to,
                       se::Object* ctx) {
    se::RootedObjectHandle array(se::Object::createArrayObject(from.size()));
    if (!array) return false;
    se::Value element;
    for (size_t i = 0; i < from.size(); ++i) {
        native_to_sevalue(from[i], &element, ctx);
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    to->setObject(array, true);
    return true;
}

} // namespace ks
