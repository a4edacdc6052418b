#!/usr/bin/env bash
# Compares what two quillwork builds write, byte for byte: for the bundled
# samples and, with --random, a corpus of the random shader generator
# (tests/support/random_shaders.h): the HLSL and warnings of `translate`, the
# listing of `disasm`, the files of `run --hlsl --asm` (objects, failed/
# files, results.tsv, interface.jsonl, report.html, summary.json), a `pack`
# of each target and the report of `compile`. Times in results.tsv,
# report.html, summary.json and the summaries are blanked, since they differ
# between any two runs, and so are the run's own folder and thread count in
# report.html and summary.json.
#
#   scripts/compare-outputs.sh [options] <old quillwork> <new quillwork> <DXC folder>
#
#   --random N          also N random containers (made by tools/make_random_shaders
#                       of the new build's tree)
#   --seed S            their seed (default: the generator's)
#   --hlsl-whitespace   HLSL files may differ in white space only: they are
#                       compared ignoring it, and so is the HLSL size in
#                       results.tsv, report.html and the summary, which is
#                       checked instead against the HLSL file each build wrote
#
# The DXC folder may be a real DXC release or the stand-in the tests build
# (build/tests/dxc_standin/full). Exit 0 when everything is the same.
set -euo pipefail
random=0
seed=
whitespace=0
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --random) random=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --hlsl-whitespace) whitespace=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ $# -ne 3 ]]; then
  echo "usage: $0 [--random N] [--seed S] [--hlsl-whitespace] <old quillwork> <new quillwork> <DXC folder>" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
dxc=$(realpath "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/output-times.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

corpora=("$root/samples")
if [[ $random -gt 0 ]]; then
  generator=$(dirname "$new")/tools/make_random_shaders
  mkdir -p "$work/random"
  "$generator" "$work/random" "$random" $seed > /dev/null
  corpora+=("$work/random")
fi

# The times of results.tsv (columns 8-10) and of the summaries; with
# --hlsl-whitespace the HLSL size too (column 4, the summary's "HLSL n").
blank_times() {
  blank_row_times "$1"
  sed -E -i -e 's/[0-9]+\.[0-9]+ s\b/T s/g' "$1"
  if [[ $whitespace == 1 ]]; then
    sed -E -i -e 's/^(([^\t]*\t){3})[0-9]+\t/\1H\t/' -e 's/^Sizes: HLSL [0-9]+,/Sizes: HLSL H,/' "$1"
  fi
}

# The data of report.html: the run's own folder, its command (which names
# the build) and cache folder, its wall time and the three times of each row
# (and with --hlsl-whitespace its HLSL size).
blank_page() {
  blank_page_times "$1"
  if [[ $whitespace == 1 ]]; then
    sed -E -i -e 's/(\["[^"]*","[^"]*","[^"]*",)[0-9]+,/\1H,/g' "$1"
  fi
}

# Each translated shader's HLSL size in results.tsv is the size of the HLSL
# file the run wrote for it.
check_hlsl_sizes() {
  local run=$1
  tail -n +2 "$run/results.tsv" | while IFS=$'\t' read -r name kind step hlsl rest; do
    [[ $step == parse || $step == translate ]] && continue
    local size
    size=$(stat -c %s "$run/hlsl/$name.hlsl")
    if [[ $size != "$hlsl" ]]; then
      echo "$run/results.tsv: $name has HLSL size $hlsl, its file $size bytes"
      return 1
    fi
  done
}

produce() {
  local exe=$1 out=$2
  # A fresh compile cache for each build (older builds ignore the variable),
  # outside the compared tree; the user's own cache is never read.
  export QUILLWORK_CACHE="$out.cache"
  for corpus in "${corpora[@]}"; do
    local c=$out/$(basename "$corpus")
    mkdir -p "$c/translate" "$c/disasm" "$c/compile"
    for f in "$corpus"/*.fxo; do
      local n=$(basename "$f" .fxo)
      "$exe" translate "$f" > "$c/translate/$n.hlsl" 2> "$c/translate/$n.err" || echo "exit $?" >> "$c/translate/$n.err"
      "$exe" disasm "$f" > "$c/disasm/$n.asm" 2>&1 || echo "exit $?" >> "$c/disasm/$n.asm"
    done
    "$exe" run "$corpus" --dxc "$dxc" --out "$c/run" --hlsl --asm --jobs 2 > "$c/run.stdout" 2> "$c/run.stderr"
    # Which progress lines a batch prints depends on how fast it goes.
    sed -i -E '/^ +[0-9]+\/[0-9]+( |$)/d' "$c/run.stderr"
    [[ $whitespace == 1 ]] && check_hlsl_sizes "$c/run"
    blank_times "$c/run/results.tsv"
    blank_page "$c/run/report.html"
    blank_summary_times "$c/run/summary.json"
    [[ $whitespace == 1 ]] && sed -E -i 's/"hlsl":[0-9]+/"hlsl":H/' "$c/run/summary.json"
    blank_times "$c/run.stdout"
    for target in dxil spirv; do
      "$exe" pack "$corpus" --dxc "$dxc" --out "$c/pack.$target" --target $target --jobs 1 \
        > "$c/pack.$target.stdout" 2> "$c/pack.$target.stderr"
      sed -i -E '/^ +[0-9]+\/[0-9]+( |$)/d' "$c/pack.$target.stderr"
      sed -i -E 's/[0-9]+\.[0-9]+ s$/T s/; s#'"$c"'#OUT#' "$c/pack.$target.stdout"
    done
  done
  local s=$out/samples
  for n in vs_transform ps_textured; do
    local stage=ps; [[ $n == vs_* ]] && stage=vs
    for spirv in "" --spirv; do
      # DXC's messages name the file as given: the same relative name for both builds.
      (cd "$s" && "$exe" compile "translate/$n.hlsl" $stage $spirv --dxc "$dxc" \
        > "compile/$n$spirv.out" 2>&1 || echo "exit $?" >> "compile/$n$spirv.out")
    done
  done
}

produce "$old" "$work/old"
produce "$new" "$work/new"
what="translate, disasm, run --hlsl --asm, pack (dxil, spirv) and compile over $(ls "$root"/samples/*.fxo | wc -l) samples"
[[ $random -gt 0 ]] && what+=" and $random random containers"
same=1
if [[ $whitespace == 1 ]]; then
  diff -r -x '*.hlsl' "$work/old" "$work/new" > "$work/diff.txt" || same=0
  hlsl_files=0
  while IFS= read -r file; do
    hlsl_files=$((hlsl_files + 1))
    if ! diff -q -w "$work/old/$file" "$work/new/$file" > /dev/null 2>&1; then
      echo "HLSL differs beyond white space: $file" >> "$work/diff.txt"
      same=0
    fi
  done < <(cd "$work/old" && find . -name '*.hlsl' | sort)
  if [[ $(cd "$work/new" && find . -name '*.hlsl' | wc -l) != "$hlsl_files" ]]; then
    echo "the builds wrote different HLSL files" >> "$work/diff.txt"
    same=0
  fi
  what+="; $hlsl_files HLSL files the same ignoring white space"
else
  diff -r "$work/old" "$work/new" > "$work/diff.txt" || same=0
fi
if [[ $same == 1 ]]; then
  echo "same: $what"
else
  head -50 "$work/diff.txt"
  echo "DIFFERENT"
  exit 1
fi
