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
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <cstdint>
#include <memory>

namespace assets_manual {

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

// Run first by register_all_assets_manual (generated from the table, which installs the members).
bool setUp(se::Object* global) {
    se::Value ns;
    return jsb_get_or_create_namespace(global, "jsb", &ns);
}

} // namespace assets_manual
