#pragma once

#include <cstdint>

namespace se {
class Class;
class Object;
} // namespace se

namespace ks {

// Owns one malloc'd byte block handed to scripts (decoded image pixels among others). Shared
// through a shared pointer; the script object "JSBNativeDataHolder" keeps it alive.
class JSBNativeDataHolder final {
public:
    JSBNativeDataHolder() = default;
    explicit JSBNativeDataHolder(uint8_t* data) : _data(data) {}
    ~JSBNativeDataHolder() { destroy(); }
    JSBNativeDataHolder(const JSBNativeDataHolder&) = delete;
    JSBNativeDataHolder& operator=(const JSBNativeDataHolder&) = delete;

    void setData(uint8_t* data) { _data = data; }
    uint8_t* getData() const { return _data; }

    // Frees the block once; later calls (and the destructor) free nothing more.
    void destroy();

private:
    uint8_t* _data{nullptr};
};

} // namespace ks

// The script class "JSBNativeDataHolder" on the given namespace object (the engine-core module
// installs it on "jsb"); it is found again through se::ClassTypeRegistry.
bool js_register_ks_JSBNativeDataHolder(se::Object* obj);
// Null before registration and after clean-up.
se::Class* js_ks_JSBNativeDataHolder_class();
