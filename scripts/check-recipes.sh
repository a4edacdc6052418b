#!/usr/bin/env bash
# Runs the README's many-machine recipes as they are written and checks that
# what they leave is what one run leaves. Each "<!-- recipe: NAME -->" block
# of the README is taken out as it stands, with its paths moved under a
# temporary folder (/shared/ to <tmp>/shared/, /opt/dxc/lib to the stand-in
# DXC the tests build) and `quillwork` on PATH; the Kubernetes recipe is the
# command line of docs/quillwork-job.yaml. Each scheduler's shards are merged
# with the merge recipe, and the merged folder must equal one run over the
# whole folder but for the times; the pack after it must find every answer
# in the shards' cache.
#
#   GNU parallel   on this machine: machines.txt names it as ":"
#   Kubernetes     the Job's command under dash, once per index as its pods
#                  run it, and once without an index, which must fail
#   Slurm          on a one-node cluster started here (controller and node
#                  daemon as root, in a configuration of its own) where
#                  slurm-wlm is installed; skipped with the reason otherwise
#
#   bash scripts/check-recipes.sh [build folder]     (default: build)
#
# The build folder must hold quillwork, the stand-in DXC and the random
# shader tool (the default build with its tests). Exit 0 when every recipe
# that ran left one run's files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/scripts/output-times.sh"
start=$SECONDS

quillwork=$build/quillwork
standin=$build/tests/dxc_standin/full
for needed in "$quillwork" "$standin" "$build/tools/make_random_shaders"; do
  [ -e "$needed" ] || { echo "missing $needed: build the project with its tests first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/quillwork-recipes.XXXXXX)
daemons=()
cleanup() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/shared/title/shaders"
ln -s "$quillwork" "$work/bin/quillwork"
export PATH="$work/bin:$PATH"
# The user's own compile cache is never touched: the recipes name theirs.
export QUILLWORK_CACHE="$work/unused-cache"

# The title: the samples, a few hundred random containers and one that does
# not read, so every shard has shaders and the failures are merged too.
cp "$root"/samples/*.fxo "$work/shared/title/shaders/"
"$build/tools/make_random_shaders" "$work/shared/title/shaders" 300 > /dev/null
printf 'junk' > "$work/shared/title/shaders/junk.fxo"

# A recipe block of the README, its paths moved into the work folder.
recipe() {
  local block
  block=$(awk -v name="$1" '
    $0 == "<!-- recipe: " name " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$root/README.md")
  [ -n "$block" ] || { echo "the README has no recipe $1" >&2; exit 1; }
  printf '%s\n' "$block" | sed -e "s#/opt/dxc/lib#$standin#g" -e "s#/shared/#$work/shared/#g"
}

# One run over the whole folder, as the shards' options make it.
quillwork run "$work/shared/title/shaders" --dxc "$standin" --out "$work/one" --no-cache > "$work/one.log" 2>&1
for f in results.tsv report.html summary.json; do cp "$work/one/$f" "$work/one.$f"; done
blank_row_times "$work/one.results.tsv"
blank_page_times "$work/one.report.html"
blank_page_merge "$work/one.report.html"
blank_summary_times "$work/one.summary.json"

# A fresh start for each scheduler: no shards, no cache, no pack.
fresh() {
  rm -rf "$work/shared/out" "$work/shared/qw-cache" "$work/shared/title.pack"
  mkdir -p "$work/shared/out"
  began=$SECONDS
}

# Merges the shards with the merge recipe and compares with the one run.
check_merged() {
  local scheduler=$1 merged=$work/shared/out/title
  (cd "$work" && sh -eu -c "$(recipe merge)") > "$work/merge-$scheduler.log" 2>&1 || {
    cat "$work/merge-$scheduler.log"; echo "$scheduler: the merge recipe failed" >&2; return 1; }
  blank_row_times "$merged/results.tsv"
  blank_page_times "$merged/report.html"
  blank_page_merge "$merged/report.html"
  blank_summary_times "$merged/summary.json"
  local f differs=0
  for f in results.tsv report.html summary.json; do
    cmp -s "$merged/$f" "$work/one.$f" || { echo "$scheduler: $f differs from one run's"; differs=1; }
  done
  diff -r -x results.tsv -x report.html -x summary.json "$work/one" "$merged" > "$work/diff-$scheduler.txt" ||
    { head -20 "$work/diff-$scheduler.txt"; differs=1; }
  # The pack line after the merge compiles nothing: the shards filled the cache.
  grep -Eq '^Compile cache: SPIR-V [0-9]+ hits?, 0 misses$' "$work/merge-$scheduler.log" ||
    { grep '^Compile cache' "$work/merge-$scheduler.log"; echo "$scheduler: the pack compiled again"; differs=1; }
  [ -s "$work/shared/title.pack" ] || { echo "$scheduler: no pack"; differs=1; }
  [ $differs = 0 ] || return 1
  echo "$scheduler: $(find "$merged" -type f | wc -l) files merged from $(ls -d "$work"/shared/out/shard-* | wc -l) shards, as one run writes them; the pack found every answer in the cache ($((SECONDS - began)) s)"
}

failed=0

# GNU parallel, with this machine as the one in machines.txt.
fresh
echo ":" > "$work/machines.txt"
if (cd "$work" && bash -eu -c "$(recipe parallel)") > "$work/parallel.log" 2>&1 < /dev/null; then
  check_merged "GNU parallel" || failed=1
else
  cat "$work/parallel.log"; echo "GNU parallel: the recipe failed"; failed=1
fi

# Kubernetes: the Job's command under dash, as each pod runs it.
fresh
manifest=$root/docs/quillwork-job.yaml
job=$(python3 - "$manifest" <<'PY'
import sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
container = job["spec"]["template"]["spec"]["containers"][0]
limits = container["resources"]["limits"]
print(job["spec"]["completions"])
for variable in container.get("env", []):
    field = variable.get("valueFrom", {}).get("resourceFieldRef", {}).get("resource", "")
    value = limits[field.split(".", 1)[1]] if field.startswith("limits.") else variable.get("value", "")
    print(f"{variable['name']}={value}")
PY
)
completions=$(head -1 <<< "$job")
mapfile -t pod_env < <(tail -n +2 <<< "$job")
script=$(python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1]))["spec"]["template"]["spec"]["containers"][0]["command"][2])' "$manifest" |
  sed -e "s#/opt/dxc/lib#$standin#g" -e "s#/shared/#$work/shared/#g")
# A pod without an index (no Indexed Job) must fail and write nothing.
if env "${pod_env[@]}" dash -c "$script" > "$work/pod-unset.log" 2>&1; then
  echo "Kubernetes: a pod without JOB_COMPLETION_INDEX ran"; failed=1
elif [ -n "$(ls -A "$work/shared/out")" ]; then
  echo "Kubernetes: a pod without JOB_COMPLETION_INDEX wrote something"; failed=1
fi
pods=()
for ((index = 0; index < completions; index++)); do
  env "${pod_env[@]}" JOB_COMPLETION_INDEX=$index dash -c "$script" > "$work/pod-$index.log" 2>&1 &
  pods+=($!)
done
pods_ok=1
for pid in "${pods[@]}"; do wait "$pid" || pods_ok=0; done
if [ $pods_ok = 1 ]; then
  check_merged "Kubernetes (the Job's command under dash)" || failed=1
else
  cat "$work"/pod-*.log; echo "Kubernetes: a pod failed"; failed=1
fi

# Slurm, on a cluster of one node started here.
slurm_skip=""
if ! command -v slurmctld > /dev/null || ! command -v slurmd > /dev/null || ! command -v sbatch > /dev/null; then
  slurm_skip="slurm-wlm is not installed"
elif [ "$(id -u)" != 0 ]; then
  slurm_skip="starting a node daemon needs root"
fi
if [ -n "$slurm_skip" ]; then
  echo "Slurm: skipped ($slurm_skip)"
else
  fresh
  slurm=$work/slurm
  mkdir -p "$slurm/state" "$slurm/spool"
  node=$(hostname -s)
  port=$((20000 + $$ % 20000))
  # One node with as many processors as the 8 tasks ask for together, all
  # running at once; config_overrides lets it claim more than it has.
  cat > "$slurm/slurm.conf" <<EOF
ClusterName=quillwork-recipes
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/none
CredType=cred/none
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd.pid
SlurmctldLogFile=$slurm/slurmctld.log
SlurmdLogFile=$slurm/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=64 State=UNKNOWN
PartitionName=recipes Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$slurm/slurm.conf
  slurmctld -c && slurmd -c
  for pidfile in "$slurm/slurmctld.pid" "$slurm/slurmd.pid"; do
    for _ in $(seq 50); do [ -s "$pidfile" ] && break; sleep 0.1; done
    [ -s "$pidfile" ] && daemons+=("$(cat "$pidfile")")
  done
  for _ in $(seq 100); do sinfo -h -o %T 2>/dev/null | grep -q idle && break; sleep 0.1; done
  recipe slurm > "$work/shards.sbatch"
  tasks=$(sed -nE 's/^#SBATCH --array=1-([0-9]+)$/\1/p' "$work/shards.sbatch")
  job_id=$(cd "$work" && sbatch --parsable shards.sbatch) || job_id=""
  for _ in $(seq 1200); do { [ -z "$job_id" ] || [ -z "$(squeue -h -j "$job_id" 2>/dev/null)" ]; } && break; sleep 0.1; done
  # Every task of the array, one line each, done with exit code 0.
  if [ -z "$job_id" ]; then
    echo "Slurm: sbatch refused the recipe"; failed=1
  elif [ "$(scontrol -o show job "$job_id" | grep -c 'JobState=COMPLETED .*ExitCode=0:0')" != "$tasks" ]; then
    scontrol -o show job "$job_id" | grep -oE 'ArrayTaskId=[0-9]+|JobState=[A-Z]+|ExitCode=[0-9:]+' | paste -d' ' - - -
    tail -n 5 "$work"/quillwork-shard-*.log 2>/dev/null
    echo "Slurm: not every task completed"; failed=1
  else
    check_merged "Slurm (one node)" || failed=1
  fi
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  daemons=()
fi

containers=$(ls "$work/shared/title/shaders" | wc -l)
if [ $failed = 0 ]; then
  echo "recipes: every one that ran merged into one run's files ($containers containers, $((SECONDS - start)) s)"
else
  echo "recipes: FAILED ($((SECONDS - start)) s)"
fi
exit $failed
