#!/usr/bin/env bash
# What a renderer author gets from an installed quillwork, checked from the
# outside. From a build folder (default build, made by scripts/test.sh):
#   1. install into a fresh prefix;
#   2. build examples/ against that prefix alone, once through the CMake
#      package and once through pkg-config (and see a C++17 build refused
#      with the reason);
#   3. pack the bundled samples with the installed quillwork and find every
#      one of them in the pack by the bytes of its container;
#   4. make the Debian package (cpack -G DEB), install it, run quillwork
#      from PATH, build the example against the system's copy, remove it and
#      see nothing of it left.
# Step 3 compiles with the DXC folder given (default QUILLWORK_DXC_DIR), or
# with the tests' stand-in DXC. Step 4 installs into the system (as root, or
# through sudo).
#   scripts/install-check.sh [build-folder] [dxc-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
dxc=${2:-${QUILLWORK_DXC_DIR:-}}
[ -n "$dxc" ] || dxc="$build/tests/dxc_standin/full"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "install check: $*" >&2
  exit 1
}

echo "--- install into $work/prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "--- examples/ through the CMake package and through pkg-config"
cmake -S examples -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
export PKG_CONFIG_PATH="$prefix/share/pkgconfig"
cflags=$(pkg-config --cflags quillwork)
# shellcheck disable=SC2086  # the flags are words
c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror $cflags examples/find_shader.cpp -o "$work/find_shader_pkg_config"
# shellcheck disable=SC2086
if c++ -std=c++17 -fsyntax-only $cflags examples/find_shader.cpp 2>"$work/cxx17.txt"; then
  fail "the headers compiled as C++17"
fi
grep -q "the tzshaders headers need C++20" "$work/cxx17.txt" || fail "a C++17 build does not say why: $(head -3 "$work/cxx17.txt")"
unset PKG_CONFIG_PATH

echo "--- the samples, found in their pack by their bytes"
"$prefix/bin/quillwork" pack samples --dxc "$dxc" --out "$work/samples.qwsp" --target dxil --no-cache --jobs 2 \
  >"$work/pack.txt" || fail "pack failed: $(cat "$work/pack.txt")"
"$prefix/bin/quillwork" inspect "$work/samples.qwsp" >"$work/inspect.txt" || fail "inspect refused the pack"
samples=(samples/*.fxo)
for finder in "$work/with-cmake/find_shader" "$work/find_shader_pkg_config"; do
  "$finder" "$work/samples.qwsp" "${samples[@]}" >"$work/found.txt" || true
  last=$(tail -1 "$work/found.txt")
  [ "$last" = "${#samples[@]} of ${#samples[@]} found" ] || fail "$(basename "$finder"): $last"
  echo "$(basename "$finder"): $last"
done

echo "--- the Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quillwork_*_*.deb)
dpkg-deb --field "$deb" Depends
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if dpkg-query -W -f='${Status}' quillwork 2>/dev/null | grep -q "install ok installed"; then
  fail "a quillwork package is installed already; this check installs and removes its own"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
[ "$(command -v quillwork)" = /usr/bin/quillwork ] || fail "quillwork is not on PATH after installing"
quillwork --version
cmake -S examples -B "$work/with-system" -G Ninja >/dev/null
cmake --build "$work/with-system" >/dev/null
$sudo apt-get remove --purge -y -qq quillwork >/dev/null
left=$(ls -d /usr/bin/quillwork /usr/include/tzshaders /usr/share/quillwork /usr/share/pkgconfig/quillwork.pc 2>/dev/null || true)
[ -z "$left" ] || fail "left after removing the package: $left"
echo "install check passed"
