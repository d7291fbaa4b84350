#include "kestrel/bindings/manual/jsb_assets_manual.h"

#include "kestrel/assets/ImageAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/SimpleTexture.h"
#include "kestrel/assets/TextureBase.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_event_forwarding.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/renderer/gfx-base/GFXSampler.h"
#include "kestrel/renderer/gfx-base/GFXTexture.h"

#include <cstdint>
#include <memory>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_assets_manual.cpp";

bool invalidNative(const char* name) {
    JSB_REPORT_AT(SOURCE_FILE, name, "Invalid Native Object");
    return false;
}

// The script buffer that holds [data, data + length), as a counted handle that keeps it alive;
// null when `buffer` is no ArrayBuffer or does not hold that range.
ks::IntrusivePtr<ks::ArrayBuffer> bufferHolding(se::Object* buffer, const uint8_t* data,
                                                size_t length) {
    if (buffer == nullptr || !buffer->isArrayBuffer()) return nullptr;
    ks::IntrusivePtr<ks::ArrayBuffer> handle(new ks::ArrayBuffer());
    handle->setJSArrayBuffer(buffer);
    const uint8_t* begin = handle->getData();
    if (begin == nullptr || data < begin || length > handle->byteLength() ||
        data - begin > static_cast<ptrdiff_t>(handle->byteLength() - length)) {
        return nullptr;
    }
    return handle;
}

// setData(bytes): the image takes the bytes of a typed array (from its first byte), an
// ArrayBuffer or a native data holder without a copy, and keeps what owns them alive; a value
// that is no object leaves the image without data. Another object fails and keeps the data.
// script: jsb.ImageAsset.setData(data: ArrayBuffer or typed array or data holder or null) --
// shared, not copied
bool js_assets_ImageAsset_setData(se::State& s) {
    constexpr const char* NAME = "js_assets_ImageAsset_setData";
    auto* image = kit::self<ks::ImageAsset>(s);
    if (image == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    se::Object* object = args[0].isObject() ? args[0].toObject() : nullptr;
    if (object == nullptr) {
        image->setSharedData(nullptr, 0, nullptr);
        return true;
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    ks::IntrusivePtr<ks::ArrayBuffer> buffer;
    std::shared_ptr<void> owner;
    if (object->isTypedArray()) {
        se::Value bufferValue;
        if (object->getTypedArrayData(&data, &length) &&
            object->getProperty("buffer", &bufferValue) && bufferValue.isObject()) {
            buffer = bufferHolding(bufferValue.toObject(), data, length);
        }
    } else if (object->isArrayBuffer()) {
        if (object->getArrayBufferData(&data, &length))
            buffer = bufferHolding(object, data, length);
    } else if (object->findTypedPrivateData<ks::JSBNativeDataHolder>() != nullptr) {
        using Holder = se::SharedPtrPrivateObject<ks::JSBNativeDataHolder>;
        if (auto* holder = dynamic_cast<Holder*>(object->getPrivateObject())) {
            owner = holder->getSharedPtr();
            data = holder->getSharedPtr()->getData();
            length = holder->getSharedPtr()->getLength();
        }
    }
    // The image records lengths in 32 bits; a larger buffer cannot be described to it.
    if ((buffer == nullptr && owner == nullptr) || length > UINT32_MAX) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    image->setSharedData(data, static_cast<uint32_t>(length), std::move(buffer), std::move(owner));
    return true;
}
KIT_FUNCTION_ENTRY(js_assets_ImageAsset_setData_entry, js_assets_ImageAsset_setData,
                   "js_assets_ImageAsset_setData")

// script: jsb.SimpleTexture._registerListeners() -- calls _onGFXTextureUpdated and
// _onAfterAssignImage
bool js_assets_SimpleTexture_registerListeners(se::State& s) {
    auto* texture = kit::self<ks::SimpleTexture>(s);
    if (texture == nullptr) return invalidNative("js_assets_SimpleTexture_registerListeners");
    jsb_events::addCapturedListener(texture->getTextureUpdatedListeners(), texture, s.thisObject(),
                                    "_onGFXTextureUpdated");
    jsb_events::addCapturedListener(texture->getAfterAssignImageListeners(), texture,
                                    s.thisObject(), "_onAfterAssignImage");
    return true;
}
KIT_FUNCTION_ENTRY(js_assets_SimpleTexture_registerListeners_entry,
                   js_assets_SimpleTexture_registerListeners,
                   "js_assets_SimpleTexture_registerListeners")

// script: jsb.TextureBase._registerGFXSamplerUpdatedListener() -- calls _onGFXSamplerUpdated
bool js_assets_TextureBase_registerGFXSamplerUpdatedListener(se::State& s) {
    auto* texture = kit::self<ks::TextureBase>(s);
    if (texture == nullptr) {
        return invalidNative("js_assets_TextureBase_registerGFXSamplerUpdatedListener");
    }
    jsb_events::addCapturedListener(texture->getSamplerUpdatedListeners(), texture, s.thisObject(),
                                    "_onGFXSamplerUpdated");
    return true;
}
KIT_FUNCTION_ENTRY(js_assets_TextureBase_registerGFXSamplerUpdatedListener_entry,
                   js_assets_TextureBase_registerGFXSamplerUpdatedListener,
                   "js_assets_TextureBase_registerGFXSamplerUpdatedListener")

// script: jsb.Material._registerPassesUpdatedListener() -- calls _onPassesUpdated
bool js_assets_Material_registerPassesUpdatedListener(se::State& s) {
    auto* material = kit::self<ks::Material>(s);
    if (material == nullptr) {
        return invalidNative("js_assets_Material_registerPassesUpdatedListener");
    }
    jsb_events::addCapturedListener(material->getPassesUpdatedListeners(), material, s.thisObject(),
                                    "_onPassesUpdated");
    return true;
}
KIT_FUNCTION_ENTRY(js_assets_Material_registerPassesUpdatedListener_entry,
                   js_assets_Material_registerPassesUpdatedListener,
                   "js_assets_Material_registerPassesUpdatedListener")

// The prototype the asset module registered for T; null (with a line) when it has not.
template <typename T>
se::Object* prototypeOf(const char* scriptName) {
    se::Class* cls = se::ClassTypeRegistry::find<T>();
    if (cls == nullptr || cls->getProto() == nullptr) {
        SE_REPORT_E("register_all_assets_manual: class %s is not registered\n", scriptName);
        return nullptr;
    }
    return cls->getProto();
}

} // namespace

bool register_all_assets_manual(se::Object* global) {
    se::Value ns;
    jsb_get_or_create_namespace(global, "jsb", &ns);
    if (se::Object* proto = prototypeOf<ks::ImageAsset>("ImageAsset")) {
        proto->defineFunction("setData", js_assets_ImageAsset_setData_entry);
    }
    if (se::Object* proto = prototypeOf<ks::SimpleTexture>("SimpleTexture")) {
        proto->defineFunction("_registerListeners",
                              js_assets_SimpleTexture_registerListeners_entry);
    }
    if (se::Object* proto = prototypeOf<ks::TextureBase>("TextureBase")) {
        proto->defineFunction("_registerGFXSamplerUpdatedListener",
                              js_assets_TextureBase_registerGFXSamplerUpdatedListener_entry);
    }
    if (se::Object* proto = prototypeOf<ks::Material>("Material")) {
        proto->defineFunction("_registerPassesUpdatedListener",
                              js_assets_Material_registerPassesUpdatedListener_entry);
    }
    return true;
}
