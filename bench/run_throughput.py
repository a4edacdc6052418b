#!/usr/bin/env python3
"""Wall and CPU time of `quillwork run` with the real DXC, one build against another.

  bench/run_throughput.py [options] <old quillwork> <new quillwork>
  bench/run_throughput.py [options] --variant NAME=COMMAND [--variant ...]

Runs `run --no-cache` of each variant over the bundled samples and a seeded
corpus of the random shader generator (tools/make_random_shaders of the last
variant's build tree, or --generator), for each job count. The variants run
interleaved in one series: each repeat runs every job count and, within it,
every variant, in an order that turns by one each repeat, so that a change
in the machine's load falls on all of them alike. Each run's wall time, its
CPU time (user and system, from the child's resource usage), its peak
resident memory and the one-minute load average before it are recorded; the
summary gives, per job count, the medians of each variant and its wall and
CPU ratios to the first variant (median of the repeats' paired ratios).

After the series, the objects and interface.jsonl each variant wrote in its
last run are compared byte for byte with the first variant's, and
results.tsv with its time columns blanked.

A variant's COMMAND is split like a shell's words, so it may set variables:
  --variant 'mimalloc=env LD_PRELOAD=libmimalloc.so.2 build/quillwork'

DXC: --dxc, else QUILLWORK_DXC_DIR; without one the benchmark says it is
skipped and exits 0. Share the machine with nothing else if you can; the
load column says how far the runs were from that.
"""
import argparse
import filecmp
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIME_COLUMNS = ("translate_ms", "dxil_ms", "spirv_ms")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="*", help="old and new quillwork executables")
    parser.add_argument("--variant", action="append", default=[], help="NAME=COMMAND, instead of the two builds")
    parser.add_argument("--dxc", default=os.environ.get("QUILLWORK_DXC_DIR", ""), help="DXC's folder")
    parser.add_argument("--random", type=int, default=300, help="random containers beside the samples (300)")
    parser.add_argument("--seed", type=int, default=None, help="their seed (the generator's default)")
    parser.add_argument("--jobs", default="1,8,all", help="job counts, comma separated (1,8,all)")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each variant at each job count (3)")
    parser.add_argument("--generator", default=None, help="make_random_shaders to use")
    parser.add_argument("--corpus", default=None, help="a folder of containers instead of samples and random ones")
    parser.add_argument("--keep", default=None, help="keep the runs' output folders here")
    return parser.parse_args()


def variants_of(args):
    if args.variant and args.builds:
        sys.exit("give either two builds or --variant options")
    if args.variant:
        variants = []
        for text in args.variant:
            name, _, command = text.partition("=")
            if not name or not command:
                sys.exit(f"--variant {text}: NAME=COMMAND")
            variants.append((name, shlex.split(command)))
        return variants
    if len(args.builds) != 2:
        sys.exit("usage: run_throughput.py [options] <old quillwork> <new quillwork>")
    return [("old", [os.path.abspath(args.builds[0])]), ("new", [os.path.abspath(args.builds[1])])]


def make_corpus(args, variants, folder):
    if args.corpus:
        return os.path.abspath(args.corpus)
    corpus = os.path.join(folder, "corpus")
    os.makedirs(corpus)
    for name in sorted(os.listdir(os.path.join(ROOT, "samples"))):
        if name.endswith(".fxo"):
            with open(os.path.join(ROOT, "samples", name), "rb") as source, \
                 open(os.path.join(corpus, name), "wb") as target:
                target.write(source.read())
    if args.random > 0:
        generator = args.generator or os.path.join(os.path.dirname(variants[-1][1][-1]), "tools", "make_random_shaders")
        command = [generator, corpus, str(args.random)] + ([str(args.seed)] if args.seed is not None else [])
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return corpus


def timed_run(command, corpus, dxc, jobs, out):
    """Wall seconds, CPU seconds and peak resident megabytes of one run of the command."""
    arguments = command + ["run", corpus, "--dxc", dxc, "--out", out, "--no-cache", "--jobs", jobs]
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(arguments, stdout=null, stderr=null, env=dict(os.environ, QUILLWORK_JOBS=""))
        _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{shlex.join(arguments)} failed: {status}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def without_times(path):
    """results.tsv's rows with the time columns blanked."""
    with open(path, encoding="utf-8", errors="surrogateescape") as file:
        rows = [line.split("\t") for line in file.read().split("\n")]
    blanked = [rows[0].index(column) for column in TIME_COLUMNS]
    for cells in rows[1:]:
        for i in blanked:
            if i < len(cells):
                cells[i] = "T"
    return rows


def same_outputs(first, other):
    """The differences of other's output folder from first's, as texts."""
    differences = []
    for folder in ("dxil", "spirv"):
        names = sorted(os.listdir(os.path.join(first, folder)))
        if names != sorted(os.listdir(os.path.join(other, folder))):
            differences.append(f"{folder}/: different files")
            continue
        _, mismatch, errors = filecmp.cmpfiles(os.path.join(first, folder), os.path.join(other, folder), names,
                                               shallow=False)
        differences += [f"{folder}/{name}" for name in mismatch + errors]
    if not filecmp.cmp(os.path.join(first, "interface.jsonl"), os.path.join(other, "interface.jsonl"), shallow=False):
        differences.append("interface.jsonl")
    if without_times(os.path.join(first, "results.tsv")) != without_times(os.path.join(other, "results.tsv")):
        differences.append("results.tsv (times aside)")
    return differences


def job_count(text):
    return str(os.cpu_count()) if text == "all" else text


def main():
    args = parse_arguments()
    variants = variants_of(args)
    if not args.dxc or not os.path.isdir(args.dxc):
        print("skipped: no DXC (give --dxc or set QUILLWORK_DXC_DIR)")
        return 0
    dxc = os.path.abspath(args.dxc)
    jobs_list = [job_count(text) for text in args.jobs.split(",")]
    with tempfile.TemporaryDirectory(prefix="qw-throughput-") as work:
        keep = os.path.abspath(args.keep) if args.keep else work
        corpus = make_corpus(args, variants, work)
        containers = len([name for name in os.listdir(corpus) if name.endswith(".fxo")])
        print(f"{containers} containers, DXC {dxc}, {os.cpu_count()} processors, "
              f"load {os.getloadavg()[0]:.1f} at the start")
        print("repeat\tjobs\tvariant\twall_s\tcpu_s\trss_mb\tload1")
        times = {}  # (jobs, variant) -> [(wall, cpu, rss)]
        loads = []
        for repeat in range(args.repeats):
            for jobs in jobs_list:
                for turn in range(len(variants)):
                    name, command = variants[(turn + repeat) % len(variants)]
                    out = os.path.join(keep, f"{name}.j{jobs}")
                    load = os.getloadavg()[0]
                    loads.append(load)
                    wall, cpu, rss = timed_run(command, corpus, dxc, jobs, out)
                    times.setdefault((jobs, name), []).append((wall, cpu, rss))
                    print(f"{repeat + 1}\t{jobs}\t{name}\t{wall:.2f}\t{cpu:.2f}\t{rss:.0f}\t{load:.1f}", flush=True)
        print()
        print(f"load average over the series: {statistics.mean(loads):.1f} (from {min(loads):.1f} to {max(loads):.1f})")
        first = variants[0][0]
        print(f"jobs\tvariant\twall_s\tcpu_s\trss_mb\twall/{first}\tcpu/{first}")
        for jobs in jobs_list:
            for name, _ in variants:
                runs = times[(jobs, name)]
                base = times[(jobs, first)]
                wall_ratio = statistics.median(run[0] / b[0] for run, b in zip(runs, base))
                cpu_ratio = statistics.median(run[1] / b[1] for run, b in zip(runs, base))
                medians = [statistics.median(run[k] for run in runs) for k in range(3)]
                print(f"{jobs}\t{name}\t{medians[0]:.2f}\t{medians[1]:.2f}\t{medians[2]:.0f}\t"
                      f"{wall_ratio:.3f}\t{cpu_ratio:.3f}")
        different = False
        for jobs in jobs_list:
            for name, _ in variants[1:]:
                differences = same_outputs(os.path.join(keep, f"{first}.j{jobs}"), os.path.join(keep, f"{name}.j{jobs}"))
                for difference in differences[:10]:
                    print(f"{name} at {jobs} jobs differs from {first}: {difference}")
                different = different or bool(differences)
        print("outputs: " + ("DIFFERENT" if different else "the same (objects, interface.jsonl, results.tsv times aside)"))
        return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
