#pragma once

namespace se {
class Object;
} // namespace se

// The generated-call benchmark's module (bench/kit_bench_auto.toml) on "kb".
bool register_all_kit_bench(se::Object* global);
