#!/usr/bin/env bash
# Installs the Debian packages quillwork needs to build; does nothing for
# packages already present. Run as root on Debian 12 (or with sudo).
#
#   bash scripts/install-deps.sh           what building quillwork needs
#   bash scripts/install-deps.sh --tests   and what its tests run on (below)
#
# With --tests it also installs Mesa's Vulkan drivers from Debian 12's
# backports suite, enabling that suite (on the mirror the system's own
# sources use) when it is not: the render and execution tests draw on
# lavapipe, Mesa's CPU Vulkan driver, and Debian 12's own (Mesa 22.3) cannot
# index texture arrays dynamically, as the GPUs the shaders are for do. Only
# that one package and what it pulls come from backports.
set -euo pipefail

tests=0
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    *) echo "install-deps.sh: unknown option $arg (--tests)" >&2; exit 2 ;;
  esac
done

# chromium: the test that opens a run's report.html in headless Chromium
# (driven over its DevTools pipe by tests/browser/chromium.py; no driver).
# libvulkan-dev: the Vulkan headers of the reference host (the loader is
# opened at run time, so nothing but the render command needs Vulkan).
# libpng-dev and nlohmann-json3-dev: the render command's pictures and scene
# files.
# libmimalloc-dev: the allocator every Linux executable links
# (-DQW_MIMALLOC=OFF goes without it); at run time quillwork needs its
# library package, libmimalloc2.0.
packages=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev libxxhash-dev libpng-dev nlohmann-json3-dev libmimalloc-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev python3
  glslang-tools spirv-tools
  chromium
  libvulkan-dev
)
# The execution and render tests: the Vulkan loader and the Khronos
# validation layers (every message of theirs fails a test); Mesa below.
# parallel, slurm-wlm and python3-yaml: scripts/check-recipes.sh, which runs
# the README's many-machine recipes with GNU parallel and on a one-node Slurm
# cluster it starts, and reads the Kubernetes manifest (as the test
# job_manifest does).
if [ "$tests" = 1 ]; then
  packages+=(libvulkan1 vulkan-validationlayers parallel slurm-wlm python3-yaml)
fi
# The Windows check (scripts/windows-test.sh): the MinGW-w64 cross compiler
# and Wine; the Windows build compiles GoogleTest from the sources the
# googletest package puts in /usr/src/googletest.
if [ "${QUILLWORK_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64)
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Mesa counts as missing until the installed one is the backports build.
mesa_from_backports() {
  dpkg-query -W -f='${Status} ${Version}' mesa-vulkan-drivers 2>/dev/null | grep -q "install ok installed .*bpo"
}
backports=0
[ "$tests" = 1 ] && ! mesa_from_backports && backports=1
say_mesa() { echo "install-deps.sh: $(dpkg-query -W -f='mesa-vulkan-drivers ${Version}' mesa-vulkan-drivers)"; }
if [ ${#missing[@]} -eq 0 ] && [ "$backports" = 0 ]; then
  if [ "$tests" = 1 ]; then say_mesa; fi
  exit 0
fi

# The mirror of the system's Debian 12 sources: the first URI of a deb822
# entry or "deb" line for the suite bookworm.
debian_mirror() {
  local file uri=""
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
      { uri = ""; hit = 0
        for (i = 1; i <= NF; i++) {
          n = split($i, w, /[ \t]+/)
          if (w[1] == "URIs:") uri = w[2]
          if (w[1] == "Suites:") for (j = 2; j <= n; j++) if (w[j] == "bookworm") hit = 1
        }
        if (hit && uri != "") { print uri; exit } }' "$file")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    uri=$(awk '$1 == "deb" { u = $2; if (u ~ /^\[/) for (i = 2; i <= NF; i++) if ($i ~ /\]$/) { u = $(i + 1); break }
      for (i = 2; i <= NF; i++) if ($i == "bookworm") { print u; exit } }' "$file")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  echo "http://deb.debian.org/debian"
}

if [ "$backports" = 1 ] && ! grep -qsE '^[^#]*bookworm-backports' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
  mirror=$(debian_mirror)
  echo "install-deps.sh: enabling Debian 12's backports suite (bookworm-backports on $mirror) in" \
    "/etc/apt/sources.list.d/bookworm-backports.sources, for Mesa's Vulkan drivers"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
    "$mirror" /usr/share/keyrings/debian-archive-keyring.gpg |
    $sudo tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
fi

$sudo apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "$backports" = 1 ]; then
  echo "install-deps.sh: installing mesa-vulkan-drivers from bookworm-backports"
  $sudo apt-get install -y -qq --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
fi
if [ "$tests" = 1 ]; then say_mesa; fi
