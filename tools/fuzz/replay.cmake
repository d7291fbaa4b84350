# Every fuzz target of tools/ built in the normal build as a plain program (replay_main.cpp feeds
# it files), and run by CTest over its seeds and its regression inputs (regressions/<target>), so
# that a change which breaks a target, or brings back a fault it once found, fails the tests at
# little build cost. The libFuzzer builds stay in the fuzz scripts.
set(KS_FUZZ_SEEDS ${CMAKE_BINARY_DIR}/fuzz-seeds)

add_library(ks_fuzz_replay_main OBJECT replay_main.cpp)

# The seed writers the fuzz scripts use, run once per test run as a fixture.
add_executable(fuzz_make_seeds make_seeds.cpp)
target_include_directories(fuzz_make_seeds PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fuzz_make_seeds PRIVATE PNG::PNG JPEG::JPEG PkgConfig::WEBP ZLIB::ZLIB)
add_executable(fuzz_make_spine_seeds make_spine_seeds.cpp)
target_include_directories(fuzz_make_spine_seeds PRIVATE ${CMAKE_SOURCE_DIR})
add_test(NAME fuzz_seeds COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/write_seeds.sh all
    ${KS_FUZZ_SEEDS} $<TARGET_FILE:fuzz_make_seeds> $<TARGET_FILE:fuzz_make_spine_seeds>)
set_tests_properties(fuzz_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds LABELS "fuzz;asan")
if(DEFINED KS_TEST_TIMEOUT)
    set_tests_properties(fuzz_seeds PROPERTIES TIMEOUT ${KS_TEST_TIMEOUT})
endif()

ks_add_fuzz_replay(image SOURCES image_fuzzer.cpp LIBS ks_core_platform)
ks_add_fuzz_replay(ksz SOURCES ksz_fuzzer.cpp LIBS ks_core_platform)
ks_add_fuzz_replay(json SOURCES json_fuzzer.cpp LIBS ks_foundation)
# The glue's combined units reach the render core, and through it the platform's factory.
foreach(name atlas skeleton_binary spine_json skeleton_json)
    ks_add_fuzz_replay(${name} SOURCES ${name}_fuzzer.cpp LIBS ks_spine ks_spine_glue ks_platform)
endforeach()
ks_add_fuzz_replay(jsc SOURCES jsc_fuzzer.cpp LIBS ks_bindings_manual ZLIB::ZLIB)
ks_add_fuzz_replay(http SOURCES http_fuzzer.cpp LIBS ks_bindings_manual ks_network
    ks_shim_foundation)
ks_add_fuzz_replay(unzip SOURCES unzip_fuzzer.cpp LIBS ks_assets_manager ks_core_platform
    PkgConfig::MINIZIP)
ks_add_fuzz_replay(manifest SOURCES manifest_fuzzer.cpp LIBS ks_assets_manager)
# The render core's combined units reach the platform's factory (ks_platform defines it).
ks_add_fuzz_replay(mesh SOURCES mesh_fuzzer.cpp LIBS ks_render ks_gfx_null ks_platform ks_dep_v8)
# The reader's units and the binding patcher come from the render core's library, as compiled
# for the engine (the libFuzzer builds take those units alone, for clang).
ks_add_fuzz_replay(layout_archive SOURCES layout_archive_fuzzer.cpp
    LIBS ks_render ks_gfx_null ks_platform ks_dep_v8)
ks_add_fuzz_replay(shader_bindings SOURCES shader_bindings_fuzzer.cpp
    LIBS ks_render ks_gfx_null ks_platform ks_dep_v8)
ks_add_fuzz_replay(shader_translation SOURCES shader_translation_fuzzer.cpp LIBS ks_gfx_metal)
ks_add_fuzz_replay(plist_json SOURCES plist_json_fuzzer.cpp LIBS ks_bindings_manual ks_platform)
ks_add_fuzz_replay(bindings SOURCES bindings_kit_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_dep_v8)
ks_generate_bindings(bindings_replay ${CMAKE_CURRENT_SOURCE_DIR}/kit_fuzz_auto.toml)
ks_add_fuzz_replay(light_probe SOURCES light_probe_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_dep_v8)
ks_add_fuzz_replay(asset_bindings SOURCES asset_bindings_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_gfx_null ks_dep_v8)
ks_add_fuzz_replay(spine_bindings SOURCES spine_bindings_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_dep_v8)
ks_add_fuzz_replay(gfx_bindings SOURCES gfx_bindings_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_gfx_null ks_gfx_proxy ks_dep_v8)
ks_add_fuzz_replay(effect_bindings SOURCES effect_bindings_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_dep_v8)
ks_add_fuzz_replay(material_bindings SOURCES material_bindings_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_gfx_null ks_dep_v8)
ks_add_fuzz_replay(mesh_bindings SOURCES mesh_bindings_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_gfx_null ks_dep_v8)
ks_add_fuzz_replay(scene_model_bindings SOURCES scene_model_bindings_fuzzer.cpp LIBS ks_bindings_auto
    ks_bindings_manual ks_platform ks_dep_v8)
# Font files as scripts load them, over the system's DejaVu fonts (a dependency) as well.
ks_add_fuzz_replay(font SOURCES font_fuzzer.cpp LIBS ks_shim_uikit
    SEEDS /usr/share/fonts/truetype/dejavu)
