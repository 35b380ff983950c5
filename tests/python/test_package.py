"""The package as pip installs it from its folder (Debian's setuptools, no
build isolation, no index), and its metadata."""
import os
import shutil
import subprocess
import sys

from conftest import ROOT, run_python


def test_pip_installs_a_working_package(tmp_path):
    # A copy, so that the build leaves nothing behind in the source tree.
    source = tmp_path / "source"
    shutil.copytree(ROOT / "python", source)
    target = tmp_path / "site"
    # pip itself needs none of the sanitizer runtimes a test run may preload.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    pip = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-deps",
         "--no-index", "--disable-pip-version-check", "--target", str(target), str(source)],
        env=dict(env, PIP_ROOT_USER_ACTION="ignore"), capture_output=True, text=True,
        timeout=120)
    assert pip.returncode == 0, pip.stderr

    [info] = target.glob("halvo4-*.dist-info")
    metadata = (info / "METADATA").read_text()
    assert "Version: 1.0.0\n" in metadata
    assert "License: MIT\n" in metadata
    assert "Classifier: License :: OSI Approved :: MIT License\n" in metadata
    assert (target / "halvo4" / "py.typed").is_file(), "type hints are announced"
    assert not (target / "halvo4" / "_installed.py").exists(), "only cmake --install writes it"

    result = run_python(
        "import halvo4\n"
        "print(halvo4.__file__)\n"
        "with halvo4.Controller(port='sim') as robot:\n"
        "    print(robot.read_analog(10))\n",
        env={"PYTHONPATH": str(target)})
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{target / 'halvo4' / '__init__.py'}\n170\n"
