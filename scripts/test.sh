#!/usr/bin/env bash
# Installs what is missing, builds quillwork with its tests, and runs every
# test; then says how many ran: the ctest entries passed, failed and skipped
# (those that need a real DXC, Vulkan or Chromium skip where they are
# absent, each test saying why in the log) and the test cases within them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
out=build/Testing/ctest-output.txt
mkdir -p build/Testing
set +e
ctest --test-dir build --output-on-failure -j2 | tee "$out"
status=${PIPESTATUS[0]}
set -e

# ctest marks each entry "Passed", "***Skipped" or "***Failed" (or another
# word for a timeout or a crash); GoogleTest closes each suite's output with
# its own counts.
entry='^ *[0-9]+/[0-9]+ Test +#[0-9]+: '
count() { grep -cE "$entry.*$1" "$out" || true; }
total=$(count '') passed=$(count ' Passed ') skipped=$(count '\*\*\*Skipped')
names=$(grep -E "$entry.*\*\*\*Skipped" "$out" | sed -E 's/.*#[0-9]+: ([^ ]+) .*/\1/' | paste -sd ' ' - || true)
[ -n "$names" ] && echo "skipped: $names (each test's reason: build/Testing/Temporary/LastTest.log)"
echo "suites: $passed passed, $((total - passed - skipped)) failed, $skipped skipped"
awk '/^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4 }
     /^\[  FAILED  \] [0-9]+ tests?, listed below:/ { failed += $4 }
     /^\[  SKIPPED \] [0-9]+ tests?, listed below:/ { skipped += $4 }
     END { printf "cases: %d passed, %d failed, %d skipped\n", passed, failed, skipped }' build/Testing/Temporary/LastTest.log
exit "$status"
