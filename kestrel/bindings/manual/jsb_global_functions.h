#pragma once

namespace ks {
struct InputBoxOptions;
} // namespace ks
namespace se {
class Object;
} // namespace se

// Everything of the global functions' register callback besides require and requireModule: the
// image thread pool, the jsb object and its functions, jsb.process, jsb.zipUtils, the functions
// on the global object, performance.now, TextEncoder and TextDecoder, and the clean-up hooks
// that end one script run (image work, pending releases, the kept jsb object).
bool jsb_register_global_functions(se::Object* global);

// The jsb object that the register callback keeps (one reference) until the after-clean-up
// hook; null outside a script run.
se::Object* jsb_global_get_jsb_object();

namespace jsb_global_detail {

// Reads the options of jsb.showInputBox in their fixed order; false (with the report of the
// first option that fails) leaves `options` partly filled and shows nothing.
bool readInputBoxOptions(se::Object* from, ks::InputBoxOptions* options);

} // namespace jsb_global_detail
