#include "kestrel/bindings/auto/jsb_kestrel_ext.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/platform/interfaces/modules/Device.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_kestrel_ext.cpp";

// The address an object wraps, as a handle; 0 when it wraps nothing.
uint64_t wrappedAddress(se::Object* object) {
    return reinterpret_cast<uintptr_t>(object->getPrivateData());
}

bool warnNotAHandle() {
    SE_REPORT_E("[warn] failed to convert to void *\n");
    return false;
}

} // namespace

namespace kestrel_ext {

bool js_new_ks_JSBNativeDataHolder__SWIG_1(se::State& s) {
    constexpr const char* NAME = "js_new_ks_JSBNativeDataHolder__SWIG_1";
    const se::Value& from = s.args()[0];
    se::Object* source = from.toObject();
    kit::Bytes bytes;
    if (source == nullptr || !kit::toBytes(from, &bytes)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    // The source (a script buffer, or a holder that may itself borrow one) lives as long as the
    // new script object.
    if (!s.thisObject()->attachHiddenReference(source)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    std::shared_ptr<ks::JSBNativeDataHolder> holder;
    if (auto* other = source->findTypedPrivateData<ks::JSBNativeDataHolder>()) {
        // Shares the block's ownership: the block outlives the other holder's destroy().
        holder = ks::JSBNativeDataHolder::share(*other, bytes.data, bytes.length);
    } else {
        holder = ks::JSBNativeDataHolder::borrow(bytes.data, bytes.length);
    }
    s.thisObject()->setPrivateObject(
        new se::SharedPtrPrivateObject<ks::JSBNativeDataHolder>(std::move(holder)));
    return true;
}

// script: jsb.Device.getSafeAreaEdge() -> jsb.Vec4 -- a new vector
bool js_ks_Device_getSafeAreaEdge_static(se::State& s) {
    constexpr const char* NAME = "js_ks_Device_getSafeAreaEdge_static";
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    const ks::Vec4 edge = ks::Device::getSafeAreaEdge();
    auto* copy = new (std::nothrow) ks::Vec4(edge);
    if (copy == nullptr) {
        s.rval().setNull();
        return true;
    }
    bool made = false;
    if (!kit::pointerToScript(copy, &s.rval(), &made) || !made) {
        // Never handed out: the copy is still ours.
        delete copy;
        s.rval().setUndefined();
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    s.rval().toObject()->getPrivateObject()->allowDelete();
    return true;
}

// script: jsb.ISystemWindowManager.getWindows() -> object -- jsb.ISystemWindow by id
bool js_ks_ISystemWindowManager_getWindows(se::State& s) {
    constexpr const char* NAME = "js_ks_ISystemWindowManager_getWindows";
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::ISystemWindowManager>(s);
    if (self == nullptr) return true;
    se::RootedObjectHandle windows(se::Object::createPlainObject());
    if (!windows) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    for (const auto& [id, window] : self->getWindows()) {
        // The window's script object, or a new one sharing the window (a null window: Null).
        se::Value value;
        if (!kit::sharedToScript(window, &value)) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
        }
        windows->setProperty(std::to_string(id), value);
    }
    s.rval().setObject(windows.get());
    return true;
}

// script: jsb.FileUtils.getFileDataFromZip(zipPath: string, entry: string, size: ArrayBuffer or
// typed array) -> ArrayBuffer or null -- writes the size (uint32) into size
bool js_ks_FileUtils_getFileDataFromZip(se::State& s) {
    constexpr const char* NAME = "js_ks_FileUtils_getFileDataFromZip";
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::FileUtils>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    std::string zipPath;
    std::string entry;
    kit::Bytes sizeBuffer;
    if (!kit::convert(args[0], &zipPath, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[1], &entry, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[2], &sizeBuffer, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The native stores a whole uint32: a shorter buffer would be written past its end.
    if (sizeBuffer.length < sizeof(uint32_t)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    uint32_t size = 0;
    unsigned char* bytes = self->getFileDataFromZip(zipPath, entry, &size);
    std::memcpy(sizeBuffer.data, &size, sizeof size); // the buffer need not be aligned
    if (bytes == nullptr) {
        s.rval().setNull();
        return true;
    }
    // The script gets its own copy; the native block is ours to free.
    se::Object* buffer = se::Object::createArrayBufferObject(bytes, size);
    std::free(bytes);
    if (buffer == nullptr) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    s.rval().setObject(buffer);
    buffer->decRef();
    return true;
}

bool sevalue_to_native(const se::Value& from, WindowHandle* to, se::Object* /*ctx*/) {
    if (from.isNumber() || from.isBigInt()) {
        to->value = from.toUint64();
        return true;
    }
    if (se::Object* object = from.toObject()) {
        to->value = wrappedAddress(object);
        return true;
    }
    return warnNotAHandle();
}

bool native_to_sevalue(const WindowHandle& from, se::Value* to, se::Object* /*ctx*/) {
    if (from.value == 0) {
        to->setUndefined();
    } else {
        to->setUint64(from.value);
    }
    return true;
}

ks::ISystemWindowInfo windowInfo(const std::string& title, int32_t width, int32_t height,
                                 int32_t flags) {
    ks::ISystemWindowInfo info;
    info.title = title;
    info.width = width;
    info.height = height;
    info.flags = flags;
    return info;
}

int32_t clampedCount(const std::string& text, int32_t count) {
    if (count < 0) return 0;
    return static_cast<size_t>(count) > text.size() ? static_cast<int32_t>(text.size()) : count;
}

std::string stringFromFile(ks::FileUtils* files, const std::string& name) {
    std::string text = files->getStringFromFile(name);
    // An empty file reads as "" too; a name with a zero byte was refused with its own line.
    if (text.empty() && name.find('\0') == std::string::npos && !files->isFileExist(name)) {
        SE_REPORT_LINE("FileUtils: getStringFromFile: file \"%s\" not found", name.c_str());
    }
    return text;
}

} // namespace kestrel_ext

namespace ks {

bool sevalue_to_native(const se::Value& from, ISystemWindowInfo* to, se::Object* ctx) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<ISystemWindowInfo>();
        if (wrapped == nullptr) return false;
        *to = *wrapped;
        return true;
    }
    bool ok = true;
    se::Value property;
    if (object->getProperty("title", &property, true) && !property.isNullOrUndefined()) {
        ok = ::sevalue_to_native(property, &to->title, ctx) && ok;
    }
    int32_t* const numbers[] = {&to->x, &to->y, &to->width, &to->height, &to->flags};
    const char* const names[] = {"x", "y", "width", "height", "flags"};
    for (size_t i = 0; i < 5; ++i) {
        if (object->getProperty(names[i], &property, true) && !property.isNullOrUndefined()) {
            ok = ::sevalue_to_native(property, numbers[i], ctx) && ok;
        }
    }
    if (object->getProperty("externalHandle", &property, true) && !property.isNullOrUndefined()) {
        kestrel_ext::WindowHandle handle;
        if (kestrel_ext::sevalue_to_native(property, &handle)) {
            to->externalHandle = handle.value;
        } else {
            ok = false;
        }
    }
    return ok;
}

} // namespace ks
