#!/usr/bin/env bash
# Second opinion on the generated HLSL without DXC: every bundled sample is
# translated and compiled with glslang's HLSL front end to SPIR-V, which is
# then validated. glslang lacks the HLSL 2021 intrinsics select/and/or and
# cannot index arrays of byte-address buffers, so the check adds small shims
# for both; everything else is the text the tool writes.
# Usage: check_samples.sh <quillwork> <samples folder> <work folder>
set -euo pipefail
quillwork=$1 samples=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
passed=0 failed=0
for container in "$samples"/*.fxo; do
  name=$(basename "$container" .fxo)
  stage=frag
  case $name in vs_*) stage=vert ;; esac
  if ! "$quillwork" translate "$container" >"$work/$name.hlsl" 2>/dev/null; then
    echo "FAILED $name: translate"; failed=$((failed + 1)); continue
  fi
  { cat "$here/shim.hlsl"
    sed -e 's/ByteAddressBuffer tz_Buffer\[[0-9]*\] : register(t0, space6);/ByteAddressBuffer tz_Buffer0 : register(t0, space6); uint tz_BufferLoad(uint b, uint a) { return tz_Buffer0.Load(a + b); }/' \
        -e 's/tz_Buffer\[bufferIndex\]\.Load(/tz_BufferLoad(bufferIndex, /g' "$work/$name.hlsl"
  } >"$work/$name.glslang.hlsl"
  if ! out=$(glslangValidator -D -V --target-env vulkan1.1 -S "$stage" -e main -o "$work/$name.spv" "$work/$name.glslang.hlsl" 2>&1); then
    echo "FAILED $name: glslang"; echo "$out" | grep -E 'ERROR' | head -5; failed=$((failed + 1)); continue
  fi
  if ! out=$(spirv-val --target-env vulkan1.1 "$work/$name.spv" 2>&1); then
    echo "FAILED $name: spirv-val"; echo "$out" | head -5; failed=$((failed + 1)); continue
  fi
  passed=$((passed + 1))
done
echo "glslang check: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
