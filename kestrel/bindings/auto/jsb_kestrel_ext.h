#pragma once

#include "kestrel/platform/interfaces/modules/ISystemWindow.h"

#include <cstdint>
#include <string>

namespace ks {
class FileUtils;
} // namespace ks

namespace se {
class Object;
class State;
class Value;
} // namespace se

// The engine-core members the module's table cannot express.
namespace kestrel_ext {

// new JSBNativeDataHolder(data): a holder over the bytes of an ArrayBuffer, a typed array or
// another holder. It borrows them and keeps their source alive; it never frees them.
bool js_new_ks_JSBNativeDataHolder__SWIG_1(se::State& s);

// Device.getSafeAreaEdge(): a new Vec4 per call that owns its heap copy of the insets.
bool js_ks_Device_getSafeAreaEdge_static(se::State& s);

// manager.getWindows(): a new object keyed by the decimal window ids; a window keeps its one
// script object, a new one shares the manager's ownership.
bool js_ks_ISystemWindowManager_getWindows(se::State& s);

// fileUtils.getFileDataFromZip(zip, entry, sizeBuffer): the entry's bytes as a new ArrayBuffer
// (the native copy freed), Null when there is none; the length goes into the buffer's first
// four bytes.
bool js_ks_FileUtils_getFileDataFromZip(se::State& s);

// A window's external handle as scripts see it: an opaque number, never dereferenced here.
struct WindowHandle {
    uint64_t value{0};
};
// A Number or BigInt, or the native address an object wraps; any other kind warns and fails.
bool sevalue_to_native(const se::Value& from, WindowHandle* to, se::Object* ctx = nullptr);
// A BigInt, Undefined for no handle.
bool native_to_sevalue(const WindowHandle& from, se::Value* to, se::Object* ctx = nullptr);

// The four-value window form: no position.
ks::ISystemWindowInfo windowInfo(const std::string& title, int32_t width, int32_t height,
                                 int32_t flags);

// A script's byte count for a text: never past the text's end, never negative.
int32_t clampedCount(const std::string& text, int32_t count);

// fileUtils.getStringFromFile(name): the native read, plus a line naming a file that is not
// there (the native read answers "" without a word, and so would the script).
std::string stringFromFile(ks::FileUtils* files, const std::string& name);

} // namespace kestrel_ext

namespace ks {
// A window record from an "ISystemWindowInfo" (copied) or a plain object, property by property.
bool sevalue_to_native(const se::Value& from, ISystemWindowInfo* to, se::Object* ctx = nullptr);
} // namespace ks
