#pragma once

namespace se {
class Object;
} // namespace se

// The second test module (tests/bindings/kit/kit_other_auto.toml) on "kt".
bool register_all_kit_other(se::Object* global);
