#pragma once

namespace se {
class Object;
} // namespace se

// The converter fuzz target's module (tools/fuzz/kit_fuzz_auto.toml) on "kf".
bool register_all_kit_fuzz(se::Object* global);
