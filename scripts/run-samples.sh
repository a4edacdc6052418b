#!/usr/bin/env bash
# The main job on the bundled samples: installs what is missing, builds
# quillwork and runs it over samples/ into a fresh output folder.
# With QUILLWORK_DXC_DIR naming a DXC release folder the shaders are also
# compiled to DXIL and SPIR-V; without it only translation runs.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/samples}
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillwork
rm -rf "$out"
if [ -n "${QUILLWORK_DXC_DIR:-}" ]; then
  echo "compiling with the DXC in $QUILLWORK_DXC_DIR"
  # --no-cache: every run compiles afresh, so its times are those of DXC.
  ./build/quillwork run samples --dxc "$QUILLWORK_DXC_DIR" --out "$out" --hlsl --no-cache
else
  echo "QUILLWORK_DXC_DIR is not set: translating only (--no-dxil --no-spirv)"
  ./build/quillwork run samples --out "$out" --hlsl --no-dxil --no-spirv
fi
echo "results: $out/results.tsv, $out/interface.jsonl, $out/report.html (open it in a browser), HLSL in $out/hlsl"
