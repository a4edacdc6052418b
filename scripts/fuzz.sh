#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 60) from its seed corpus in tests/fuzz/corpus/<target>.
# An input that makes a target allocate more than its limit at once fails
# the run: the readers bound every size an input asks for before allocating
# it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQW_FUZZ=ON -DQW_TESTS=OFF >/dev/null
cmake --build build-fuzz
for target in build-fuzz/tests/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  cp -r "tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  # The scene reader holds at most a 4 MiB document and 64 MiB of scene data.
  case "$name" in
    scene_file_fuzz) limit=256 max_len=-max_len=65536 ;;
    *) limit=2048 max_len= ;;
  esac
  echo "fuzzing $name for ${seconds}s (allocations up to $limit MB)"
  "$target" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb="$limit" -rss_limit_mb=2048 \
    $max_len -print_final_stats=1 "$work"
  rm -rf "$work"
done
