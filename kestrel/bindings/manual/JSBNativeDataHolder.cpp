#include "kestrel/bindings/manual/JSBNativeDataHolder.h"

#include <cstdlib>

namespace ks {

JSBNativeDataHolder::JSBNativeDataHolder(uint8_t* data, size_t length)
    : _block(data, [](uint8_t* block) { free(block); }),
      _length(data ? length : 0),
      _owns(data != nullptr) {}

std::shared_ptr<JSBNativeDataHolder> JSBNativeDataHolder::borrow(uint8_t* data, size_t length) {
    auto holder = std::make_shared<JSBNativeDataHolder>();
    holder->_block = std::shared_ptr<uint8_t>(data, [](uint8_t* /*borrowed*/) {});
    holder->_length = data ? length : 0;
    return holder;
}

std::shared_ptr<JSBNativeDataHolder> JSBNativeDataHolder::share(const JSBNativeDataHolder& other,
                                                                uint8_t* data, size_t length) {
    auto holder = std::make_shared<JSBNativeDataHolder>();
    holder->_block = std::shared_ptr<uint8_t>(other._block, data); // shares other's ownership
    holder->_length = data ? length : 0;
    return holder;
}

void JSBNativeDataHolder::destroy() {
    _block.reset();
    _length = 0;
    _owns = false;
}

} // namespace ks
