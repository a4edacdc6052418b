#!/usr/bin/env bash
# Installs the Debian packages quillwork needs to build and test; does nothing
# for packages already present. Run as root on Debian 12 (or with sudo).
set -euo pipefail

# chromium: the test that opens a run's report.html in headless Chromium
# (driven over its DevTools pipe by tests/browser/chromium.py; no driver).
# libvulkan-dev (the Vulkan headers; the loader is opened at run time),
# mesa-vulkan-drivers and vulkan-validationlayers: the reference host that
# `render` draws with, and the execution and render tests, which run
# translated shaders on lavapipe, Mesa's CPU Vulkan driver, with the Khronos
# validation layers on. libpng-dev and nlohmann-json3-dev: the render
# command's pictures and scene files. libmimalloc-dev: the allocator every
# Linux executable links (-DQW_MIMALLOC=OFF goes without it); at run time
# quillwork needs its library package, libmimalloc2.0.
packages=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev libxxhash-dev libpng-dev nlohmann-json3-dev libmimalloc-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev python3
  glslang-tools spirv-tools
  chromium
  mesa-vulkan-drivers libvulkan-dev vulkan-validationlayers
)
# The Windows check (scripts/windows-test.sh): the MinGW-w64 cross compiler
# and Wine; the Windows build compiles GoogleTest from the sources the
# googletest package puts in /usr/src/googletest.
if [ "${QUILLWORK_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
