/*
 * Connects script calls on asset, effect, geometry, material and mesh objects to their native
 * records, and converts values between the two sides. A typical member checks its argument count,
 * fetches the native object, converts arguments or result, and reports a failure with this source
 * path, a line and a member name. Results are either copies the script owns or views that point
 * straight into native storage. Since a view does not keep that storage in place, setters that
 * replace or drop a viewed value detach its views, and several read the new value first because it
 * may itself be such a view. Converters copy a wrapped native record whole, but read a plain
 * script object field by field.
 */
#include "kestrel/bindings/auto/jsb_assets_ext.h"

#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/BufferAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <algorithm>
#include <typeinfo>

namespace {

// Passed next to a line number to the report helpers, so a failure raised here is labelled with
// this path. Shared helpers take the line and function name as parameters for the same reason: the
// label then points at the calling member and not at the helper.
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_assets_ext.cpp";

// A member whose arguments are native payloads: the count is checked, nothing is converted.
bool refuseAny(se::State& s, size_t count, int line, const char* function) {
    // The order decides what the script sees. A wrong argument count returns false at once, a null
    // self returns true without a result, and only a call that passes both reaches the refusal.
    // The null-self convention, returning true with no conversion attempted, is repeated by the
    // other members below.
    if (!kit::checkArgumentCount(s, count, SOURCE_FILE, line)) return false;
    if (kit::self<ks::Asset>(s) == nullptr) return true;
    SE_REPORT_E("Can not convert any to specific types");
    return kit::reportConversion(SOURCE_FILE, line, function);
}

// A list of counted references from a script array; any element that does not convert fails
// the list.
template <typename Element>
bool readStrictList(const se::Value& from, std::vector<Element>* to, se::Object* ctx) {
    // Remembers a failed element apart from what readArray itself returns. With three entries of
    // which the second does not convert, the callback clears this flag, so the list is refused
    // even if readArray carries on and reports success for the array as a whole.
    bool elementsOk = true;
    // readArray is expected to have sized the target before it calls back, since the callback
    // writes through index i and does not append. Elements that did convert therefore stay in the
    // target even though the function returns false; a caller that needs all or nothing has to
    // pass a temporary.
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

// script: jsb.Asset.getNativeAsset() -> undefined -- always logs that the value does not convert
bool js_ks_Asset_getNativeAsset(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    ks::Asset* self = kit::self<ks::Asset>(s);
    // From here on the call succeeds from the script's point of view: the native getter runs, its
    // result is dropped, a message is logged and true is returned with no return value set.
    if (self == nullptr) return true;
    (void)self->getNativeAsset();
    SE_REPORT_E("should not convert ksstd::any");
    return true;
}

// script: jsb.Asset.setNativeAsset(value: any value) -- always refused
bool js_ks_Asset_setNativeAsset(se::State& s) {
    return refuseAny(s, 1, __LINE__, "js_ks_Asset_setNativeAsset");
}

// script: jsb.Asset.serialize(context: any value) -- always refused
bool js_ks_Asset_serialize(se::State& s) {
    return refuseAny(s, 1, __LINE__, "js_ks_Asset_serialize");
}

// script: jsb.Asset.deserialize(data: any value, handle: any value) -- always refused
bool js_ks_Asset_deserialize(se::State& s) {
    return refuseAny(s, 2, __LINE__, "js_ks_Asset_deserialize");
}

// script: jsb.TextureCube.getImage() -> jsb.ITextureCubeMipmap or null -- a view of the first level
bool js_ks_TextureCube_getImage(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::TextureCube>(s);
    if (self == nullptr) return true;
    const std::vector<ks::ITextureCubeMipmap>& levels = self->getMipmaps();
    // A cube without mipmaps is an ordinary state and not a failure, so it answers null. The check
    // also guards the next step, because data() of an empty vector must not be dereferenced.
    if (levels.empty()) {
        s.rval().setNull();
        return true;
    }
    // Points at element 0 inside the cube's own mipmap vector, so what the script writes through
    // the view lands in the texture's stored level. The pointer is good only while that vector
    // keeps its elements, which is why detachLevels runs before setCubeImage replaces the image.
    // The const_cast is needed because the list is read through a const reference.
    auto* first = const_cast<ks::ITextureCubeMipmap*>(levels.data());
    return kit::viewToScript(first, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_TextureCube_getImage");
}

// Gives a view of the record held inside the optional, or undefined while it is unset. The view's
// address is the optional's own storage, so it stops being usable once the optional is reset; the
// setter below takes care of that case.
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
    // Only an unsetting write on a field that currently holds a pass cuts views here. The second
    // half of the test matters: dereferencing an empty optional to get the address would be
    // undefined behaviour.
    if (value.isNullOrUndefined() && self->passInfo) {
        // The pass is about to go: its views must not reach it afterwards.
        kit::detachViewsIn(&*self->passInfo, sizeof(ks::gfx::RenderPassInfo));
    }
    return kit::convert(value, &self->passInfo, s, SOURCE_FILE, __LINE__,
                        "js_ks_IRenderTextureCreateInfo_passInfo_set");
}

// Unlike an unset optional, which reads as undefined, a missing buffer counts as a failed
// conversion here. The null test must come before the dereference that hands the buffer to its
// converter.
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
    // The pointer is filled first and handed to the asset only when the conversion succeeded, so a
    // refused value leaves the asset's present buffer in place. kit::convert gets the source path,
    // line and name itself, which is why callers return its failure without a second report.
    if (!kit::convert(s.args()[0], &buffer, s, SOURCE_FILE, __LINE__,
                      "js_ks_BufferAsset__nativeAsset_set")) {
        return false;
    }
    self->setBuffer(buffer);
    return true;
}

// script: jsb.BufferAsset.buffer() -> ArrayBuffer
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

// script: jsb.ImageAsset.getData() -> Uint8Array or null -- a copy of the bytes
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

// Hands script bytes to a texture for one mipmap level and one array index. The data pointer is
// passed through without a copy at this point, so the source bytes have to stay in place for the
// duration of the call.
void upload(ks::SimpleTexture* texture, const kit::Bytes& source, uint32_t level,
            uint32_t arrayIndex) {
    // Clamps and does not truncate, because uploadData takes a 32-bit length. With a 64-bit
    // size_t, 5,000,000,000 bytes become 4,294,967,295; a plain cast would wrap to 705,032,704 and
    // pass a length unrelated to the source.
    const auto length = static_cast<uint32_t>(std::min<size_t>(source.length, UINT32_MAX));
    texture->uploadData(source.data, length, level, arrayIndex);
}

// Cuts off views of the cube's mipmap elements, such as the one getImage hands out. It must run
// while the vector still holds those elements, because the views are found through the list
// itself.
void detachLevels(ks::TextureCube* cube) { kit::detachViewsOf(cube->getMipmaps()); }

void setCubeImage(ks::TextureCube* cube, const ks::ITextureCubeMipmap* level) {
    // A null level clears the image. There is nothing to copy in this case, but the views still go
    // first, as the stored levels are about to be dropped.
    if (level == nullptr) {
        detachLevels(cube);
        cube->setImage(nullptr);
        return;
    }
    // The level may be the very one getImage returned, which lies inside this cube's mipmap list.
    // Copying it before detaching and replacing means setImage never reads from an element it is
    // in the middle of overwriting. The copy is a local, so it lives only until the call returns.
    const ks::ITextureCubeMipmap copy = *level;
    detachLevels(cube);
    cube->setImage(&copy);
}

} // namespace assets_ext

namespace ks {

// Produces a new plain object with no tie to the native record: changing its fields in a script
// does not alter the dependency. The key names form the contract with the scripts that read them.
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
    // An object with native data behind it must wrap exactly this record type. One that wraps
    // another class is refused outright and is not searched for members called front, back and so
    // on. Only objects without native data go on to the field-by-field path.
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<Faces>();
        if (wrapped == nullptr) return false;
        *to = *wrapped;
        return true;
    }
    // Built once, on the first plain object converted, and reused afterwards. Each entry ties a
    // script property name to the member it fills, so a renamed property or an added face has to
    // be changed here as well as in the struct.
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

// Forwards to the strict reader: one element that is not an image fails the whole list, in
// contrast to the effect combinations further down, where a bad element is kept as an entry.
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
    // The range runs from the value inside the optional over sizeof(T) bytes. It covers views of
    // the record and of members embedded in it, but not elements a member vector keeps elsewhere
    // in memory. An empty optional has no value and so no views.
    if (field) kit::detachViewsIn(&*field, sizeof(T));
}

// An optional record read as a view in place: undefined while unset. `Record` is the bound
// class (a field of its base is reached through it).
template <typename Record, typename Field>
bool optionalViewGet(se::State& s, Field field, int line, const char* function) {
    auto* self = kit::self<Record>(s);
    if (self == nullptr) return true;
    // Taken by reference because the view needs the address of the field itself. A copy here would
    // leave the script with a view into a local that ends with this call.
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
    // Numbers, strings and booleans are refused before anything is touched, so the old record and
    // the views into it survive such a write. Past this point the old value is given up: its views
    // are detached and the field is handed to the converter.
    if (!from.isNullOrUndefined() && !from.isObject()) {
        return kit::reportConversion(SOURCE_FILE, line, function);
    }
    detachField(value);
    return kit::convert(from, &value, s, SOURCE_FILE, line, function);
}

// assignToGFX…: into the wrapped gfx record itself, else into a temporary from the argument.
template <typename Info, typename Gfx>
bool assignToGfx(se::State& s, void (Info::*assign)(Gfx&) const, int line, const char* function) {
    // Has two ways to deliver the result. If the argument wraps a native record of type Gfx, the
    // values are written into that record and the script sees them there. Otherwise the argument
    // is converted into a temporary, which is filled and then dropped on return, so only the
    // conversion check has an effect the script can notice.
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, line)) return false;
    auto* self = kit::self<Info>(s);
    if (self == nullptr) return true;
    const se::Value& from = s.args()[0];
    if (from.isObject()) {
        // Looks up the wrapped record by type and not by name, so an object wrapping a different
        // class gives null here and falls through to the converter path below.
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

// Converts the defines map into a script value of its own. Editing the result does not change the
// record; the script has to assign it back through the setter.
template <typename Record>
bool definesGet(se::State& s) {
    auto* self = kit::self<Record>(s);
    if (self == nullptr) return true;
    return native_to_sevalue(self->defines, &s.rval());
}

} // namespace

namespace assets_ext {

// Generates a getter and setter pair for one optional record. The arguments IPassStates and
// blendState give js_ks_IPassStates_blendState_get and js_ks_IPassStates_blendState_set, and the
// same text is built as a string for the reports. __LINE__ expands to the line of the macro's use,
// so a report leads to the field concerned. The generated names must match the declarations in the
// header, so renaming a field changes what is defined here.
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
    // Unset is kept apart from failure: it yields undefined and success. A set value goes through
    // its own converter and not through a view, so the script works on a converted value.
    if (!self->handleInfo) {
        s.rval().setUndefined();
        return true;
    }
    return effect_records::handleInfoToScript(*self->handleInfo, &s.rval());
}

// The reader receives the optional itself and not the value inside it, which leaves it to decide
// between setting and unsetting the field.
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

// The editor value is passed on without an emptiness test here, unlike handleInfo and value above,
// so what an unset editor looks like to the script is decided by its converter.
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

// script: jsb.RasterizerStateInfo.assignToGFXRasterizerState(target: gfx.RasterizerState)
bool js_ks_RasterizerStateInfo_assignToGFXRasterizerState(se::State& s) {
    return assignToGfx(s, &ks::RasterizerStateInfo::assignToGFXRasterizerState, __LINE__,
                       "js_ks_RasterizerStateInfo_assignToGFXRasterizerState");
}

// script: jsb.DepthStencilStateInfo.assignToGFXDepthStencilState(target: gfx.DepthStencilState)
bool js_ks_DepthStencilStateInfo_assignToGFXDepthStencilState(se::State& s) {
    return assignToGfx(s, &ks::DepthStencilStateInfo::assignToGFXDepthStencilState, __LINE__,
                       "js_ks_DepthStencilStateInfo_assignToGFXDepthStencilState");
}

// script: jsb.BlendTargetInfo.assignToGFXBlendTarget(target: gfx.BlendTarget)
bool js_ks_BlendTargetInfo_assignToGFXBlendTarget(se::State& s) {
    return assignToGfx(s, &ks::BlendTargetInfo::assignToGFXBlendTarget, __LINE__,
                       "js_ks_BlendTargetInfo_assignToGFXBlendTarget");
}

// script: jsb.BlendStateInfo.assignToGFXBlendState(target: gfx.BlendState)
bool js_ks_BlendStateInfo_assignToGFXBlendState(se::State& s) {
    return assignToGfx(s, &ks::BlendStateInfo::assignToGFXBlendState, __LINE__,
                       "js_ks_BlendStateInfo_assignToGFXBlendState");
}

bool js_ks_BlendStateInfo_blendColor_get(se::State& s) {
    return optionalViewGet<ks::BlendStateInfo>(s, &ks::BlendStateInfo::blendColor, __LINE__,
                                               "js_ks_BlendStateInfo_blendColor_get");
}

// The owning script object is passed to the reader as context, along with the optional field, so
// the reader can both fill and unset it.
bool js_ks_BlendStateInfo_blendColor_set(se::State& s) {
    auto* self = kit::self<ks::BlendStateInfo>(s);
    if (self == nullptr) return true;
    const se::Value& from = s.args()[0];
    // Unsetting ends the stored colour, so the views optionalViewGet handed out are cut off before
    // the reader gets the field. For other values no detach happens at this point. detachField
    // itself copes with a colour that was already unset.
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

// Builds a new container object on each call, but its entries are views into the property map.
// Changing a field of an entry therefore changes the native property, while adding or deleting a
// key on the returned object does not change the map.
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
    // Bound by non-const reference so that &property is the address of the entry stored in the
    // map. Looping over copies would give the script views into values that end with each pass.
    for (auto& [name, property] : *self->properties) {
        // One entry that cannot be wrapped fails the whole getter, and the result is set only
        // after the loop, so the script never receives a half-filled object.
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
    // A value of the wrong kind is refused before the detach step below, so the present map and
    // the views into its entries remain usable. Undefined and null pass this test because they
    // unset the map.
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

// Converts directly into the live map, with no temporary in between. The getter returned a
// converted value and not a view, so there are no views of the defines to cut off here.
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

// script: jsb.IShaderInfo.getSource(version: string) -> jsb.IShaderSource or null -- a view
bool js_ks_IShaderInfo_getSource(se::State& s) {
    const size_t argc = s.args().size();
    // This member is described by forms chosen from the argument count, so a wrong count is
    // answered with the report for no matching form and not with the plain count check other
    // members use.
    if (argc != 1) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    auto* self = kit::self<ks::IShaderInfo>(s);
    if (self == nullptr) return true;
    // Filled before the lookup, because the native call needs a real string. A value that does not
    // convert ends in three reports: one for each of the two native forms and one saying that no
    // form matched.
    std::string version;
    if (!sevalue_to_native(s.args()[0], &version)) {
        // Both native forms take the text, and both refuse it.
        kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IShaderInfo_getSource__SWIG_0");
        kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IShaderInfo_getSource__SWIG_1");
        return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    }
    const ks::IShaderSource* source = self->getSource(version);
    // An unknown version is a normal outcome and answers null; only a source that exists but
    // cannot be wrapped is reported as a failure.
    if (source == nullptr) {
        s.rval().setNull();
        return true;
    }
    // The view refers to the source stored in the shader info, so the script reads and writes the
    // original text holder and not a copy. The const_cast is needed because the lookup returns a
    // const pointer.
    return kit::viewToScript(const_cast<ks::IShaderSource*>(source), s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IShaderInfo_getSource");
}

// Turns the list into an array of plain objects that maps each name to its list of candidates. One
// native entry holding X with candidates 0 and 1 and Y with none set becomes a one-element array
// whose object has X as an array and Y as undefined. It is all copies, so a script has to assign
// the array back for a change to take effect.
bool js_ks_EffectAsset_combinations_get(se::State& s) {
    auto* self = kit::self<ks::EffectAsset>(s);
    if (self == nullptr) return true;
    se::RootedObjectHandle array(se::Object::createArrayObject(self->combinations.size()));
    if (!array) return false;
    // Both values are reused through the loops. This works because they are overwritten before
    // each use: values in either branch of the visitor, element just before it is stored in the
    // array.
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
            // The name is set even when the candidate is undefined, so the script can still see
            // that the key exists.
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
    // Read into a local list and moved over only at the end. If the argument is not a usable
    // array, the asset keeps the combinations it had.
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

// script: jsb.EffectAsset.remove(name: string)
// script: jsb.EffectAsset.remove(effect: jsb.EffectAsset or null)
bool js_ks_EffectAsset_remove_static(se::State& s) {
    const size_t argc = s.args().size();
    if (argc != 1) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    const se::Value& from = s.args()[0];
    // Chooses the overload by the kind of value, since both forms take one argument. Numbers,
    // strings, undefined and null are handled as names here and return at once; booleans and
    // objects fall through to the effect form.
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
    // The name form is reported as not matching before the second form is tried, and the result of
    // the report is dropped so that the attempt goes on. Removing by effect object therefore
    // passes through this report as well, even when it succeeds.
    kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_EffectAsset_remove_static__SWIG_0");
    // The effect form: only an object that wraps an effect (or nothing) is taken as one.
    kit::PointerTo<ks::EffectAsset> effect;
    // The isObject test comes first and short-circuits, so a boolean never reaches the pointer
    // conversion. An object that does not convert to an effect ends in the report for the second
    // form.
    if (!from.isObject() || !sevalue_to_native(from, &effect)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_EffectAsset_remove_static__SWIG_1");
    }
    ks::EffectAsset::remove(effect.value);
    return true;
}

// script: jsb.EffectAsset.getAll() -> object -- jsb.EffectAsset by name
bool js_ks_EffectAsset_getAll_static(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value effect;
    // Each registered effect is exposed under its name as a pointer to the same native object, not
    // as a copy. The containing object is new on each call, so deleting a key from it does not
    // unregister the effect. If one effect cannot be wrapped, the partly filled object is dropped.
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

// The field is a template argument and not a function parameter, so each getter below compiles to
// its own version for one record and one member. The line it reports belongs to this helper; the
// function name passed in is what tells the four getters apart.
template <typename Record, std::optional<ks::Vec3> Record::*Field>
bool optionalVecView(se::State& s, const char* function) {
    Record* self = kit::self<Record>(s);
    if (self == nullptr) return true;
    std::optional<ks::Vec3>& field = self->*Field;
    if (!field.has_value()) {
        s.rval().setUndefined();
        return true;
    }
    // The view addresses the vector inside the optional. Setting x on it in a script changes the
    // stored position at once, with no setter call in between.
    return kit::viewToScript(&*field, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, function);
}

template <typename T>
constexpr se::Object::TypedArrayType typedArrayKind() {
    using Kind = se::Object::TypedArrayType;
    // Maps a native element type to the script's typed array kind at compile time. Whatever is not
    // matched ends in the last branch as FLOAT64. Among the types instantiated below only double
    // gets there, but a new element type such as int64_t would also be taken as FLOAT64 without an
    // error, so it needs a branch of its own.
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
    // Undefined and null detach the field from its script array and count as success. A caller
    // that has to tell a missing field from a cleared one must check before it calls this.
    if (from.isNullOrUndefined()) {
        to->setScriptTypedArray(nullptr);
        return true;
    }
    se::Object* object = from.isObject() ? from.toObject() : nullptr;
    // The kinds have to match exactly, and elements are never converted. A Float64Array offered to
    // a float field is refused, as is an ordinary array of numbers. The tests run left to right,
    // so the array kind is asked for only once the object is known to be a typed array. On refusal
    // the target stays as it was.
    if (object == nullptr || !object->isTypedArray() ||
        object->getTypedArrayType() != typedArrayKind<T>()) {
        return false;
    }
    // Attaches the script's own array and does not copy its elements. The field then refers to the
    // same object the script holds, and reading it back returns that object.
    to->setScriptTypedArray(object);
    return true;
}

template <typename T>
bool native_to_sevalue(const TypedArrayTemp<T>& from, se::Value* to, se::Object* /*ctx*/) {
    // Gives back the attached script array itself, so repeated reads yield the same object. A
    // native array with nothing attached reads as null.
    if (se::Object* array = from.getScriptTypedArray()) {
        to->setObject(array);
    } else {
        to->setNull();
    }
    return true;
}

// Instantiates both conversions for one element type. The template bodies stand in this source
// file, so code in other files can only link against the types listed below; using a further
// element type elsewhere needs another line here, and a matching branch in typedArrayKind.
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
    // The choice rests on isArray alone. An object wrapping a single record, or a plain object
    // with its fields, takes the second path, while an empty array gives the list alternative with
    // no entries and not an unset field.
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
    // Converted apart from the target and moved in before returning, whether or not the conversion
    // worked. A failed write therefore also replaces the earlier value, leaving a
    // default-constructed variant in the optional. Callers see the failure only through the
    // returned flag.
    Variant value;
    const bool ok = readRecordVariant<Alternative>(from, &value, ctx);
    *to = std::move(value);
    return ok;
}

// A list of records: a new array of copies the script owns (macro records as plain objects).
template <typename T>
bool recordListToScript(const std::vector<T>& list, se::Value* to) {
    // Macro records are converted one by one, while other record types go through the kit's list
    // conversion. The test is made at compile time, so each branch only has to compile for the
    // types that use it.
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
    // A wrapped material info is copied whole, and an object wrapping any other class fails. Only
    // an object without native data is read by its property names.
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<IMaterialInfo>();
        if (wrapped == nullptr) return false;
        *to = *wrapped;
        return true;
    }
    // Collects failures without stopping. In the lines below the conversion stands to the left of
    // && so that it runs even after an earlier field failed: with a bad effectName and valid
    // defines, the defines are still stored and the result is false. Swapping the operands would
    // skip the later fields. Properties that are missing, undefined or null leave the target's
    // member alone.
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
        // Starts at 0 and is stored whatever the conversion returned. The result is not merged
        // into ok, so this field does not fail the record.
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
    // Set first so that both cases without a value read as undefined: an unset optional, and a
    // variant that holds neither a record nor a list. The branches below overwrite it.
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

// Needs no detach step, because the getter hands out converted copies of the macros and never a
// view. Compare the states setter, which has one.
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
    // The two alternatives differ in what a script can do with them. A single record comes back as
    // a view, so writing to it changes the material info; a list comes back as copies, so changes
    // need an assignment of the whole list.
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
        // Only the single-record alternative is looked at, because the getter gives views for that
        // one alone. This has to happen before the assignment, which destroys or overwrites the
        // variant's storage and with it the address the views are found by.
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
    // Writes straight into the material's property map through the reference its accessor returns.
    // No temporary stands in between, and nothing else on the material is called afterwards.
    return ks::sevalue_to_native(s.args()[0], &self->getPropsInternal(), s.thisObject()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Material__propsInternal_set");
}

// script: jsb.Material._getProperty(name: string, passIdx: int32) -> any value or null
// script: jsb.Material._getProperty(name: string) -> any value or null -- as passIdx -1
bool js_ks_Material__getProperty(se::State& s) {
    const size_t argc = s.args().size();
    if (argc != 1 && argc != 2) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    auto* self = kit::self<ks::Material>(s);
    if (self == nullptr) return true;
    // Picks the label by the argument count. Two arguments use the form that names the pass; one
    // argument uses the other form and leaves passIdx at -1.
    const char* function =
        argc == 2 ? "js_ks_Material__getProperty__SWIG_0" : "js_ks_Material__getProperty__SWIG_1";
    std::string name;
    int32_t passIdx = -1;
    // The second argument is read only when it was given: the argc test guards s.args()[1], which
    // does not exist for a one-argument call. A failed conversion is reported by kit::convert
    // under the form's name and then again as no matching form.
    if (!kit::convert(s.args()[0], &name, s, SOURCE_FILE, __LINE__, function) ||
        (argc == 2 && !kit::convert(s.args()[1], &passIdx, s, SOURCE_FILE, __LINE__, function))) {
        return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    }
    // A null pointer means the property was not found and answers null. A found value is converted
    // into a script value, so the script does not hold a pointer into the material.
    const ks::MaterialPropertyVariant* found = self->getProperty(name, passIdx);
    if (found == nullptr) {
        s.rval().setNull();
        return true;
    }
    return ks::native_to_sevalue(*found, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, function);
}

} // namespace assets_ext

// ---- The mesh classes' hand-written members and conversions.

#include "kestrel/assets/MorphRendering.h"
#include "kestrel/gfx/base/GFXBuffer.h"

namespace {

// The object a value names; null for any other kind (never read as an object).
se::Object* objectOf(const se::Value& value) {
    return value.isObject() ? value.toObject() : nullptr;
}

// An optional record's view: undefined while absent.
template <typename T>
bool optionalView(std::optional<T>& field, se::State& s, int line, const char* function) {
    if (!field) {
        s.rval().setUndefined();
        return true;
    }
    return kit::viewToScript(&*field, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, line, function);
}

// Views into a stored value that is about to be replaced or dropped (a morph's sub-mesh list
// lives outside the record).
template <typename T>
void detachStored(const T& value) {
    // Covers the bytes of the value itself. A morph needs the extra step because its sub-mesh list
    // is a vector whose elements lie in separate memory, outside sizeof(T), yet
    // js_ks_Morph_subMeshMorphs_get hands out views of exactly those elements.
    kit::detachViewsIn(&value, sizeof(T));
    if constexpr (std::is_same_v<T, ks::Morph>) kit::detachViewsOf(value.subMeshMorphs);
}
template <typename T>
void detachStored(const std::optional<T>& field) {
    // Overload resolution prefers this more specialised version for an optional, which then passes
    // the contained value to the version above. A morph held in an optional thus has its sub-mesh
    // list detached too.
    if (field) detachStored(*field);
}

// An optional field written from a fresh value (stored also when its conversion failed, as the
// optional kind does); the old value's views are detached only after the value was read, since
// the value may be one of them.
template <typename T>
bool setOptional(std::optional<T>& field, se::State& s, int line, const char* function) {
    // The sequence is read, detach, store. If a script assigns a layout's minPosition to itself,
    // the argument is a view into this very field: it is copied into fresh, then cut off, and only
    // then is the field overwritten. Detaching first would leave the conversion with an argument
    // that no longer refers to the data.
    std::optional<T> fresh;
    const bool ok = kit::convert(s.args()[0], &fresh, s, SOURCE_FILE, line, function);
    detachStored(field);
    field = std::move(fresh);
    return ok;
}

// getMinPosition / getMaxPosition of a layout record: undefined while absent.
bool layoutPosition(se::State& s, std::optional<ks::Vec3> ks::Mesh::IStruct::*member, int line,
                    const char* function) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, line)) return false;
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    // Works on the same field as the property getter and gives the same kind of view; the
    // difference is the argument count check a method call needs.
    return optionalView(self->*member, s, line, function);
}

// setMinPosition / setMaxPosition: absent for undefined and null; otherwise only a vector that
// converts is stored.
bool setLayoutPosition(se::State& s, std::optional<ks::Vec3> ks::Mesh::IStruct::*member, int line,
                       const char* function) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, line)) return false;
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    ks::Vec3 vector;
    // A vector that does not convert returns before the field is touched, so the old position and
    // its views remain. This differs from the property setters built on setOptional, which store
    // the fresh value even when its conversion failed.
    if (!value.isNullOrUndefined() &&
        !kit::convert(value, &vector, s, SOURCE_FILE, line, function)) {
        return false;
    }
    // Runs after the argument was copied into the local vector, which may have come from a view of
    // this same field. Both outcomes below, unsetting and overwriting, need the old views gone.
    detachStored(self->*member);
    if (value.isNullOrUndefined()) {
        (self->*member).reset();
    } else {
        self->*member = vector;
    }
    return true;
}

// Mesh.getMinPosition / getMaxPosition: null while absent, else a view of the mesh's vector.
bool meshPosition(se::State& s, const ks::Vec3* (ks::Mesh::*getter)() const, int line,
                  const char* function) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, line)) return false;
    auto* self = kit::self<ks::Mesh>(s);
    if (self == nullptr) return true;
    // The getter is a member pointer, so the minimum and the maximum share this code. Absence is
    // signalled by a null pointer and becomes null in the script, where the layout record's
    // counterpart gives undefined.
    const ks::Vec3* position = (self->*getter)();
    if (position == nullptr) {
        s.rval().setNull();
        return true;
    }
    return kit::viewToScript(const_cast<ks::Vec3*>(position), s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, line, function);
}

// The script typed array a native one is attached to, or null.
template <typename T>
void typedToScript(const ks::TypedArrayTemp<T>& from, se::Value* to) {
    // The same object the script attached is handed back, without copying elements. An array that
    // exists natively but has no script array attached reads as null.
    if (se::Object* object = from.getScriptTypedArray()) {
        to->setObject(object);
    } else {
        to->setNull();
    }
}

} // namespace

namespace assets_ext {

ks::RenderingSubMesh::BufferList bufferList(const std::vector<ks::gfx::Buffer*>& buffers) {
    // Builds the list the sub-mesh constructor takes from plain buffer pointers, keeping order and
    // length; an empty input gives an empty list.
    return {buffers.begin(), buffers.end()};
}

bool js_ks_IGeometricInfo_indices_get(se::State& s) {
    auto* self = kit::self<ks::IGeometricInfo>(s);
    if (self == nullptr) return true;
    if (!self->indices) return true; // undefined
    // The variant can hold nothing or an index array of some width. The empty alternative is
    // skipped at compile time and leaves the return value untouched, as for an unset optional.
    std::visit(
        [&s](const auto& array) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(array)>, std::monostate>) {
                typedToScript(array, &s.rval());
            }
        },
        *self->indices);
    return true;
}

bool js_ks_IGeometricInfo_indices_set(se::State& s) {
    auto* self = kit::self<ks::IGeometricInfo>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    if (value.isNullOrUndefined()) {
        self->indices.reset();
        return true;
    }
    se::Object* object = objectOf(value);
    ks::IndexArray indices;
    // The script array's element kind decides the native type. A Uint16Array first selects the
    // Uint16Array alternative here, is attached to it by the visit below, and is then moved into
    // the record. Signed, floating-point and ordinary arrays reach the default branch, as does
    // anything that is not an object, and the old indices stay in place.
    switch (object && object->isTypedArray() ? object->getTypedArrayType()
                                             : se::Object::TypedArrayType::NONE) {
    case se::Object::TypedArrayType::UINT8: indices.emplace<ks::Uint8Array>(); break;
    case se::Object::TypedArrayType::UINT16: indices.emplace<ks::Uint16Array>(); break;
    case se::Object::TypedArrayType::UINT32: indices.emplace<ks::Uint32Array>(); break;
    default:
        // Only unsigned 8-, 16- and 32-bit indices exist.
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IGeometricInfo_indices_set");
    }
    // The alternative was created empty by the switch; this step ties it to the script's array.
    // The script keeps sharing the elements, so later changes to its array show up in the indices.
    std::visit(
        [object](auto& array) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(array)>, std::monostate>) {
                array.setScriptTypedArray(object);
            }
        },
        indices);
    self->indices = std::move(indices);
    return true;
}

// The info every sub-mesh without usable positions shares (a constant of the asset module).
const ks::IGeometricInfo* sharedEmptyGeometricInfo() {
    // Found once by asking a throwaway sub-mesh without buffers or attributes for its info. The
    // probe is released when the initialiser ends but the address is kept, so this relies on
    // getGeometricInfo returning one shared object for such sub-meshes and not a member of the
    // probe. The static makes later calls a plain lookup.
    static const ks::IGeometricInfo* shared = [] {
        const ks::IntrusivePtr<ks::RenderingSubMesh> probe(
            new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST));
        return &probe->getGeometricInfo();
    }();
    return shared;
}

// script: jsb.RenderingSubMesh.getGeometricInfo() -> jsb.IGeometricInfo -- a view, or a copy of the
// empty one
bool js_ks_RenderingSubMesh_getGeometricInfo(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderingSubMesh>(s);
    if (self == nullptr) return true;
    const ks::IGeometricInfo& info = self->getGeometricInfo();
    // The shared empty info is never handed out as a view: writes to it would reach every
    // sub-mesh. The script gets a copy of its own instead.
    const bool ok = &info == sharedEmptyGeometricInfo()
                        ? kit::copyToScript(info, &s.rval())
                        : kit::viewToScript(const_cast<ks::IGeometricInfo*>(&info), s, &s.rval());
    return ok ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_RenderingSubMesh_getGeometricInfo");
}

void invalidateGeometricInfo(ks::RenderingSubMesh* subMesh) {
    // Only the sub-mesh's own info goes; the shared empty one stays.
    const ks::IGeometricInfo& info = subMesh->getGeometricInfo();
    // Must come before the invalidation: the views are found by the address range of the info,
    // which is no longer valid once the sub-mesh has let it go.
    kit::detachViewsIn(&info, sizeof(ks::IGeometricInfo));
    subMesh->invalidateGeometricInfo();
}

// script: jsb.RenderingSubMesh.getDrawInfo() -> gfx.DrawInfo or undefined -- a view
bool js_ks_RenderingSubMesh_getDrawInfo(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderingSubMesh>(s);
    if (self == nullptr) return true;
    // optionalView takes its argument by reference, so the view lies in the optional that
    // getDrawInfo refers to. Changing the view changes the draw info used for this sub-mesh.
    return optionalView(self->getDrawInfo(), s, __LINE__, "js_ks_RenderingSubMesh_getDrawInfo");
}

bool js_ks_Morph_subMeshMorphs_get(se::State& s) {
    auto* self = kit::self<ks::Morph>(s);
    if (self == nullptr) return true;
    se::RootedObjectHandle array(se::Object::createArrayObject(self->subMeshMorphs.size()));
    if (!array) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Morph_subMeshMorphs_get");
    }
    se::Value element;
    for (size_t i = 0; i < self->subMeshMorphs.size(); ++i) {
        // Resets the shared value on each pass, so an absent entry cannot repeat the one before
        // it. Positions are kept: present, absent, present becomes view, undefined, view, and
        // script indices match the native ones.
        element.setUndefined();
        if (std::optional<ks::SubMeshMorph>& entry = self->subMeshMorphs[i]) {
            // Views of the elements inside the list, not copies.
            if (!kit::viewToScript(&*entry, s, &element)) {
                return kit::reportConversion(SOURCE_FILE, __LINE__,
                                             "js_ks_Morph_subMeshMorphs_get");
            }
        }
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    s.rval().setObject(array.get(), true);
    return true;
}

bool js_ks_Morph_subMeshMorphs_set(se::State& s) {
    auto* self = kit::self<ks::Morph>(s);
    if (self == nullptr) return true;
    std::vector<std::optional<ks::SubMeshMorph>> list;
    // Reads into a separate list, so a refused argument leaves the current morphs alone. It also
    // allows the argument to be the array the getter returned, whose elements are views into the
    // list being replaced.
    if (!kit::convert(s.args()[0], &list, s, SOURCE_FILE, __LINE__,
                      "js_ks_Morph_subMeshMorphs_set")) {
        return false;
    }
    // The move below releases the old vector's elements, and the getter's views point into them.
    // They are detached through the old list, hence before the assignment.
    kit::detachViewsOf(self->subMeshMorphs);
    self->subMeshMorphs = std::move(list);
    return true;
}

bool js_ks_Mesh__nativeAsset_get(se::State& s) {
    auto* self = kit::self<ks::Mesh>(s);
    if (self == nullptr) return true;
    ks::ArrayBuffer* buffer = self->getData().buffer();
    if (buffer == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Mesh__nativeAsset_get");
    }
    return native_to_sevalue(*buffer, &s.rval());
}

bool js_ks_Mesh__nativeAsset_set(se::State& s) {
    auto* self = kit::self<ks::Mesh>(s);
    if (self == nullptr) return true;
    ks::ArrayBuffer* buffer = nullptr;
    // The three tests depend on their order. Values that are not objects never reach the
    // converter, and a conversion that succeeds with no buffer is still refused, so byteLength
    // below is called only on a real buffer.
    if (objectOf(s.args()[0]) == nullptr ||
        !sevalue_to_native(s.args()[0], &buffer, s.thisObject()) || buffer == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Mesh__nativeAsset_set");
    }
    // The whole buffer, whatever window of it the value viewed.
    self->setData(ks::Uint8Array(buffer, 0, buffer->byteLength()));
    return true;
}

// script: jsb.Mesh.getMinPosition() -> jsb.Vec3 or null -- a view
bool js_ks_Mesh_getMinPosition(se::State& s) {
    return meshPosition(s, &ks::Mesh::getMinPosition, __LINE__, "js_ks_Mesh_getMinPosition");
}

// script: jsb.Mesh.getMaxPosition() -> jsb.Vec3 or null -- a view
bool js_ks_Mesh_getMaxPosition(se::State& s) {
    return meshPosition(s, &ks::Mesh::getMaxPosition, __LINE__, "js_ks_Mesh_getMaxPosition");
}

// script: jsb.Mesh.merge(mesh: jsb.Mesh or null, worldMatrix?: jsb.Mat4, validate?: bool) -> bool
bool js_ks_Mesh_merge(se::State& s) {
    static const char* const forms[] = {"js_ks_Mesh_merge__SWIG_0", "js_ks_Mesh_merge__SWIG_1",
                                        "js_ks_Mesh_merge__SWIG_2"};
    const size_t argc = s.args().size();
    if (argc < 1 || argc > 3) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    // Maps the argument count to its form name: three arguments give index 0, two give 1 and one
    // gives 2. The range check above keeps the index within the three entries.
    const char* form = forms[3 - argc];
    auto* self = kit::self<ks::Mesh>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::Mesh> other;
    ks::Mat4 worldMatrix;
    // Both trailing arguments have defaults. With one argument the native call gets a null matrix
    // and false; with two it gets the matrix and false. The null matrix tells merge that none was
    // supplied, which is not the same as passing this default-constructed one.
    bool validate = false;
    if (!kit::convert(s.args()[0], &other, s, SOURCE_FILE, __LINE__, form) ||
        (argc >= 2 && !kit::convert(s.args()[1], &worldMatrix, s, SOURCE_FILE, __LINE__, form)) ||
        (argc == 3 && !kit::convert(s.args()[2], &validate, s, SOURCE_FILE, __LINE__, form))) {
        return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    }
    // A merge may rewrite the layout's optional records, so views of them are cut off beforehand.
    // This happens only after the arguments converted, and whether or not the merge then succeeds;
    // scripts have to read the positions again after the call.
    detachLayoutViews(self->getStruct());
    const bool merged = self->merge(other.value, argc >= 2 ? &worldMatrix : nullptr, validate);
    s.rval().setBoolean(merged);
    return true;
}

// script: jsb.Mesh.readIndices(primitiveIndex: int32) -> Uint8Array or Uint16Array or Uint32Array
// or undefined
bool js_ks_Mesh_readIndices(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::Mesh>(s);
    if (self == nullptr) return true;
    int32_t primitiveIndex = 0;
    if (!kit::convert(s.args()[0], &primitiveIndex, s, SOURCE_FILE, __LINE__,
                      "js_ks_Mesh_readIndices")) {
        return false;
    }
    // The result is a local value, and the script receives the typed array attached to it. If it
    // holds no alternative, the return value is left unset.
    const ks::IndexArray indices = self->readIndices(primitiveIndex);
    std::visit(
        [&s](const auto& array) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(array)>, std::monostate>) {
                typedToScript(array, &s.rval());
            }
        },
        indices);
    return true;
}

// script: jsb.Mesh.readAttributeFormat(primitiveIndex: int32, name: string) -> gfx.FormatInfo or
// null
bool js_ks_Mesh_readAttributeFormat(se::State& s) {
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::Mesh>(s);
    if (self == nullptr) return true;
    int32_t primitiveIndex = 0;
    std::string name;
    if (!kit::convert(s.args()[0], &primitiveIndex, s, SOURCE_FILE, __LINE__,
                      "js_ks_Mesh_readAttributeFormat") ||
        !kit::convert(s.args()[1], &name, s, SOURCE_FILE, __LINE__,
                      "js_ks_Mesh_readAttributeFormat")) {
        return false;
    }
    // The text passed on belongs to the local string, which lives until the member returns, so the
    // pointer is valid for the whole lookup. The format comes back as a pointer to an existing
    // record.
    const ks::gfx::FormatInfo* format = self->readAttributeFormat(primitiveIndex, name.c_str());
    return kit::pointerToScript(format, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Mesh_readAttributeFormat");
}

void detachLayoutViews(const ks::Mesh::IStruct& layout) {
    // These are the optional records of a layout that the getters below hand out as views.
    // jointMaps is left out because its getter builds copies. A further optional field exposed as
    // a view has to be added here, or replacing a layout would leave its views pointing at old
    // storage.
    detachStored(layout.minPosition);
    detachStored(layout.maxPosition);
    detachStored(layout.morph);
    detachStored(layout.dynamic);
}

bool js_ks_Mesh_ISubMesh_indexView_get(se::State& s) {
    auto* self = kit::self<ks::Mesh::ISubMesh>(s);
    if (self == nullptr) return true;
    return optionalView(self->indexView, s, __LINE__, "js_ks_Mesh_ISubMesh_indexView_get");
}

bool js_ks_Mesh_ISubMesh_indexView_set(se::State& s) {
    auto* self = kit::self<ks::Mesh::ISubMesh>(s);
    if (self == nullptr) return true;
    // Stores a fresh value, so the record obtained from an earlier read is detached and no longer
    // follows the sub-mesh. A script that wants to keep editing has to read the property again.
    return setOptional(self->indexView, s, __LINE__, "js_ks_Mesh_ISubMesh_indexView_set");
}

bool js_ks_Mesh_ISubMesh_cluster_get(se::State& s) {
    auto* self = kit::self<ks::Mesh::ISubMesh>(s);
    if (self == nullptr) return true;
    return optionalView(self->cluster, s, __LINE__, "js_ks_Mesh_ISubMesh_cluster_get");
}

bool js_ks_Mesh_ISubMesh_cluster_set(se::State& s) {
    auto* self = kit::self<ks::Mesh::ISubMesh>(s);
    if (self == nullptr) return true;
    return setOptional(self->cluster, s, __LINE__, "js_ks_Mesh_ISubMesh_cluster_set");
}

// Returns copies, unlike the sub-mesh morphs: changing a box in the array does not alter the mesh,
// and the array must be assigned back. Absent entries read as null and keep their position.
bool js_ks_Mesh_IDynamicStruct_bounds_get(se::State& s) {
    auto* self = kit::self<ks::Mesh::IDynamicStruct>(s);
    if (self == nullptr) return true;
    se::RootedObjectHandle array(se::Object::createArrayObject(self->bounds.size()));
    if (!array) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Mesh_IDynamicStruct_bounds_get");
    }
    se::Value element;
    for (size_t i = 0; i < self->bounds.size(); ++i) {
        element.setNull();
        if (const std::optional<ks::geometry::AABB>& box = self->bounds[i]) {
            // A box the script owns: its holder takes the first reference.
            auto* copy =
                new ks::geometry::AABB(box->center.x, box->center.y, box->center.z,
                                       box->halfExtents.x, box->halfExtents.y, box->halfExtents.z);
            // Holds a reference while the script object is created. If wrapping fails, leaving the
            // scope releases the box; if it succeeds, this reference goes at the end of the pass
            // and the script's holder keeps the box.
            ks::IntrusivePtr<ks::geometry::AABB> held(copy);
            if (!kit::pointerToScript(copy, &element)) {
                return kit::reportConversion(SOURCE_FILE, __LINE__,
                                             "js_ks_Mesh_IDynamicStruct_bounds_get");
            }
        }
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    s.rval().setObject(array.get(), true);
    return true;
}

bool js_ks_Mesh_IStruct_minPosition_get(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    return optionalView(self->minPosition, s, __LINE__, "js_ks_Mesh_IStruct_minPosition_get");
}

bool js_ks_Mesh_IStruct_minPosition_set(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    return setOptional(self->minPosition, s, __LINE__, "js_ks_Mesh_IStruct_minPosition_set");
}

bool js_ks_Mesh_IStruct_maxPosition_get(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    return optionalView(self->maxPosition, s, __LINE__, "js_ks_Mesh_IStruct_maxPosition_get");
}

bool js_ks_Mesh_IStruct_maxPosition_set(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    return setOptional(self->maxPosition, s, __LINE__, "js_ks_Mesh_IStruct_maxPosition_set");
}

bool js_ks_Mesh_IStruct_jointMaps_get(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    // An unset field returns early without setting a result. The value stays outside the layout's
    // views: nested arrays are built anew on each read, so edits do not reach the mesh until they
    // are assigned.
    if (self == nullptr || !self->jointMaps) return true;
    const std::vector<std::vector<uint32_t>>& maps = *self->jointMaps;
    se::RootedObjectHandle outer(se::Object::createArrayObject(maps.size()));
    if (!outer) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Mesh_IStruct_jointMaps_get");
    }
    se::Value element;
    for (size_t i = 0; i < maps.size(); ++i) {
        se::RootedObjectHandle inner(se::Object::createArrayObject(maps[i].size()));
        if (!inner) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Mesh_IStruct_jointMaps_get");
        }
        for (size_t j = 0; j < maps[i].size(); ++j) {
            // Signed to scripts, as joint indices were written.
            element.setInt32(static_cast<int32_t>(maps[i][j]));
            inner->setArrayElement(static_cast<uint32_t>(j), element);
        }
        // Reuses the value that carried the numbers, which is possible only once the inner array
        // is complete. The inner handle keeps that array rooted until it has been placed in the
        // outer one.
        element.setObject(inner.get());
        outer->setArrayElement(static_cast<uint32_t>(i), element);
    }
    s.rval().setObject(outer.get(), true);
    return true;
}

bool js_ks_Mesh_IStruct_jointMaps_set(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    if (value.isNullOrUndefined()) {
        self->jointMaps.reset();
        return true;
    }
    // Each inner list as an array or a typed array of 32-bit words; stored also on failure.
    std::vector<std::vector<uint32_t>> maps;
    // The lists are gathered in a local and moved in below, so the old maps are replaced in one
    // step. Inner lists that did convert are kept even when the overall result is a failure.
    const bool ok = jsb_detail::readArray(value, &maps, typeid(std::vector<int32_t>).name(),
                                          [&maps](const se::Value& element, uint32_t i) {
                                              return ::sevalue_to_native(element, &maps[i]);
                                          });
    self->jointMaps = std::move(maps);
    return ok || kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_Mesh_IStruct_jointMaps_set");
}

bool js_ks_Mesh_IStruct_morph_get(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    return optionalView(self->morph, s, __LINE__, "js_ks_Mesh_IStruct_morph_get");
}

bool js_ks_Mesh_IStruct_morph_set(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    return setOptional(self->morph, s, __LINE__, "js_ks_Mesh_IStruct_morph_set");
}

bool js_ks_Mesh_IStruct_dynamic_get(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    return optionalView(self->dynamic, s, __LINE__, "js_ks_Mesh_IStruct_dynamic_get");
}

bool js_ks_Mesh_IStruct_dynamic_set(se::State& s) {
    auto* self = kit::self<ks::Mesh::IStruct>(s);
    if (self == nullptr) return true;
    return setOptional(self->dynamic, s, __LINE__, "js_ks_Mesh_IStruct_dynamic_set");
}

// script: jsb.Mesh.IStruct.getMinPosition() -> jsb.Vec3 or undefined -- a view
bool js_ks_Mesh_IStruct_getMinPosition(se::State& s) {
    return layoutPosition(s, &ks::Mesh::IStruct::minPosition, __LINE__,
                          "js_ks_Mesh_IStruct_getMinPosition");
}

// script: jsb.Mesh.IStruct.setMinPosition(position: jsb.Vec3 or null) -- null or undefined unsets
// it
bool js_ks_Mesh_IStruct_setMinPosition(se::State& s) {
    return setLayoutPosition(s, &ks::Mesh::IStruct::minPosition, __LINE__,
                             "js_ks_Mesh_IStruct_setMinPosition");
}

// script: jsb.Mesh.IStruct.getMaxPosition() -> jsb.Vec3 or undefined -- a view
bool js_ks_Mesh_IStruct_getMaxPosition(se::State& s) {
    return layoutPosition(s, &ks::Mesh::IStruct::maxPosition, __LINE__,
                          "js_ks_Mesh_IStruct_getMaxPosition");
}

// script: jsb.Mesh.IStruct.setMaxPosition(position: jsb.Vec3 or null) -- null or undefined unsets
// it
bool js_ks_Mesh_IStruct_setMaxPosition(se::State& s) {
    return setLayoutPosition(s, &ks::Mesh::IStruct::maxPosition, __LINE__,
                             "js_ks_Mesh_IStruct_setMaxPosition");
}

bool js_ks_Mesh_ICreateInfo_cpp_keyword_struct_set(se::State& s) {
    auto* self = kit::self<ks::Mesh::ICreateInfo>(s);
    if (self == nullptr) return true;
    // Into a copy: the value may be a view into this very layout.
    ks::Mesh::IStruct layout = self->structInfo;
    const bool ok = kit::convert(s.args()[0], &layout, s, SOURCE_FILE, __LINE__,
                                 "js_ks_Mesh_ICreateInfo_cpp_keyword_struct_set");
    // Comes after the conversion, because the argument may depend on one of these views, and
    // before the move, which replaces the storage they point to. The layout is stored even when
    // the conversion failed, and the flag reports that failure.
    detachLayoutViews(self->structInfo);
    self->structInfo = std::move(layout);
    return ok;
}

} // namespace assets_ext

namespace ks {

bool native_to_sevalue(const TypedArray& from, se::Value* to, se::Object* /*ctx*/) {
    // Covers the variant that holds no array, which the visitor skips, so the script sees
    // undefined. A typed alternative without an attached script array reads as null instead.
    to->setUndefined();
    std::visit(
        [to](const auto& array) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(array)>, std::monostate>) {
                typedToScript(array, to);
            }
        },
        from);
    return true;
}

namespace {

template <typename T>
bool readOptionalList(const se::Value& from, std::vector<std::optional<T>>* to, se::Object* ctx) {
    return jsb_detail::readArray(from, to, typeid(std::optional<T>).name(),
                                 [to, ctx](const se::Value& element, uint32_t i) {
                                     // Writes into the slot readArray provides for this index.
                                     // Undefined and null empty that slot and count as success, so
                                     // a list of a box, null and a box keeps three positions with
                                     // the middle one absent.
                                     std::optional<T>& entry = (*to)[i];
                                     if (element.isNullOrUndefined()) {
                                         entry.reset();
                                         return true;
                                     }
                                     using ::sevalue_to_native; // the script host's boxes
                                     // Converted into a new value and stored even on failure, so
                                     // an entry that did not convert is present and not absent.
                                     // The using declaration above is needed because names in
                                     // namespace ks would hide the global overloads; those in ks
                                     // are still found through the argument types.
                                     T fresh{};
                                     const bool ok = sevalue_to_native(element, &fresh, ctx);
                                     entry = std::move(fresh);
                                     return ok;
                                 });
}

} // namespace

bool sevalue_to_native(const se::Value& from, std::vector<std::optional<SubMeshMorph>>* to,
                       se::Object* ctx) {
    return readOptionalList(from, to, ctx);
}

bool sevalue_to_native(const se::Value& from, std::vector<std::optional<geometry::AABB>>* to,
                       se::Object* ctx) {
    return readOptionalList(from, to, ctx);
}

bool sevalue_to_native(const se::Value& from, IFlatBuffer* to, se::Object* /*ctx*/) {
    se::Object* object = objectOf(from);
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<IFlatBuffer>();
        if (wrapped == nullptr) return false;
        // A wrapped record is copied member by member and not as a whole, because the buffer has
        // to be attached to the same script array.
        to->stride = wrapped->stride;
        to->count = wrapped->count;
        // Both records then share one script array.
        if (wrapped != to) to->buffer.setScriptTypedArray(wrapped->buffer.getScriptTypedArray());
        return true;
    }
    se::Value value;
    // For a plain object only the buffer can turn this to false; stride and count are taken as
    // unsigned 32-bit numbers. Properties that are missing, undefined or null leave the target's
    // values as they were, so a caller passing a used record keeps its old fields.
    bool ok = true;
    if (object->getProperty("stride", &value, true) && !value.isNullOrUndefined()) {
        to->stride = value.toUint32();
    }
    if (object->getProperty("count", &value, true) && !value.isNullOrUndefined()) {
        to->count = value.toUint32();
    }
    if (object->getProperty("buffer", &value, true) && !value.isNullOrUndefined()) {
        ok = sevalue_to_native(value, &to->buffer);
    }
    return ok;
}

bool sevalue_to_native(const se::Value& from, Mesh::ICreateInfo* to, se::Object* ctx) {
    se::Object* object = objectOf(from);
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<Mesh::ICreateInfo>();
        if (wrapped == nullptr) return false;
        // Copies the whole record unless source and target are the same object, in which case
        // there is nothing to do.
        if (wrapped != to) *to = *wrapped;
        return true;
    }
    se::Value value;
    bool ok = true;
    if (object->getProperty("struct", &value, true) && !value.isNullOrUndefined()) {
        ok = sevalue_to_native(value, &to->structInfo, ctx);
    }
    if (object->getProperty("data", &value, true) && !value.isNullOrUndefined()) {
        // The conversion stands to the left of && so that data is read even when struct failed.
        // Both parts are attempted, and the result is true only if each part that was given
        // converted.
        ok = sevalue_to_native(value, &to->data) && ok;
    }
    return ok;
}

} // namespace ks
