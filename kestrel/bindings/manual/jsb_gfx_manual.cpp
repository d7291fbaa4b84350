#include "kestrel/bindings/manual/jsb_gfx_manual.h"

#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

bool jsb_gfx_isSystemWindowHandle(uint64_t handle) {
    if (handle == 0) return false;
    const ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    if (platform == nullptr) return false;
    const auto* windows = platform->getInterface<ks::ISystemWindowManager>();
    if (windows == nullptr) return false;
    for (const auto& [id, window] : windows->getWindows()) {
        if (window && window->getWindowHandle() == handle) return true;
    }
    return false;
}

namespace gfx_manual {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_gfx_manual.cpp";

bool invalidNative(const char* name) {
    JSB_REPORT_AT(SOURCE_FILE, name, "Invalid Native Object");
    return false;
}

bool processingFailed(const char* name) {
    JSB_REPORT_AT(SOURCE_FILE, name, "Error processing arguments");
    return false;
}

// Script byte lengths are bounded by the device's 32-bit sizes: a longer buffer is bounded
// below its length, never above.
uint32_t clampedLength(size_t length) {
    return static_cast<uint32_t>(std::min<size_t>(length, std::numeric_limits<uint32_t>::max()));
}

// The buffers of a copy, each with its byte length, so the device bounds every access.
struct BufferList {
    std::vector<uint8_t*> data;
    std::vector<uint32_t> sizes;
    uint32_t count() const { return static_cast<uint32_t>(data.size()); }
    uint8_t* const* pointers() const { return data.empty() ? nullptr : data.data(); }
    const uint32_t* lengths() const { return sizes.empty() ? nullptr : sizes.data(); }
};

enum class ListKind {
    BUFFERS, // ArrayBuffers and typed arrays
    IMAGES,  // those, and native data holders
};

// The bytes of one list element; false (with a line) when it gives none. Only script buffers
// and data holders carry a length: an address from a number, or an object with no bytes, would
// hand the device memory nobody bounds.
bool readListElement(const se::Value& element, ListKind kind, const char* name, uint8_t** data,
                     uint32_t* size) {
    se::Object* object = element.toObject();
    if (object == nullptr) return processingFailed(name);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (object->isArrayBuffer()) {
        if (!object->getArrayBufferData(&bytes, &length)) {
            JSB_REPORT_AT(SOURCE_FILE, name, "getArrayBufferData failed!");
            return false;
        }
    } else if (object->isTypedArray()) {
        if (!object->getTypedArrayData(&bytes, &length)) {
            JSB_REPORT_AT(SOURCE_FILE, name, "getTypedArrayData failed!");
            return false;
        }
    } else if (kind == ListKind::IMAGES) {
        auto* holder = object->findTypedPrivateData<ks::JSBNativeDataHolder>();
        if (holder == nullptr) return processingFailed(name);
        bytes = holder->getData();
        length = holder->getLength();
    } else {
        return processingFailed(name);
    }
    *data = bytes;
    *size = clampedLength(length);
    return true;
}

// A value that is not an object gives no list; an object that is not an array fails.
bool readBufferList(const se::Value& from, ListKind kind, const char* name, BufferList* to) {
    if (!from.isObject()) return true;
    se::RootedObjectHandle array(jsb_detail::takeObject(from));
    if (!array || !array->isArray()) {
        JSB_REPORT_AT(SOURCE_FILE, name, "Buffers must be an array!");
        return false;
    }
    uint32_t length = 0;
    if (!jsb_detail::readArrayLength(array.get(), &length)) return processingFailed(name);
    to->data.assign(length, nullptr);
    to->sizes.assign(length, 0);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        if (!array->getArrayElement(i, &element)) return processingFailed(name);
        if (!readListElement(element, kind, name, &to->data[i], &to->sizes[i])) return false;
    }
    return true;
}

// The texture of a copy: the native one an object wraps. A null texture has nothing to copy.
bool readTexture(const se::Value& from, const char* name, ks::gfx::Texture** to) {
    se::Object* object = from.toObject();
    *to = object ? object->findTypedPrivateData<ks::gfx::Texture>() : nullptr;
    return *to != nullptr || processingFailed(name);
}

// The device's regions: records or plain objects; an element that is not an object fails the
// call (it would be read as a record of zeros), one whose fields do not convert is reported and
// counts with what it got.
bool readRegions(const se::Value& from, const char* name,
                 std::vector<ks::gfx::BufferTextureCopy>* to) {
    if (from.isNullOrUndefined()) return true;
    if (!from.isObject()) return processingFailed(name);
    bool elementsAreObjects = true;
    const bool read =
        jsb_detail::readArray(from, to, typeid(ks::gfx::BufferTextureCopy).name(),
                              [to, &elementsAreObjects](const se::Value& element, uint32_t i) {
                                  if (!element.isObject()) {
                                      elementsAreObjects = false;
                                      return true;
                                  }
                                  return ks::gfx::sevalue_to_native(element, &(*to)[i], nullptr);
                              });
    return (read && elementsAreObjects) || processingFailed(name);
}

// The command buffer's fast form: an array of BufferTextureCopy records, copied as they are.
bool readRegionRecords(const se::Value& from, const char* name,
                       std::vector<ks::gfx::BufferTextureCopy>* to) {
    se::RootedObjectHandle array(jsb_detail::takeObject(from));
    if (!array || !array->isArray()) return processingFailed(name);
    uint32_t length = 0;
    if (!jsb_detail::readArrayLength(array.get(), &length)) return processingFailed(name);
    to->resize(length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        se::Object* object = array->getArrayElement(i, &element) ? element.toObject() : nullptr;
        auto* record =
            object ? object->findTypedPrivateData<ks::gfx::BufferTextureCopy>() : nullptr;
        if (record == nullptr) {
            to->clear();
            return processingFailed(name);
        }
        (*to)[i] = *record;
    }
    return true;
}

// Script bytes of "update" and "updateBuffer": an ArrayBuffer or a typed array.
bool readScriptBytes(const se::Value& from, uint8_t** data, size_t* length) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->isArrayBuffer()) return object->getArrayBufferData(data, length);
    if (object->isTypedArray()) return object->getTypedArrayData(data, length);
    return false;
}

uint32_t regionCount(const std::vector<ks::gfx::BufferTextureCopy>& regions) {
    return static_cast<uint32_t>(regions.size());
}

const ks::gfx::BufferTextureCopy* regionData(
    const std::vector<ks::gfx::BufferTextureCopy>& regions) {
    return regions.empty() ? nullptr : regions.data();
}

// ---- Device copies

// copyBuffersToTexture of the device and of a command buffer: the same arguments and checked
// copy, the regions read by the receiver's own rule.
using RegionReader = bool (*)(const se::Value&, const char*,
                              std::vector<ks::gfx::BufferTextureCopy>*);

template <typename Receiver>
bool copyBuffersToTextureOn(se::State& s, const char* name, RegionReader readRegionList) {
    auto* receiver = kit::self<Receiver>(s);
    if (receiver == nullptr) return invalidNative(name);
    const se::ValueVector& args = s.args();
    if (args.size() != 3) return kit::reportArgumentCount(SOURCE_FILE, __LINE__, args.size(), 3);
    BufferList buffers;
    ks::gfx::Texture* texture = nullptr;
    std::vector<ks::gfx::BufferTextureCopy> regions;
    if (!readBufferList(args[0], ListKind::BUFFERS, name, &buffers) ||
        !readTexture(args[1], name, &texture) || !readRegionList(args[2], name, &regions)) {
        return false;
    }
    return receiver->copyBuffersToTexture(buffers.pointers(), buffers.lengths(), buffers.count(),
                                          texture, regionData(regions), regionCount(regions));
}

// script: gfx.Device.copyBuffersToTexture(buffers: array of ArrayBuffer or typed array, texture:
// gfx.Texture, regions: array of gfx.BufferTextureCopy or null)
bool js_gfx_Device_copyBuffersToTexture(se::State& s) {
    return copyBuffersToTextureOn<ks::gfx::Device>(s, "js_gfx_Device_copyBuffersToTexture",
                                                   readRegions);
}

// script: gfx.Device.copyTextureToBuffers(texture: gfx.Texture, buffers: array of ArrayBuffer or
// typed array, regions: array of gfx.BufferTextureCopy or null)
bool js_gfx_Device_copyTextureToBuffers(se::State& s) {
    constexpr const char* NAME = "js_gfx_Device_copyTextureToBuffers";
    auto* device = kit::self<ks::gfx::Device>(s);
    if (device == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 3) return kit::reportArgumentCount(SOURCE_FILE, __LINE__, args.size(), 3);
    ks::gfx::Texture* texture = nullptr;
    BufferList buffers;
    std::vector<ks::gfx::BufferTextureCopy> regions;
    if (!readTexture(args[0], NAME, &texture) ||
        !readBufferList(args[1], ListKind::BUFFERS, NAME, &buffers) ||
        !readRegions(args[2], NAME, &regions)) {
        return false;
    }
    return device->copyTextureToBuffers(texture, buffers.pointers(), buffers.lengths(),
                                        buffers.count(), regionData(regions), regionCount(regions));
}

// script: gfx.Device.copyTexImagesToTexture(images: array of ArrayBuffer or typed array or data
// holder, texture: gfx.Texture, regions: array of gfx.BufferTextureCopy or null)
bool js_gfx_Device_copyTexImagesToTexture(se::State& s) {
    constexpr const char* NAME = "js_gfx_Device_copyTexImagesToTexture";
    auto* device = kit::self<ks::gfx::Device>(s);
    if (device == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 3) return kit::reportArgumentCount(SOURCE_FILE, __LINE__, args.size(), 3);
    if (!args[0].isObject()) return processingFailed(NAME);
    BufferList images;
    ks::gfx::Texture* texture = nullptr;
    std::vector<ks::gfx::BufferTextureCopy> regions;
    if (!readBufferList(args[0], ListKind::IMAGES, NAME, &images) ||
        !readTexture(args[1], NAME, &texture) || !readRegions(args[2], NAME, &regions)) {
        return false;
    }
    return device->copyBuffersToTexture(images.pointers(), images.lengths(), images.count(),
                                        texture, regionData(regions), regionCount(regions));
}

// ---- creation and initialisation of buffers and textures

// A script address never reaches a device: the backend would dereference it.
bool refuseExternalResource(const ks::gfx::TextureInfo& info, const char* name) {
    if (info.externalRes == nullptr) return true;
    JSB_REPORT_AT(SOURCE_FILE, name, "externalRes from a script is refused");
    return false;
}

// A view's native holds a plain pointer to what it views (the backends read the source through
// it), so the view's script object keeps the source's alive (its wrapper, or a new one holding a
// reference): a collected source would leave the view pointing at freed memory.
template <typename T>
void keepViewed(se::Object* view, T* viewed) {
    se::Value holder;
    if (view != nullptr && viewed != nullptr && kit::pointerToScript(viewed, &holder) &&
        holder.isObject()) {
        view->attachHiddenReference(holder.toObject());
    }
}

template <typename Info>
void keepViewedOf(se::Object* view, const Info& info) {
    if constexpr (std::is_same_v<Info, ks::gfx::BufferViewInfo>) {
        keepViewed(view, info.buffer);
    } else if constexpr (std::is_same_v<Info, ks::gfx::TextureViewInfo>) {
        keepViewed(view, info.texture);
    }
}

template <typename Init>
bool initBuffer(const se::ValueVector& args, Init&& init) {
    bool isView = false;
    sevalue_to_native(args[1], &isView);
    if (isView) {
        ks::gfx::BufferViewInfo info;
        ks::gfx::sevalue_to_native(args[0], &info, nullptr); // unread fields keep defaults
        return init(info);
    }
    ks::gfx::BufferInfo info;
    ks::gfx::sevalue_to_native(args[0], &info, nullptr);
    return init(info);
}

template <typename Init>
bool initTexture(const se::ValueVector& args, const char* name, Init&& init) {
    bool isView = false;
    sevalue_to_native(args[1], &isView);
    if (isView) {
        ks::gfx::TextureViewInfo info;
        ks::gfx::sevalue_to_native(args[0], &info, nullptr);
        return init(info);
    }
    ks::gfx::TextureInfo info;
    ks::gfx::sevalue_to_native(args[0], &info, nullptr);
    if (!refuseExternalResource(info, name)) return false;
    return init(info);
}

// The new object's script object takes the reference that keeps it alive (its only owner).
template <typename T>
bool handOver(T* object, se::State& s) {
    return kit::pointerToScript(object, &s.rval());
}

// script: gfx.Device.createBuffer(info: gfx.BufferInfo, isView: false) -> gfx.Buffer or null
// script: gfx.Device.createBuffer(info: gfx.BufferViewInfo, isView: true) -> gfx.Buffer or null
bool js_gfx_Device_createBuffer(se::State& s) {
    constexpr const char* NAME = "js_gfx_Device_createBuffer";
    auto* device = kit::self<ks::gfx::Device>(s);
    if (device == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 2) return kit::reportNoForm(SOURCE_FILE, __LINE__, args.size());
    return initBuffer(args, [&](const auto& info) {
        ks::gfx::Buffer* buffer = device->createBuffer();
        if (buffer == nullptr) return false;
        buffer->initialize(info);
        if (!handOver(buffer, s)) return false;
        keepViewedOf(s.rval().toObject(), info);
        return true;
    });
}

// script: gfx.Device.createTexture(info: gfx.TextureInfo, isView: false) -> gfx.Texture or null
// script: gfx.Device.createTexture(info: gfx.TextureViewInfo, isView: true) -> gfx.Texture or null
bool js_gfx_Device_createTexture(se::State& s) {
    constexpr const char* NAME = "js_gfx_Device_createTexture";
    auto* device = kit::self<ks::gfx::Device>(s);
    if (device == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 2) return kit::reportNoForm(SOURCE_FILE, __LINE__, args.size());
    return initTexture(args, NAME, [&](const auto& info) {
        ks::gfx::Texture* texture = device->createTexture();
        if (texture == nullptr) return false;
        texture->initialize(info);
        if (!handOver(texture, s)) return false;
        keepViewedOf(s.rval().toObject(), info);
        return true;
    });
}

// script: gfx.Buffer.initialize(info: gfx.BufferInfo, isView: false) -> bool
// script: gfx.Buffer.initialize(info: gfx.BufferViewInfo, isView: true) -> bool
bool js_gfx_Buffer_initialize(se::State& s) {
    constexpr const char* NAME = "js_gfx_Buffer_initialize";
    auto* buffer = kit::self<ks::gfx::Buffer>(s);
    if (buffer == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 2) return kit::reportNoForm(SOURCE_FILE, __LINE__, args.size());
    return initBuffer(args, [&](const auto& info) {
        buffer->initialize(info);
        keepViewedOf(s.thisObject(), info);
        s.rval().setBoolean(true);
        return true;
    });
}

// script: gfx.Texture.initialize(info: gfx.TextureInfo, isView: false) -> bool -- in place of
// the generated forms
// script: gfx.Texture.initialize(info: gfx.TextureViewInfo, isView: true) -> bool
bool js_gfx_Texture_initialize(se::State& s) {
    constexpr const char* NAME = "js_gfx_Texture_initialize";
    auto* texture = kit::self<ks::gfx::Texture>(s);
    if (texture == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 2) return kit::reportNoForm(SOURCE_FILE, __LINE__, args.size());
    return initTexture(args, NAME, [&](const auto& info) {
        texture->initialize(info);
        keepViewedOf(s.thisObject(), info);
        s.rval().setBoolean(true);
        return true;
    });
}

// ---- Buffer "update"

// script: gfx.Buffer.update(data: ArrayBuffer or typed array, size?: uint32) -- at most the data's
// and the buffer's size
bool js_gfx_GFXBuffer_update(se::State& s) {
    constexpr const char* NAME = "js_gfx_GFXBuffer_update";
    auto* buffer = kit::self<ks::gfx::Buffer>(s);
    if (buffer == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 1 && args.size() != 2) {
        return kit::reportArgumentCount(SOURCE_FILE, __LINE__, args.size(), 1);
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!readScriptBytes(args[0], &data, &length)) return processingFailed(NAME);
    uint32_t size = clampedLength(length);
    if (args.size() == 2) {
        size = args[1].toUint32();
        // The read stays inside the script's bytes and the buffer.
        if (size > length) return processingFailed(NAME);
    }
    if (size > buffer->getSize()) return processingFailed(NAME);
    buffer->update(data, size);
    return true;
}

// ---- CommandBuffer

// script: gfx.CommandBuffer.execute(cmdBuffs: array of gfx.CommandBuffer, count: uint32)
bool js_gfx_CommandBuffer_execute(se::State& s) {
    constexpr const char* NAME = "js_gfx_CommandBuffer_execute";
    auto* cmdBuff = kit::self<ks::gfx::CommandBuffer>(s);
    if (cmdBuff == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 2) return kit::reportArgumentCount(SOURCE_FILE, __LINE__, args.size(), 2);
    const uint32_t count = args[1].toUint32();
    se::RootedObjectHandle array(jsb_detail::takeObject(args[0]));
    uint32_t length = 0;
    if (!array || !array->isArray() || !jsb_detail::readArrayLength(array.get(), &length) ||
        length < count) {
        return processingFailed(NAME);
    }
    // Every entry must name a command buffer: the device reads all `count` of them.
    std::vector<ks::gfx::CommandBuffer*> list(count, nullptr);
    se::Value element;
    for (uint32_t i = 0; i < count; ++i) {
        se::Object* object = array->getArrayElement(i, &element) ? element.toObject() : nullptr;
        list[i] = object ? object->findTypedPrivateData<ks::gfx::CommandBuffer>() : nullptr;
        if (list[i] == nullptr) return processingFailed(NAME);
    }
    cmdBuff->execute(list.empty() ? nullptr : list.data(), count);
    return true;
}

// script: gfx.CommandBuffer.updateBuffer(buffer: gfx.Buffer, data: ArrayBuffer or typed array)
bool js_gfx_CommandBuffer_updateBuffer(se::State& s) {
    constexpr const char* NAME = "js_gfx_CommandBuffer_updateBuffer";
    auto* cmdBuff = kit::self<ks::gfx::CommandBuffer>(s);
    if (cmdBuff == nullptr) return invalidNative(NAME);
    const se::ValueVector& args = s.args();
    if (args.size() != 2) return kit::reportArgumentCount(SOURCE_FILE, __LINE__, args.size(), 2);
    se::Object* target = args[0].toObject();
    if (target == nullptr) return invalidNative(NAME);
    auto* buffer = target->findTypedPrivateData<ks::gfx::Buffer>();
    uint8_t* data = nullptr;
    size_t length = 0;
    if (buffer == nullptr || !readScriptBytes(args[1], &data, &length) ||
        length > buffer->getSize()) {
        return processingFailed(NAME);
    }
    cmdBuff->updateBuffer(buffer, data, static_cast<uint32_t>(length));
    return true;
}

// script: gfx.CommandBuffer.copyBuffersToTexture(buffers: array of ArrayBuffer or typed array,
// texture: gfx.Texture, regions: array of gfx.BufferTextureCopy) -- the regions as bound records
// only
bool js_gfx_CommandBuffer_copyBuffersToTexture(se::State& s) {
    return copyBuffersToTextureOn<ks::gfx::CommandBuffer>(
        s, "js_gfx_CommandBuffer_copyBuffersToTexture", readRegionRecords);
}

// Run first by register_all_gfx_manual (generated from the table, which installs the members).
bool setUp(se::Object* global) {
    se::Value ns;
    jsb_get_or_create_namespace(global, "gfx", &ns);
    se::ScriptEngine::getInstance()->clearException();
    return true;
}

} // namespace gfx_manual
