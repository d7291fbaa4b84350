# Sourced by the fuzz scripts whose targets need the engine's libraries (mesh, unzip, bindings):
# one CMake build of them with clang, AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage, in build-fuzz/cmake, shared by those targets.
#   fuzz_cmake_build TARGET   builds TARGET there; the program is "$fuzz_dir/tools/fuzz/TARGET"
fuzz_dir=build-fuzz/cmake

fuzz_cmake_build() {
    # vptr checks are off: the V8 library is built without the type information they need.
    local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -g"
    cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER="${CC:-/usr/bin/clang}" -DCMAKE_CXX_COMPILER="${CXX:-/usr/bin/clang++}" \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -fno-sanitize=vptr" \
        -DKS_ASSERTIONS=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF -DKS_BUILD_FUZZ=ON >/dev/null
    cmake --build "$fuzz_dir" -j "${JOBS:-4}" --target "$1"
}
