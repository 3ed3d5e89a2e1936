"""The Python module korvanemosvel4: arrays and files cleaned to the same
pixels as klhost (through the plug-in, the real editor without a window and
the engine) with the same parameters, the automatic values, the estimate,
the refusals, and other threads running while the engine works."""
import os
import subprocess
import threading
import time

import numpy as np
import pytest

import korvanemosvel4 as km
import pngio

KLHOST = os.environ["KL_HOST_PROGRAM"]
EDITOR_DIR = os.environ["KL_EDITOR_DIR"]
KLREG = os.environ["KL_REG"]
TESTDATA = os.environ["KL_TESTDATA"]

STANDARD = {"MRA": 0.8, "MCM": 2, "MSP": 1.5, "MNS": 0.2, "ACB": 0.1, "AST": 1.1}


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    """klhost's environment: a registry that names the real editor, a
    configuration folder of its own, no display."""
    root = tmp_path_factory.mktemp("world")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "KLTRACE")}
    env.update(KL_REGISTRY_ROOT=str(root / "registry"), XDG_CONFIG_HOME=str(root / "config"))
    subprocess.run([KLREG, "set", r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\klmosvel4_x64.exe",
                    "Path", "--text", EDITOR_DIR], env=env, check=True)
    return {"root": root, "env": env}


def klhost(world, *args):
    done = subprocess.run([KLHOST, *args], env=world["env"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stderr


@pytest.fixture(scope="module")
def photo(world):
    """A crop of the parrots photograph saved as JPEG at quality 20 (4:2:0),
    and its pixels as decoded into a PNG file."""
    root = world["root"]
    pngio.write(root / "crop.png", pngio.read(os.path.join(TESTDATA, "kodim23.png"))[150:270, 300:460])
    subprocess.run(["convert", root / "crop.png", "-quality", "20", "-sampling-factor", "2x2",
                    root / "photo.jpg"], check=True)
    subprocess.run(["convert", root / "photo.jpg", "PNG24:" + str(root / "decoded8.png")], check=True)
    pixels = pngio.read(root / "decoded8.png")
    pngio.write(root / "decoded16.png", pixels.astype(np.uint16) * 257)
    return {"jpeg": root / "photo.jpg", 8: root / "decoded8.png", 16: root / "decoded16.png"}


@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("method,params", [("fidelity", {}), ("best", {}), ("standard", STANDARD)],
                         ids=["fidelity-auto", "best-auto", "standard-given"])
def test_an_array_is_cleaned_to_klhosts_pixels(world, photo, bits, method, params, tmp_path):
    out = tmp_path / "klhost.png"
    given = [arg for key, value in params.items() for arg in ("--param", f"{key}={value}")]
    klhost(world, "--method", method, str(photo[bits]), "-o", str(out), *given)
    array = pngio.read(photo[bits])
    cleaned = km.clean(array, method=method, **params)
    assert cleaned.dtype == array.dtype and cleaned.shape == array.shape
    assert not np.array_equal(cleaned, array)
    assert np.array_equal(cleaned, pngio.read(out))


def test_best_is_its_own_restoration(photo):
    array = pngio.read(photo[8])
    best, fidelity = km.clean(array, method="best"), km.clean(array, method="fidelity")
    assert not np.array_equal(best, fidelity)
    # The same automatic strength: the two differ by a little, here and there.
    assert np.abs(best.astype(int) - fidelity.astype(int)).mean() < 2


def test_a_file_is_cleaned_to_klhosts_file(world, photo, tmp_path):
    told = klhost(world, str(photo["jpeg"]), "-o", str(tmp_path / "klhost.png"))
    assert "estimated JPEG quality 20 (from the file's tables): Reduce Artifacts 0.83" in told
    used = km.clean_file(photo["jpeg"], tmp_path / "module.png")
    assert used["MRA"] == 0.83
    assert set(used) == set(km.PARAMETERS)
    assert np.array_equal(pngio.read(tmp_path / "module.png"), pngio.read(tmp_path / "klhost.png"))


def test_the_estimate_finds_the_quality_and_the_grid(photo):
    e = km.estimate(pngio.read(photo[8]))
    assert abs(e["quality"] - 20) <= 5
    assert e["phase"] == (0, 0) and e["sampling"] == (2, 2)
    assert e["standard"] and not e["twice"]
    assert e["luma_steps"].shape == (8, 8) and e["luma_steps"].dtype == np.uint16
    assert e["chroma_steps"][0, 0] > e["luma_steps"][0, 0]
    assert e["description"].startswith(f"estimated JPEG quality {e['quality']} (from the pixels)")
    assert e["params"]["MRA"] > 0.6 and e["params"]["MNS"] == 0
    assert km.estimate(pngio.read(photo[8]), method="standard")["params"]["MNS"] == 0.25


def test_an_image_without_blocks_comes_back_unchanged():
    # The photograph as it was before it became a JPEG.
    lossless = pngio.read(os.path.join(TESTDATA, "kodim23.png"))[150:270, 300:460]
    e = km.estimate(lossless)
    assert e["quality"] == 0 and e["params"] is None and e["luma_steps"] is None
    assert e["description"] == "no JPEG artifacts found (no JPEG block grid)"
    same = km.clean(lossless)
    assert same is not lossless and np.array_equal(same, lossless)
    # A value given runs the filter all the same, as with klhost.
    assert not np.array_equal(km.clean(lossless, method="standard", MSP=2), lossless)


def test_names_strength_and_layout_give_the_same_values(photo):
    a = pngio.read(photo[8])[:64, :80]
    by_key = km.clean(a, method="standard", strength=None, MSP=1.5, AER=1.5)
    assert np.array_equal(by_key, km.clean(a, method="standard", strength=None, sharpen=1.5,
                                           Color_Edge_Radius=1.5))
    assert np.array_equal(km.clean(a, strength=0.6), km.clean(a, MRA=0.6))
    flipped = a[:, ::-1]
    assert np.array_equal(km.clean(flipped), km.clean(np.ascontiguousarray(flipped)))


@pytest.mark.parametrize("call,error,text", [
    (lambda a: km.clean(a.astype(np.float32)), TypeError, "uint8 or uint16"),
    (lambda a: km.clean(a[:, :, 0]), ValueError, "(height, width, 3)"),
    (lambda a: km.clean(np.dstack([a, a[:, :, :1]])), ValueError, "(height, width, 3)"),
    (lambda a: km.clean(a[:0]), ValueError, "at least 1 x 1"),
    (lambda a: km.clean(a, method="fastest"), ValueError, "method takes"),
    (lambda a: km.clean(a, strength="strong"), ValueError, "strength takes"),
    (lambda a: km.clean(a, strength=1.5), ValueError, "MRA=1.5 is out of range"),
    (lambda a: km.clean(a, strength=0.5, MRA=0.5), TypeError, "not both"),
    (lambda a: km.clean(a, blur=1), TypeError, "unknown parameter 'blur'"),
    (lambda a: km.clean(a, MSP=True), TypeError, "must be a number"),
    (lambda a: km.clean(a, MCM=4), ValueError, "Smooth Color takes 1 to 3"),
    (lambda a: km.estimate(a, method="fastest"), ValueError, "method takes"),
])
def test_requests_it_cannot_do_are_refused(call, error, text):
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        call(np.zeros((16, 16, 3), np.uint8))


def test_files_it_must_not_write_are_refused(photo, tmp_path):
    taken = tmp_path / "taken.png"
    taken.write_bytes(b"mine")
    with pytest.raises(FileExistsError):
        km.clean_file(photo[8], taken)
    assert taken.read_bytes() == b"mine"
    assert km.clean_file(photo[8], taken, overwrite=True) is not None
    with pytest.raises(ValueError, match="is the input file"):
        km.clean_file(taken, taken, overwrite=True)
    with pytest.raises(ValueError, match="must end in"):
        km.clean_file(photo[8], tmp_path / "out.bmp")
    with pytest.raises(RuntimeError, match="cannot read"):
        km.clean_file(tmp_path / "missing.png", tmp_path / "out.png")


def test_other_threads_run_while_the_engine_works(photo):
    # A picture big enough that the engine runs for a good while.
    big = np.tile(pngio.read(photo[8]), (16, 16, 1))
    times = {}

    def work():
        times["start"] = time.perf_counter()
        times["result"] = km.clean(big)
        times["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    worker.start()
    time.sleep(0.05)
    # Had the engine kept the interpreter, this thread would only run again
    # once the call was over.
    woke = time.perf_counter()
    worker.join()
    assert times["end"] - times["start"] > 0.3, "the engine ran too briefly to tell"
    assert woke < times["end"] - 0.1
    assert times["result"].shape == big.shape
