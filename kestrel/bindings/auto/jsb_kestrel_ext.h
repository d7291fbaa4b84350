#pragma once

namespace se {
class State;
} // namespace se

// The engine-core members the module's table cannot express.
namespace kestrel_ext {

// new JSBNativeDataHolder(data): a holder over the bytes of an ArrayBuffer, a typed array or
// another holder. It borrows them and keeps their source alive; it never frees them.
bool js_new_ks_JSBNativeDataHolder__SWIG_1(se::State& s);

} // namespace kestrel_ext
