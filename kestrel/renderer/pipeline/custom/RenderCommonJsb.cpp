#include "kestrel/renderer/pipeline/custom/RenderCommonJsb.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

#include <cstring>
#include <string>
#include <typeinfo>

namespace {

// The unit name and lines the record reports carry: scripts' tools match on them, so they are
// fixed numbers rather than wherever the calls sit in this file.
constexpr const char* SOURCE_FILE = "kestrel/renderer/pipeline/custom/RenderCommonJsb";
constexpr int LIGHT_INFO_LINE = 238;
constexpr int RESOLVE_PAIR_LINE = 342;
constexpr int COPY_PAIR_LINE = 372;
constexpr int UPLOAD_PAIR_LINE = 422;
constexpr int MOVE_PAIR_LINE = 460;

void reportNotAnObject(int line, const char* message) {
    JSB_REPORT_AT_LINE(SOURCE_FILE, line, "sevalue_to_native", "%s", message);
}

// Reads one property of a record: undefined and null leave the field. A value that does not
// convert leaves what its conversion left and makes the result false.
template <typename T>
bool readField(se::Object* object, const char* key, T* field) {
    se::Value value;
    object->getProperty(key, &value, true);
    if (value.isNullOrUndefined()) return true;
    return sevalue_to_native(value, field, object);
}

bool readText(se::Object* object, const char* key, ksstd::pmr::string* field) {
    std::string text;
    se::Value value;
    object->getProperty(key, &value, true);
    if (value.isNullOrUndefined()) return true;
    if (!sevalue_to_native(value, &text, object)) return false;
    field->assign(text.data(), text.size());
    return true;
}

template <typename T>
bool holdsType(const char* typeName) {
    const char* wanted = typeid(T).name();
    return typeName == wanted || std::strcmp(typeName, wanted) == 0;
}

const char* classNameOf(const se::Object* object) {
    return object->getClass() ? object->getClass()->getName().c_str() : "plain object";
}

// The light a script object wraps, whichever light kind its holder names; null for anything
// else.
ks::scene::Light* wrappedLight(const se::Object* object) {
    if (object->getPrivateObject() == nullptr || object->getPrivateData() == nullptr) {
        return nullptr;
    }
    if (auto* light = object->findTypedPrivateData<ks::scene::Light>()) return light;
    const char* held = object->getPrivateObject()->typeName();
    void* data = object->getPrivateData();
    if (holdsType<ks::scene::DirectionalLight>(held)) {
        return static_cast<ks::scene::DirectionalLight*>(data);
    }
    if (holdsType<ks::scene::SpotLight>(held)) return static_cast<ks::scene::SpotLight*>(data);
    if (holdsType<ks::scene::SphereLight>(held)) return static_cast<ks::scene::SphereLight*>(data);
    if (holdsType<ks::scene::PointLight>(held)) return static_cast<ks::scene::PointLight*>(data);
    if (holdsType<ks::scene::RangedDirectionalLight>(held)) {
        return static_cast<ks::scene::RangedDirectionalLight*>(data);
    }
    return nullptr;
}

// "light" and "probe": only a wrapped object of the expected kind is taken; an object of
// another class would be used as a light or probe (and a light referenced) by mistake.
bool readLight(se::Object* record, ks::render::LightInfo* to) {
    se::Value value;
    record->getProperty("light", &value, true);
    if (value.isNullOrUndefined()) return true;
    se::Object* object = value.toObject();
    ks::scene::Light* light = object ? wrappedLight(object) : nullptr;
    if (light == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, "sevalue_to_native",
                      "Convert property 'light' failed: the value is not a light (%s)",
                      object ? classNameOf(object) : "not an object");
        return false;
    }
    to->light = light; // the new light gains a reference, the previous one loses it
    return true;
}

bool readProbe(se::Object* record, ks::render::LightInfo* to) {
    se::Value value;
    record->getProperty("probe", &value, true);
    if (value.isNullOrUndefined()) return true;
    se::Object* object = value.toObject();
    auto* probe = object ? object->findTypedPrivateData<ks::scene::ReflectionProbe>() : nullptr;
    if (probe == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, "sevalue_to_native",
                      "Convert property 'probe' failed: the value is not a reflection probe (%s)",
                      object ? classNameOf(object) : "not an object");
        return false;
    }
    to->probe = probe;
    return true;
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::render::LightInfo* to, se::Object* /*ctx*/) {
    se::Object* o = from.toObject();
    if (o == nullptr) {
        reportNotAnObject(LIGHT_INFO_LINE, " Convert parameter to LightInfo failed !");
        return false;
    }
    bool ok = readLight(o, to);
    ok = readProbe(o, to) && ok;
    readField(o, "level", &to->level);
    readField(o, "culledByLight", &to->culledByLight);
    return ok;
}

bool sevalue_to_native(const se::Value& from, ks::render::ResolvePair* to, se::Object* /*ctx*/) {
    se::Object* o = from.toObject();
    if (o == nullptr) {
        reportNotAnObject(RESOLVE_PAIR_LINE, " Convert parameter to ResolvePair failed !");
        return false;
    }
    readText(o, "source", &to->source);
    readText(o, "target", &to->target);
    readField(o, "resolveFlags", &to->resolveFlags);
    readField(o, "mode", &to->mode);
    readField(o, "mode1", &to->mode1);
    return true;
}

bool sevalue_to_native(const se::Value& from, ks::render::CopyPair* to, se::Object* /*ctx*/) {
    se::Object* o = from.toObject();
    if (o == nullptr) {
        reportNotAnObject(COPY_PAIR_LINE, " Convert parameter to CopyPair failed !");
        return false;
    }
    readText(o, "source", &to->source);
    readText(o, "target", &to->target);
    readField(o, "mipLevels", &to->mipLevels);
    readField(o, "numSlices", &to->numSlices);
    readField(o, "sourceMostDetailedMip", &to->sourceMostDetailedMip);
    readField(o, "sourceFirstSlice", &to->sourceFirstSlice);
    readField(o, "sourcePlaneSlice", &to->sourcePlaneSlice);
    readField(o, "targetMostDetailedMip", &to->targetMostDetailedMip);
    readField(o, "targetFirstSlice", &to->targetFirstSlice);
    readField(o, "targetPlaneSlice", &to->targetPlaneSlice);
    return true;
}

bool sevalue_to_native(const se::Value& from, ks::render::UploadPair* to, se::Object* /*ctx*/) {
    se::Object* o = from.toObject();
    if (o == nullptr) {
        reportNotAnObject(UPLOAD_PAIR_LINE, " Convert parameter to UploadPair failed !");
        return false;
    }
    bool ok = true;
    se::Value source;
    o->getProperty("source", &source, true);
    if (!source.isNullOrUndefined()) {
        std::vector<uint8_t> bytes;
        ok = sevalue_to_native(source, &bytes, o);
        if (ok) to->source.assign(bytes.begin(), bytes.end());
    }
    readText(o, "target", &to->target);
    readField(o, "mipLevels", &to->mipLevels);
    readField(o, "numSlices", &to->numSlices);
    readField(o, "targetMostDetailedMip", &to->targetMostDetailedMip);
    readField(o, "targetFirstSlice", &to->targetFirstSlice);
    readField(o, "targetPlaneSlice", &to->targetPlaneSlice);
    return ok;
}

bool sevalue_to_native(const se::Value& from, ks::render::MovePair* to, se::Object* /*ctx*/) {
    se::Object* o = from.toObject();
    if (o == nullptr) {
        reportNotAnObject(MOVE_PAIR_LINE, " Convert parameter to MovePair failed !");
        return false;
    }
    readText(o, "source", &to->source);
    readText(o, "target", &to->target);
    readField(o, "mipLevels", &to->mipLevels);
    readField(o, "numSlices", &to->numSlices);
    readField(o, "targetMostDetailedMip", &to->targetMostDetailedMip);
    readField(o, "targetFirstSlice", &to->targetFirstSlice);
    readField(o, "targetPlaneSlice", &to->targetPlaneSlice);
    return true;
}

// Uniform blocks.

namespace {

// A present property that does not convert is reported and fails the block; an absent one
// leaves its field.
template <typename T>
bool readPresent(se::Object* object, const char* key, T* field) {
    se::Value value;
    if (!object->getProperty(key, &value, true)) return true;
    if (sevalue_to_native(value, field, object)) return true;
    jsb_detail::reportPropertyFailed(key);
    return false;
}

struct UniformType {
    ks::gfx::Type* type;
};

bool sevalue_to_native(const se::Value& from, UniformType* to, se::Object* /*ctx*/) {
    if (!from.isNumber()) return false;
    *to->type = static_cast<ks::gfx::Type>(from.toUint32());
    return true;
}

bool sevalue_to_native(const se::Value& from, ks::gfx::Uniform* to, se::Object* /*ctx*/) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    UniformType type{&to->type};
    bool ok = readPresent(object, "name", &to->name);
    ok = readPresent(object, "type", &type) && ok;
    ok = readPresent(object, "count", &to->count) && ok;
    return ok;
}

struct UniformList {
    std::vector<ks::gfx::Uniform>* members;
};

bool sevalue_to_native(const se::Value& from, UniformList* to, se::Object* /*ctx*/) {
    std::vector<ks::gfx::Uniform>* members = to->members;
    return jsb_detail::readArray(from, members, typeid(ks::gfx::Uniform).name(),
                                 [members](const se::Value& element, uint32_t i) {
                                     return sevalue_to_native(element, &(*members)[i], nullptr);
                                 });
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::gfx::UniformBlock* to, se::Object* /*ctx*/) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr && object->getPrivateData() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<ks::gfx::UniformBlock>();
        if (wrapped == nullptr) return false; // a native of another type is never copied
        *to = *wrapped;
        return true;
    }
    UniformList members{&to->members};
    bool ok = readPresent(object, "set", &to->set);
    ok = readPresent(object, "binding", &to->binding) && ok;
    ok = readPresent(object, "name", &to->name) && ok;
    ok = readPresent(object, "members", &members) && ok;
    ok = readPresent(object, "count", &to->count) && ok;
    ok = readPresent(object, "flattened", &to->flattened) && ok;
    return ok;
}

bool sevalue_to_native(const se::Value& from, std::vector<ks::gfx::UniformBlock>* to,
                       se::Object* ctx) {
    return jsb_detail::readArray(from, to, typeid(ks::gfx::UniformBlock).name(),
                                 [to, ctx](const se::Value& element, uint32_t i) {
                                     return ::sevalue_to_native(element, &(*to)[i], ctx);
                                 });
}

bool native_to_sevalue(const std::vector<ks::gfx::UniformBlock>& from, se::Value* to,
                       se::Object* /*ctx*/) {
    se::RootedObjectHandle array(se::Object::createArrayObject(from.size()));
    if (!array) return false;
    se::Value element;
    for (size_t i = 0; i < from.size(); ++i) {
        auto* copy = new ks::gfx::UniformBlock(from[i]);
        if (!ks::render::handToScript(copy, &element)) {
            delete copy; // no class to wrap it with: nothing owns the copy
            to->setNull();
            return false;
        }
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    to->setObject(array, true);
    return true;
}
