#!/usr/bin/env bash
# Compares what two quillwork builds write for the bundled samples: the HLSL
# of `translate`, the files of `run --hlsl`, a `pack` of each target and the
# report of `compile`, byte for byte. Times in results.tsv, report.html and
# the summaries are blanked, since they differ between any two runs, and so
# is the run's own folder in report.html.
#
#   scripts/compare-outputs.sh <old quillwork> <new quillwork> <DXC folder>
#
# The DXC folder may be a real DXC release or the stand-in the tests build
# (build/tests/dxc_standin/full). Exit 0 when everything is the same.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
dxc=$(realpath "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The times of results.tsv (columns 8-10) and of the summaries.
blank_times() {
  sed -E -e 's/^(([^\t]*\t){7})[^\t]*\t[^\t]*\t[^\t]*\t/\1T\tT\tT\t/' \
         -e 's/[0-9]+\.[0-9]+ s\b/T s/g' "$1" > "$1.blanked"
  mv "$1.blanked" "$1"
}

# The data of report.html: the run's own folder, its wall time and the three
# times of each row.
blank_page() {
  sed -E -e 's/"out":"[^"]*"/"out":"OUT"/' -e 's/"wallSeconds":[^,]*/"wallSeconds":T/' \
         -e 's/(\["[^"]*","[^"]*","[^"]*",[0-9]+,[0-9]+,[0-9]+,[01],)[^,]+,[^,]+,[^,]+,/\1T,T,T,/g' "$1" > "$1.blanked"
  mv "$1.blanked" "$1"
}

produce() {
  local exe=$1 out=$2
  mkdir -p "$out/translate" "$out/compile"
  # A fresh compile cache for each build (older builds ignore the variable),
  # outside the compared tree; the user's own cache is never read.
  export QUILLWORK_CACHE="$out.cache"
  for f in "$root"/samples/*.fxo; do
    local n=$(basename "$f" .fxo)
    "$exe" translate "$f" > "$out/translate/$n.hlsl" 2> "$out/translate/$n.err" || echo "exit $?" >> "$out/translate/$n.err"
  done
  "$exe" run "$root/samples" --dxc "$dxc" --out "$out/run" --hlsl --jobs 2 > "$out/run.stdout" 2> "$out/run.stderr"
  blank_times "$out/run/results.tsv"
  blank_page "$out/run/report.html"
  blank_times "$out/run.stdout"
  for target in dxil spirv; do
    "$exe" pack "$root/samples" --dxc "$dxc" --out "$out/pack.$target" --target $target --jobs 1 \
      > "$out/pack.$target.stdout" 2> "$out/pack.$target.stderr"
    sed -i -E 's/[0-9]+\.[0-9]+ s$/T s/; s#'"$out"'#OUT#' "$out/pack.$target.stdout"
  done
  for n in vs_transform ps_textured; do
    local stage=ps; [[ $n == vs_* ]] && stage=vs
    for spirv in "" --spirv; do
      "$exe" compile "$out/translate/$n.hlsl" $stage $spirv --dxc "$dxc" \
        > "$out/compile/$n$spirv.out" 2>&1 || echo "exit $?" >> "$out/compile/$n$spirv.out"
    done
  done
}

produce "$old" "$work/old"
produce "$new" "$work/new"
if diff -r "$work/old" "$work/new" > "$work/diff.txt"; then
  echo "same: translate, run --hlsl, pack (dxil, spirv) and compile over $(ls "$root"/samples/*.fxo | wc -l) samples"
else
  head -50 "$work/diff.txt"
  echo "DIFFERENT"
  exit 1
fi
