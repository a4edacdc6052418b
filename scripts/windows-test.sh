#!/usr/bin/env bash
# Checks the Windows build from Debian: cross-compiles quillwork, its test
# suites and the stand-in dxcompiler.dll with MinGW-w64 into build-win, then
# runs every suite under Wine through ctest. Headless: no display is needed.
# The Wine prefix lives in the build folder, so nothing outside it is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QW_WINDOWS_BUILD_DIR:-build-win}

QUILLWORK_WINDOWS=1 bash scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli >/dev/null
cmake --build "$build" -j2

# Debian's wine64 package keeps its programs outside PATH.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko: the first start would otherwise try to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Only this prefix's server is ours to stop.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

# Creating a prefix takes a while the first time; a half-made one (an
# interrupted earlier run) is made again once.
prefix_ready() { [ -f "$WINEPREFIX/system.reg" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ]; }
for attempt in 1 2; do
  prefix_ready && break
  rm -rf "$WINEPREFIX"
  echo "Creating the Wine prefix $WINEPREFIX (attempt $attempt)"
  made=$SECONDS
  timeout 300 "$wine" wineboot -i >"$build/wineboot.log" 2>&1 || true
  timeout 120 "$wineserver" -w || true
  echo "Wine prefix made in $((SECONDS - made)) s"
done
if ! prefix_ready; then
  echo "Wine prefix could not be created; see $build/wineboot.log" >&2
  exit 1
fi

# One server for the whole run, started before the suites and warmed by a
# first program: otherwise the first suites race to start the server and
# to finish the prefix's set-up, and a suite can sit out Wine's wait for it.
# Its output goes nowhere: it outlives this script until the trap stops it.
"$wineserver" -p >/dev/null 2>&1
warm=$SECONDS
timeout 300 "$wine" "$build/tests/container_tests.exe" --gtest_list_tests >/dev/null 2>&1 ||
  echo "warning: the first program under Wine did not finish cleanly" >&2
echo "first program under Wine: $((SECONDS - warm)) s"

# The toolchain file sets Wine as the emulator, so ctest starts every suite
# under it. Every suite ends within a few minutes under Wine. One that fails
# or times out is started once more: Wine now and then stalls a process on a
# fresh prefix for good, or on a loaded machine ends a child it started
# without a word (exit status -1, no output), while a lasting fault of our
# own fails both times. Both runs' output stays in the log.
ctest --test-dir "$build" --output-on-failure -j2 --timeout 400 --repeat until-pass:2
