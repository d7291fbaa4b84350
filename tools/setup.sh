#!/usr/bin/env bash
# Installs everything Kestrel needs on a fresh Debian machine (run as root).
# Idempotent: a machine that already has everything costs a few dpkg queries.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
v8dir="$here/third_party/v8"

packages=(
  # build and tests
  build-essential cmake ninja-build ccache pkg-config python3 clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # engine dependencies
  glslang-dev spirv-tools libspirv-cross-c-shared-dev
  libpng-dev libjpeg-dev libwebp-dev zlib1g-dev
  libminizip-dev rapidjson-dev libtinyxml2-dev
  libmeshoptimizer-dev libtet1.5-dev
  libboost-dev libboost-container-dev libboost-graph-dev
  libconcurrentqueue-dev libuv1-dev libsqlite3-dev libopenal-dev
  # backing libraries of the platform layers
  libcurl4-openssl-dev libssl-dev libcairo2-dev libfreetype-dev libfontconfig-dev
  fonts-dejavu-core libsndfile1-dev
  # software OpenGL ES 3.1 without a surface: the cluster compute programs run on it in tests
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # runtime libraries of the private V8 (libnode)
  libbrotli1 libc-ares2 libicu72 libnghttp2-14 libssl3 libuv1
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

updated=0
apt_update() {
  if [ "$updated" = 0 ]; then
    apt-get update -qq >/dev/null
    updated=1
  fi
}

export DEBIAN_FRONTEND=noninteractive
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# V8 comes from Debian's libnode, unpacked privately: the packages conflict with
# the machine's Node.js, so they are never installed system-wide.
if [ ! -f "$v8dir/usr/include/node/v8.h" ] || [ ! -e "$v8dir/usr/lib/x86_64-linux-gnu/libnode.so" ]; then
  echo "setup: unpacking V8 (libnode) into third_party/v8"
  apt_update
  tmp="$(mktemp -d)"
  (cd "$tmp" && chmod 777 "$tmp" && apt-get download -qq libnode108 libnode-dev >/dev/null 2>&1)
  rm -rf "$v8dir"
  mkdir -p "$v8dir"
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$v8dir"; done
  rm -rf "$tmp"
  # libnode-dev's libnode.so is a link to the versioned library of libnode108.
  if [ ! -e "$v8dir/usr/lib/x86_64-linux-gnu/libnode.so" ]; then
    so="$(ls "$v8dir"/usr/lib/x86_64-linux-gnu/libnode.so.* | head -n 1)"
    ln -sf "$(basename "$so")" "$v8dir/usr/lib/x86_64-linux-gnu/libnode.so"
  fi
fi
echo "setup: ready"
