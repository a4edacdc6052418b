#!/usr/bin/env python3
"""Checks the shape of docs/quillwork-job.yaml, the Kubernetes recipe.

No cluster is needed: the manifest is read with a YAML parser and held to
what the API server takes for a batch/v1 Job (every key one the API knows at
its place, the values of the right kind) and to what the recipe promises:
an Indexed Job whose pods all run at once, each running the shard of its
index, the shard count agreeing with the completions and with the README's
other recipes, a pod without an index failing, the processors asked for
given to --jobs, every mount a declared volume. Exit 0 when it holds, 1 with
the faults, 77 (skipped) without Python's yaml module.
"""
import re
import sys

try:
    import yaml
except ImportError:
    print("skipped: Python's yaml module is not installed (Debian: python3-yaml)")
    sys.exit(77)

# The keys the API knows at each place the manifest uses, as far as a Job
# like this one needs them; a key outside them is a typo kubectl would refuse.
KNOWN_KEYS = {
    "": {"apiVersion", "kind", "metadata", "spec"},
    "metadata": {"name", "namespace", "labels", "annotations"},
    "spec": {"completionMode", "completions", "parallelism", "backoffLimit", "backoffLimitPerIndex",
             "maxFailedIndexes", "activeDeadlineSeconds", "ttlSecondsAfterFinished", "template"},
    "spec.template": {"metadata", "spec"},
    "spec.template.spec": {"restartPolicy", "containers", "volumes", "nodeSelector", "tolerations",
                           "serviceAccountName", "securityContext"},
    "container": {"name", "image", "command", "args", "env", "resources", "volumeMounts", "workingDir",
                  "imagePullPolicy", "securityContext"},
    "env": {"name", "value", "valueFrom"},
    "resources": {"requests", "limits"},
    "volumeMount": {"name", "mountPath", "readOnly", "subPath"},
    "volume": {"name", "persistentVolumeClaim", "nfs", "hostPath", "emptyDir"},
    "persistentVolumeClaim": {"claimName", "readOnly"},
}

DNS_LABEL = re.compile(r"^[a-z0-9]([-a-z0-9]{0,61}[a-z0-9])?$")


def unknown_keys(where, mapping, faults):
    if not isinstance(mapping, dict):
        faults.append(f"{where or 'the manifest'}: not a mapping")
        return
    for key in mapping:
        if key not in KNOWN_KEYS[where]:
            faults.append(f"{where or 'top level'}: unknown key {key}")


def check_keys(job, faults):
    unknown_keys("", job, faults)
    unknown_keys("metadata", job.get("metadata", {}), faults)
    spec = job.get("spec", {})
    unknown_keys("spec", spec, faults)
    template = spec.get("template", {})
    unknown_keys("spec.template", template, faults)
    pod = template.get("spec", {})
    unknown_keys("spec.template.spec", pod, faults)
    for container in pod.get("containers", []):
        unknown_keys("container", container, faults)
        for variable in container.get("env", []):
            unknown_keys("env", variable, faults)
        unknown_keys("resources", container.get("resources", {}), faults)
        for mount in container.get("volumeMounts", []):
            unknown_keys("volumeMount", mount, faults)
    for volume in pod.get("volumes", []):
        unknown_keys("volume", volume, faults)
        if "persistentVolumeClaim" in volume:
            unknown_keys("persistentVolumeClaim", volume["persistentVolumeClaim"], faults)


def shard_counts_of_readme(readme):
    """The shard count each recipe block of the README runs."""
    counts = {}
    for name, block in re.findall(r"<!-- recipe: (\w+) -->\n```sh\n(.*?)```", readme, re.S):
        found = set(re.findall(r"--shard \S*?/(\d+)", block))
        found |= set(re.findall(r"--array=1-(\d+)", block))
        found |= set(re.findall(r"\$\(seq (\d+)\)", block))
        if found:
            counts[name] = found
    return counts


def check_job(job, readme, faults):
    check_keys(job, faults)
    if job.get("apiVersion") != "batch/v1" or job.get("kind") != "Job":
        faults.append("not a batch/v1 Job")
    name = job.get("metadata", {}).get("name", "")
    if not DNS_LABEL.match(name):
        faults.append(f"metadata.name {name!r} is no DNS label")
    spec = job.get("spec", {})
    if spec.get("completionMode") != "Indexed":
        faults.append("completionMode is not Indexed: the pods would have no index")
    completions = spec.get("completions")
    if not isinstance(completions, int) or completions < 1:
        faults.append("completions is not a positive number")
    if spec.get("parallelism") != completions:
        faults.append(f"parallelism {spec.get('parallelism')} is not completions {completions}: "
                      "the shards would run one after another")
    if not isinstance(spec.get("backoffLimit"), int):
        faults.append("no backoffLimit")
    pod = spec.get("template", {}).get("spec", {})
    if pod.get("restartPolicy") not in ("Never", "OnFailure"):
        faults.append("restartPolicy is neither Never nor OnFailure, which a Job needs")
    containers = pod.get("containers", [])
    if len(containers) != 1:
        faults.append(f"{len(containers)} containers, not one")
        return
    container = containers[0]
    command = container.get("command", [])
    if len(command) != 3 or command[:2] != ["sh", "-c"]:
        faults.append("the command is not sh -c <script>")
        return
    script = command[2]
    if "${JOB_COMPLETION_INDEX:?" not in script:
        faults.append("an unset JOB_COMPLETION_INDEX does not fail the pod")
    shards = re.findall(r'--shard "\$K/(\d+)"', script)
    if shards != [str(completions)]:
        faults.append(f"--shard of the script {shards} is not K/{completions}")
    for recipe, counts in shard_counts_of_readme(readme).items():
        if counts != {str(completions)}:
            faults.append(f"the README's {recipe} recipe runs {sorted(counts)} shards, the Job {completions}")

    resources = container.get("resources", {})
    cpu = resources.get("limits", {}).get("cpu")
    if cpu is None or resources.get("requests", {}).get("cpu") != cpu:
        faults.append("the processors are not asked for as request and limit alike")
    env = {v.get("name"): v for v in container.get("env", [])}
    jobs = re.findall(r'--jobs "\$(\w+)"', script)
    if len(jobs) != 1 or jobs[0] not in env:
        faults.append("--jobs is not given a variable of the container")
    else:
        field = env[jobs[0]].get("valueFrom", {}).get("resourceFieldRef", {}).get("resource")
        if field != "limits.cpu":
            faults.append(f"--jobs ${jobs[0]} is not the pod's limits.cpu")

    volumes = {v.get("name") for v in pod.get("volumes", [])}
    mounts = container.get("volumeMounts", [])
    for mount in mounts:
        if mount.get("name") not in volumes:
            faults.append(f"volume mount {mount.get('name')} has no volume")
    mounted = [m.get("mountPath", "") for m in mounts]
    for path in re.findall(r"(/shared/\S*)", script):
        if not any(path.strip('"').startswith(root.rstrip("/") + "/") for root in mounted):
            faults.append(f"{path} is on no mounted volume")


def main(manifest_path, readme_path):
    with open(manifest_path, encoding="utf-8") as f:
        documents = list(yaml.safe_load_all(f))
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    faults = []
    if len(documents) != 1:
        faults.append(f"{len(documents)} documents, not one Job")
    else:
        check_job(documents[0], readme, faults)
    if "docs/quillwork-job.yaml" not in readme:
        faults.append("the README does not name docs/quillwork-job.yaml")
    for fault in faults:
        print(f"{manifest_path}: {fault}")
    if not faults:
        print(f"{manifest_path}: an Indexed Job of {documents[0]['spec']['completions']} shards, as the README's recipes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
