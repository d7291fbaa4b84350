#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks {

// One byte block handed to scripts (decoded image pixels among others), with its length. A
// block the holder allocated is freed with free once no holder shares it; a borrowed block (a
// script buffer's bytes, another holder's block) is never freed here, and the holder keeps its
// source alive: another holder's block through a shared reference, a script buffer through the
// hidden reference its script object takes.
class JSBNativeDataHolder final {
public:
    JSBNativeDataHolder() = default;
    // Takes a malloc'd block of `length` bytes.
    JSBNativeDataHolder(uint8_t* data, size_t length);
    ~JSBNativeDataHolder() = default;
    JSBNativeDataHolder(const JSBNativeDataHolder&) = delete;
    JSBNativeDataHolder& operator=(const JSBNativeDataHolder&) = delete;

    // Bytes owned by someone else (a script buffer that the caller keeps alive).
    static std::shared_ptr<JSBNativeDataHolder> borrow(uint8_t* data, size_t length);
    // `length` bytes from `data` inside other's block, which stays alive while this holder
    // holds it, even after other's destroy().
    static std::shared_ptr<JSBNativeDataHolder> share(const JSBNativeDataHolder& other,
                                                      uint8_t* data, size_t length);

    uint8_t* getData() const { return _block.get(); }
    size_t getLength() const { return _length; }
    bool ownsBlock() const { return _owns; }

    // Lets go of the block once (freeing it when this holder was its last owner); later calls
    // do nothing.
    void destroy();

private:
    std::shared_ptr<uint8_t> _block;
    size_t _length{0};
    bool _owns{false};
};

} // namespace ks
