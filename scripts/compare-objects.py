#!/usr/bin/env python3
"""Compares the objects two quillwork builds compile from the same containers.

  scripts/compare-objects.py [--random N] [--seed S] [--jobs J] <old quillwork> <new quillwork> <DXC folder>

Runs `run --no-cache` of each build over the bundled samples and, with
--random, over N containers of the random shader generator (made by
tools/make_random_shaders of the new build's tree), then checks:

- every DXIL object of the old build is byte for byte the one of the new;
- every SPIR-V module of the new build passes spirv-val (Vulkan 1.2), and is
  the old build's module up to id numbering and the order of the
  module-level declarations: both are disassembled with spirv-dis --raw-id,
  debug names and source lines (OpName, OpMemberName, OpSource*, OpString,
  OpLine, OpNoLine, OpModuleProcessed) are dropped, every type, constant and
  global variable is named by its definition and decorations (spelled out
  through the names of what they refer to), the module-level lines are
  sorted, and the ids inside functions are numbered in order of first
  appearance; then the texts are compared. A module that differs only by the capability RuntimeDescriptorArray
  and its extension SPV_EXT_descriptor_indexing, which the old one declared
  for a descriptor array the new one no longer declares, is counted apart;
- the same containers failed, at the same step.

Needs spirv-val and spirv-dis (spirv-tools) on the PATH. Exit 0 when every
object compares equal.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

DROPPED = re.compile(r"^\s*(OpName|OpMemberName|OpSource|OpSourceExtension|OpSourceContinued|OpString|OpLine|"
                     r"OpNoLine|OpModuleProcessed)\b")
DESCRIPTOR_ARRAY_LINES = {"OpCapability RuntimeDescriptorArray",
                          'OpExtension "SPV_EXT_descriptor_indexing"'}
ID = re.compile(r"%(\d+)")


def run(args, **kwargs):
    return subprocess.run(args, check=False, capture_output=True, text=True, **kwargs)


def canonical_form(lines):
    """The module's text with every id made independent of numbering and of the
    order of the module-level declarations: a type, constant or global
    variable is named by its definition and its decorations, spelled out
    through the names of the ids it refers to, and the module-level lines are
    sorted; ids inside functions are numbered in order of first appearance."""
    first_function = next((i for i, l in enumerate(lines) if re.match(r"^(%\d+ = )?OpFunction\b", l)), len(lines))
    module, functions = lines[:first_function], lines[first_function:]
    definitions = {}
    decorations = {}
    for line in module:
        m = re.match(r"^%(\d+) = (.*)$", line)
        if m:
            definitions[m.group(1)] = m.group(2)
            continue
        m = re.match(r"^(OpDecorate\w*|OpMemberDecorate\w*) %(\d+)(.*)$", line)
        if m:
            decorations.setdefault(m.group(2), []).append(m.group(1) + m.group(3))
    names = {}
    local = {}

    def name(id):
        if id in names:
            return names[id]
        if id not in definitions:
            return local.setdefault(id, "%L" + str(len(local) + 1))
        names[id] = "?"  # a cycle, which only a forward pointer could make, stops here
        body = ID.sub(lambda m: name(m.group(1)), definitions[id])
        decorated = sorted(ID.sub(lambda m: name(m.group(1)), d) for d in decorations.get(id, []))
        names[id] = "(" + body + ("{" + "; ".join(decorated) + "}" if decorated else "") + ")"
        return names[id]

    out = []
    for line in module:
        if re.match(r"^(OpDecorate\w*|OpMemberDecorate\w*) ", line):
            continue
        m = re.match(r"^%(\d+) = ", line)
        out.append(name(m.group(1)) if m else ID.sub(lambda m: name(m.group(1)), line))
    out.sort()
    out += [ID.sub(lambda m: name(m.group(1)), line) for line in functions]
    return out


def normalised(path):
    dis = run(["spirv-dis", "--raw-id", "--no-header", "--no-color", path])
    if dis.returncode != 0:
        return None
    lines = [line.strip() for line in dis.stdout.splitlines() if line.strip() and not DROPPED.match(line)]
    return canonical_form(lines)


def files(folder, suffix):
    if not os.path.isdir(folder):
        return set()
    return {name for name in os.listdir(folder) if name.endswith(suffix)}


def quillwork_run(exe, corpus, out, dxc, jobs):
    done = run([exe, "run", corpus, "--out", out, "--dxc", dxc, "--no-cache", "--jobs", str(jobs)])
    if done.returncode != 0:
        sys.exit(f"{exe} run {corpus} failed ({done.returncode}):\n{done.stderr}")


def compare(old, new, counts, problems):
    old_dxil, new_dxil = files(f"{old}/dxil", ".dxil"), files(f"{new}/dxil", ".dxil")
    old_spirv, new_spirv = files(f"{old}/spirv", ".spv"), files(f"{new}/spirv", ".spv")
    if old_dxil != new_dxil:
        problems.append(f"DXIL objects differ in name: {sorted(old_dxil ^ new_dxil)}")
    if old_spirv != new_spirv:
        problems.append(f"SPIR-V objects differ in name: {sorted(old_spirv ^ new_spirv)}")
    if files(f"{old}/failed", "") != files(f"{new}/failed", ""):
        problems.append(f"failed files differ: {sorted(files(f'{old}/failed', '') ^ files(f'{new}/failed', ''))}")
    for name in sorted(old_dxil & new_dxil):
        with open(f"{old}/dxil/{name}", "rb") as a, open(f"{new}/dxil/{name}", "rb") as b:
            same = a.read() == b.read()
        counts["dxil same" if same else "dxil different"] += 1
        if not same:
            problems.append(f"DXIL differs: {name}")
    for name in sorted(old_spirv & new_spirv):
        module = f"{new}/spirv/{name}"
        valid = run(["spirv-val", "--target-env", "vulkan1.2", module])
        if valid.returncode != 0:
            counts["spirv invalid"] += 1
            problems.append(f"spirv-val refuses {module}: {valid.stdout}{valid.stderr}")
        a, b = normalised(f"{old}/spirv/{name}"), normalised(module)
        if a is not None and a == b:
            counts["spirv equal"] += 1
        elif a is not None and b is not None and [l for l in a if l not in DESCRIPTOR_ARRAY_LINES] == \
                [l for l in b if l not in DESCRIPTOR_ARRAY_LINES]:
            counts["spirv equal but for the descriptor-array capability"] += 1
        else:
            counts["spirv different"] += 1
            problems.append(f"SPIR-V differs after normalising: {name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--random", type=int, default=0)
    parser.add_argument("--seed", type=int)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("dxc")
    a = parser.parse_args()
    old, new, dxc = (os.path.realpath(p) for p in (a.old, a.new, a.dxc))
    root = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    counts = {k: 0 for k in ("dxil same", "dxil different", "spirv equal",
                             "spirv equal but for the descriptor-array capability", "spirv different",
                             "spirv invalid")}
    problems = []
    with tempfile.TemporaryDirectory() as work:
        corpora = [("samples", f"{root}/samples")]
        if a.random > 0:
            generator = os.path.join(os.path.dirname(new), "tools", "make_random_shaders")
            args = [generator, f"{work}/random", str(a.random)] + ([str(a.seed)] if a.seed is not None else [])
            made = run(args)
            if made.returncode != 0:
                sys.exit(f"make_random_shaders failed:\n{made.stderr}")
            print(made.stdout.splitlines()[-1])
            corpora.append(("random", f"{work}/random"))
        for name, corpus in corpora:
            quillwork_run(old, corpus, f"{work}/old-{name}", dxc, a.jobs)
            quillwork_run(new, corpus, f"{work}/new-{name}", dxc, a.jobs)
            before = dict(counts)
            compare(f"{work}/old-{name}", f"{work}/new-{name}", counts, problems)
            print(name + ": " + ", ".join(f"{k} {counts[k] - before[k]}" for k in counts))
    for p in problems:
        print(p)
    print("total: " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    return 1 if counts["dxil different"] or counts["spirv different"] or counts["spirv invalid"] or problems else 0


if __name__ == "__main__":
    sys.exit(main())
