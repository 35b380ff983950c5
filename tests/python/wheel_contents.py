"""The Windows wheel, checked on the build host (no Python runs under
wine): the wheel target makes it, and it carries the DLLs inside the
package, under the platform tag win_amd64, with its version.

  wheel_contents.py CMAKE BUILD_DIR VERSION FILE...
"""
import pathlib
import subprocess
import sys
import zipfile


def main() -> int:
    cmake, build, version, *expected = sys.argv[1:]
    made = subprocess.run([cmake, "--build", build, "--target", "wheel"],
                          capture_output=True, text=True, timeout=120)
    if made.returncode != 0:
        print(made.stdout + made.stderr, file=sys.stderr)
        return 1
    wheel = pathlib.Path(build) / "wheel" / f"halvo4-{version}-py3-none-win_amd64.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        tag = archive.read(f"halvo4-{version}.dist-info/WHEEL").decode()
        metadata = archive.read(f"halvo4-{version}.dist-info/METADATA").decode()
    problems = [f"missing {name}" for name in expected if name not in names]
    if "Tag: py3-none-win_amd64\n" not in tag:
        problems.append(f"tag: {tag!r}")
    if f"Version: {version}\n" not in metadata:
        problems.append("no version in METADATA")
    print("\n".join(problems) or f"{wheel.name}: {len(names)} files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
