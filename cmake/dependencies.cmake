# Every dependency is a Debian package installed by tools/setup.sh, except V8,
# which that script unpacks from Debian's libnode into third_party/v8.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# The binding generator (tools/bindgen) runs at build time; it needs only the standard library.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS container)
find_package(meshoptimizer REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft freetype2 fontconfig)
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
if(KS_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(KS_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

# TetGen (the light-probe tetrahedralisation): one header and one library, no package file.
find_path(KS_TETGEN_INCLUDE_DIR tetgen.h PATHS /usr/include REQUIRED)
find_library(KS_TETGEN_LIBRARY tet REQUIRED)
add_library(ks_dep_tetgen INTERFACE)
target_include_directories(ks_dep_tetgen SYSTEM INTERFACE ${KS_TETGEN_INCLUDE_DIR})
target_link_libraries(ks_dep_tetgen INTERFACE ${KS_TETGEN_LIBRARY})

# concurrentqueue is header-only.
find_path(KS_CONCURRENTQUEUE_DIR concurrentqueue/concurrentqueue.h
          PATHS /usr/include REQUIRED)
add_library(ks_dep_concurrentqueue INTERFACE)
target_include_directories(ks_dep_concurrentqueue SYSTEM INTERFACE ${KS_CONCURRENTQUEUE_DIR}/concurrentqueue)

# V8 from the private libnode unpack.
set(KS_V8_ROOT ${CMAKE_SOURCE_DIR}/third_party/v8/usr)
if(NOT EXISTS ${KS_V8_ROOT}/include/node/v8.h)
    message(FATAL_ERROR "V8 headers not found in ${KS_V8_ROOT}: run tools/setup.sh first")
endif()
add_library(ks_dep_v8 SHARED IMPORTED GLOBAL)
set_target_properties(ks_dep_v8 PROPERTIES
    IMPORTED_LOCATION ${KS_V8_ROOT}/lib/x86_64-linux-gnu/libnode.so.108
    IMPORTED_SONAME libnode.so.108
    INTERFACE_INCLUDE_DIRECTORIES ${KS_V8_ROOT}/include/node)
# Executables find the private libnode through their rpath.
set(CMAKE_BUILD_RPATH ${KS_V8_ROOT}/lib/x86_64-linux-gnu)

# glslang and SPIRV-Tools: static libraries that reference each other, linked as one group.
add_library(ks_dep_glslang INTERFACE)
target_link_libraries(ks_dep_glslang INTERFACE
    -Wl,--start-group glslang SPIRV glslang-default-resource-limits MachineIndependent
    GenericCodeGen OSDependent OGLCompiler SPIRV-Tools-opt SPIRV-Tools -Wl,--end-group
    Threads::Threads)

# SPIRV-Cross's C++ libraries (MSL back end).
add_library(ks_dep_spirv_cross INTERFACE)
target_link_libraries(ks_dep_spirv_cross INTERFACE spirv-cross-msl spirv-cross-glsl
    spirv-cross-core)
