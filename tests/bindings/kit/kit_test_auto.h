#pragma once

namespace se {
class Object;
} // namespace se

// The generator's test module (tests/bindings/kit/kit_test_auto.toml) on "kt".
bool register_all_kit_test(se::Object* global);
