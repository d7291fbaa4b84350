#!/usr/bin/env bash
# Builds the libFuzzer targets of tools/fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) straight from the engine sources they need, and runs one.
#   bash tools/fuzz.sh image [seconds] [libFuzzer options...]   image loading (default 60 s)
#   bash tools/fuzz.sh ksz [seconds] [libFuzzer options...]     KSZ, zlib and gzip inflation
#   bash tools/fuzz.sh json [seconds] [libFuzzer options...]    bounded JSON (service.json)
#   bash tools/fuzz.sh atlas [seconds] [libFuzzer options...]   skeletal-runtime atlas text
#   bash tools/fuzz.sh skeleton_binary|spine_json|skeleton_json [...]  skeleton readers, their JSON parser
#   bash tools/fuzz.sh mesh [seconds] [libFuzzer options...]    meshes (tools/fuzz_mesh.sh: a
#                                                               CMake build of the engine)
#   bash tools/fuzz.sh bindings [seconds] [libFuzzer options...] generated record and list
#                                                               converters fed JSON
#                                                               (tools/fuzz_bindings.sh)
#   bash tools/fuzz.sh asset_bindings [seconds] [...]           texture and cube records into
#                                                               textures (tools/fuzz_asset_bindings.sh)
#   bash tools/fuzz.sh layout_archive [seconds] [...]           layout-graph archives
#                                                               (tools/fuzz_layout_archive.sh)
#   bash tools/fuzz.sh shader_bindings [seconds] [...]          GLSL through the binding patcher
#                                                               (tools/fuzz_shader_bindings.sh)
#   bash tools/fuzz.sh shader_translation [seconds] [...]       GLSL through the Metal translation
#                                                               (tools/fuzz_shader_translation.sh)
#   bash tools/fuzz.sh light_probe [seconds] [...]              baked probes and cells through the
#                                                               light-probe bindings
#                                                               (tools/fuzz_light_probe.sh)
#   bash tools/fuzz.sh gfx_bindings [seconds] [...]             script bytes and regions through the
#                                                               graphics copies and updates
#                                                               (tools/fuzz_gfx_bindings.sh)
#   bash tools/fuzz.sh effect_bindings [seconds] [...]          effect descriptions through the
#                                                               effect records' converters and the
#                                                               effect asset (tools/fuzz_effect_bindings.sh)
#   bash tools/fuzz.sh material_bindings [seconds] [...]        material descriptions through the
#                                                               material bindings' converters
#                                                               (tools/fuzz_material_bindings.sh)
#   bash tools/fuzz.sh build                                    build every target but mesh, run nothing
# Everything goes to build-fuzz/: the programs, generated seeds (seeds/<target>), the growing
# corpus (corpus/<target>) and any crash, leak or slow input (artifacts/). The engine log (stdout)
# is muted while fuzzing; pass -close_fd_mask=0 to see it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
target="${1:?usage: fuzz.sh image|ksz|json|atlas|skeleton_binary|spine_json|skeleton_json|mesh|build [seconds] [libFuzzer options]}"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : 1 ))
# The mesh target needs the engine's libraries and a script engine: its own script builds it.
[[ "$target" == mesh ]] && exec bash tools/fuzz_mesh.sh "$seconds" "$@"
[[ "$target" == bindings ]] && exec bash tools/fuzz_bindings.sh "$seconds" "$@"
[[ "$target" == asset_bindings ]] && exec bash tools/fuzz_asset_bindings.sh "$seconds" "$@"
[[ "$target" == layout_archive ]] && exec bash tools/fuzz_layout_archive.sh "$seconds" "$@"
[[ "$target" == shader_bindings ]] && exec bash tools/fuzz_shader_bindings.sh "$seconds" "$@"
[[ "$target" == shader_translation ]] && exec bash tools/fuzz_shader_translation.sh "$seconds" "$@"
[[ "$target" == plist_json ]] && exec bash tools/fuzz_plist.sh "$seconds" "$@"
[[ "$target" == light_probe ]] && exec bash tools/fuzz_light_probe.sh "$seconds" "$@"
[[ "$target" == gfx_bindings ]] && exec bash tools/fuzz_gfx_bindings.sh "$seconds" "$@"
[[ "$target" == effect_bindings ]] && exec bash tools/fuzz_effect_bindings.sh "$seconds" "$@"
[[ "$target" == material_bindings ]] && exec bash tools/fuzz_material_bindings.sh "$seconds" "$@"

CXX="${CXX:-/usr/bin/clang++}"
out=build-fuzz
mkdir -p "$out/obj" "$out/artifacts"

# The sources of ks::Image, ks::ZipUtils and the bounded JSON parse, and what they call into.
sources=(
    kestrel/core/platform/Image.cpp
    kestrel/core/platform/AtomicFile.cpp
    kestrel/foundation/BoundedJson.cpp
    kestrel/core/platform/ImageHeaders.cpp
    kestrel/core/platform/ZipUtils.cpp
    kestrel/core/platform/FileUtils.cpp
    kestrel/foundation/Data.cpp
    kestrel/foundation/Log.cpp
)
for optional in kestrel/foundation/Value.cpp kestrel/foundation/RefCounted.cpp; do
    [[ -f "$optional" ]] && sources+=("$optional")
done
cflags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I. $(pkg-config --cflags minizip))
libs=($(pkg-config --libs libpng libjpeg libwebp zlib minizip))

objects=()
for source in "${sources[@]}"; do
    object="$out/obj/$(basename "${source%.cpp}").o"
    # Rebuilt every time: a few seconds, and never stale after a header change.
    "$CXX" "${cflags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object"
    objects+=("$object")
done
for name in image ksz json; do
    "$CXX" "${cflags[@]}" -fsanitize=fuzzer,address,undefined "tools/fuzz/${name}_fuzzer.cpp" \
        "${objects[@]}" "${libs[@]}" -o "$out/${name}_fuzzer"
done

# Seeds are made by our own encoders on every build, never taken from elsewhere.
"$CXX" -std=c++20 -O1 -I. tools/fuzz/make_seeds.cpp "${libs[@]}" -o "$out/make_seeds"
mkdir -p "$out/seeds/image" "$out/seeds/ksz" "$out/seeds/json" \
    "$out/corpus/image" "$out/corpus/ksz" "$out/corpus/json"
"$out/make_seeds" "$out/seeds/image" "$out/seeds/ksz"
bash tools/fuzz/write_seeds.sh json "$out/seeds/json"

# The skeletal-animation runtime: every unit of the runtime and the glue's engine extension,
# which reads files through the file utilities (among the objects above).
spine_targets=(atlas skeleton_binary spine_json skeleton_json)
spine_objects=()
mkdir -p "$out/obj-spine"
for source in kestrel/editor-support/spine/*.cpp kestrel/editor-support/spine-glue/EngineExtension.cpp \
    kestrel/editor-support/spine-glue/Kestrel2dExtension.cpp; do
    object="$out/obj-spine/$(basename "${source%.cpp}").o"
    "$CXX" "${cflags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object"
    spine_objects+=("$object")
done
for name in "${spine_targets[@]}"; do
    "$CXX" "${cflags[@]}" -fsanitize=fuzzer,address,undefined "tools/fuzz/${name}_fuzzer.cpp" \
        "${spine_objects[@]}" "${objects[@]}" "${libs[@]}" -o "$out/${name}_fuzzer"
    mkdir -p "$out/seeds/$name" "$out/corpus/$name"
done
"$CXX" -std=c++20 -O1 -I. tools/fuzz/make_spine_seeds.cpp -o "$out/make_spine_seeds"
"$out/make_spine_seeds" "$out/seeds"

[[ "$target" == build ]] && exit 0
case "$target" in
    image|ksz|json|atlas|skeleton_binary|spine_json|skeleton_json) ;;
    *) echo "unknown target: $target (image, ksz, json, atlas, skeleton_binary, spine_json, skeleton_json or build)" >&2
       exit 2 ;;
esac
# A decode may legitimately allocate up to the 4 GiB that one image buffer can hold.
regressions=()
[[ -d "tools/fuzz/regressions/$target" ]] && regressions=("tools/fuzz/regressions/$target")
"$out/${target}_fuzzer" "$out/corpus/$target" "$out/seeds/$target" "${regressions[@]}" \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=6144 -malloc_limit_mb=4100 \
    -artifact_prefix="$out/artifacts/${target}-" -print_final_stats=1 -close_fd_mask=1 "$@"
