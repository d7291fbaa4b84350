#include "kestrel/bindings/auto/jsb_kestrel_ext.h"

#include "kestrel/bindings/kit/Kit.h"

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_kestrel_ext.cpp";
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

} // namespace kestrel_ext
