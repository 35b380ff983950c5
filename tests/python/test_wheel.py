"""The wheel as a user gets it: the build's wheel target makes it, pip
installs it offline into a fresh virtual environment without the system's
packages, and there it finds its own libraries with no variable set."""
import os
import pathlib
import subprocess
import sys
import zipfile

ENV_KEEP = ("PATH", "HOME", "LANG", "TMPDIR")


def clean_env(**extra: str) -> dict:
    """An environment with none of the test run's variables (no
    HALVO4_LIBRARY, PYTHONPATH or OSTRELIO_COM3)."""
    env = {k: v for k, v in os.environ.items() if k in ENV_KEEP}
    env.update(extra)
    return env


def test_the_wheel_installs_offline_into_a_fresh_venv_and_works(tmp_path):
    build = subprocess.run(
        [os.environ["HALVO_CMAKE"], "--build", os.environ["HALVO_BUILD_DIR"], "--target", "wheel"],
        capture_output=True, text=True, timeout=120)
    assert build.returncode == 0, build.stdout + build.stderr
    version = os.environ["HALVO_VERSION"]
    [wheel] = (pathlib.Path(os.environ["HALVO_BUILD_DIR"]) / "wheel").glob("*.whl")
    assert wheel.name.startswith(f"halvo4-{version}-py3-none-linux_")
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read(f"halvo4-{version}.dist-info/METADATA").decode()
    assert {"halvo4/libhalvo4_COM3.so.1", "halvo4/libOstrelIO.so.1", "halvo4/libhalvo4_motion.so.1",
            "halvo4/libhalvo4_diag.so.1", "halvo4/py.typed"} <= names
    assert f"Version: {version}\n" in metadata

    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", str(venv)], env=clean_env(),
                          capture_output=True, text=True, timeout=60)
    assert made.returncode == 0, made.stderr
    assert "include-system-site-packages = false" in (venv / "pyvenv.cfg").read_text()
    pip = subprocess.run(
        [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-index", "--no-deps",
         "--disable-pip-version-check", "--quiet", str(wheel)],
        env=clean_env(PIP_ROOT_USER_ACTION="ignore"), capture_output=True, text=True,
        timeout=60)
    assert pip.returncode == 0, pip.stderr

    # Run from an empty folder, with only what the sanitizer builds must
    # preload: the package and its libraries come from the venv alone.
    preload = {k: os.environ[k] for k in ("LD_PRELOAD", "ASAN_OPTIONS") if k in os.environ}
    used = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import halvo4\n"
         "with halvo4.Controller(port='sim') as robot:\n"
         "    print(robot.read_analog(10))\n"
         "print(halvo4.__version__, halvo4.loaded_from())\n"
         "from halvo4 import motion\n"
         "with halvo4.IcsLink(port='sim:servos=3,5') as link:\n"
         "    print([s.id for s in motion.scan(link)])\n"
         "print(halvo4.doctor('sim').usable)\n"],
        env=clean_env(**preload), cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert used.returncode == 0, used.stderr
    site = next((venv / "lib").glob("python3*/site-packages"))
    assert used.stdout == (f"170\n{version} {site / 'halvo4' / 'libhalvo4_COM3.so.1'}\n"
                           "[3, 5]\nTrue\n")
