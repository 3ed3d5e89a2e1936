"""The Kubernetes Indexed Job of deploy/: valid YAML of the fields a Job
needs, its shard count equal to its completions, every volume it mounts
declared, and its command one that klhost accepts (run here on an empty
folder for each index, in place of the volume)."""
import os
import re
import subprocess

import pytest
import yaml

MANIFEST = os.environ["KL_MANIFEST"]
KLHOST = os.environ["KL_HOST_PROGRAM"]


@pytest.fixture(scope="module")
def job():
    with open(MANIFEST, encoding="utf-8") as f:
        documents = [d for d in yaml.safe_load_all(f) if d is not None]
    assert len(documents) == 1
    return documents[0]


def container(job):
    (c,) = job["spec"]["template"]["spec"]["containers"]
    return c


def test_an_indexed_job(job):
    assert job["apiVersion"] == "batch/v1"
    assert job["kind"] == "Job"
    assert re.fullmatch(r"[a-z0-9]([-a-z0-9]*[a-z0-9])?", job["metadata"]["name"])
    spec = job["spec"]
    assert spec["completionMode"] == "Indexed"
    assert isinstance(spec["completions"], int) and spec["completions"] >= 1
    assert 1 <= spec["parallelism"] <= spec["completions"]
    pod = spec["template"]["spec"]
    assert pod["restartPolicy"] in ("Never", "OnFailure")
    c = container(job)
    assert c["image"] and c["name"]
    declared = {v["name"] for v in pod["volumes"]}
    assert {m["name"] for m in c["volumeMounts"]} <= declared
    for v in pod["volumes"]:
        assert v["persistentVolumeClaim"]["claimName"]


def test_the_shard_count_is_the_completions(job):
    script = " ".join(container(job)["args"])
    shards = re.findall(r'--shard "\$JOB_COMPLETION_INDEX/(\d+)"', script)
    assert shards == [str(job["spec"]["completions"])]


def test_klhost_accepts_the_command(job, tmp_path):
    c = container(job)
    assert c["command"] == ["sh", "-c"]
    (mount,) = c["volumeMounts"]
    root = tmp_path / "volume"
    script = " ".join(c["args"]).replace(mount["mountPath"] + "/", str(root) + "/")
    folders = re.findall(re.escape(str(root)) + r"/[\w/]+", script)
    assert folders
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "klhost").symlink_to(KLHOST)
    for index in range(job["spec"]["completions"]):
        env = dict(os.environ, JOB_COMPLETION_INDEX=str(index), PATH=f"{bin_dir}:{os.environ['PATH']}")
        done = subprocess.run(["sh", "-c", script], env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert "no image files found" in done.stderr
