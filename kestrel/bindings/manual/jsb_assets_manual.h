#pragma once

namespace se {
class Object;
} // namespace se

// The hand-written asset methods (image data, listener registration), on "jsb".
// A register callback of the script engine start: makes "jsb" when absent; always true.
bool register_all_assets_manual(se::Object* global);
