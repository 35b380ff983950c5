"""Makes the platform wheel of halvo4: the package with the shared libraries
it drives inside it (halvo4/libhalvo4_COM3.so.1 beside __init__.py, or the
DLLs), so that pip installs a working package without any variable set.

  python3 make_wheel.py --version 1.0.0 --platform linux_x86_64 \
      --out DIR LIBRARY...
  python3 make_wheel.py --version 1.0.0 --dist-info DIR

The second form writes only the metadata folder (halvo4-VERSION.dist-info)
into DIR, for the tree `cmake --install` writes.

The metadata comes from pyproject.toml beside this file; the version must
be the package's (halvo4/_version.py) and the build's. The build runs this
through its `wheel` target with the libraries of an installed tree (their
runpath is their own folder).
"""
import argparse
import base64
import hashlib
import os
import pathlib
import sys
import tomllib
import zipfile
from typing import Dict, List, Tuple

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = HERE / "halvo4"


def package_version() -> str:
    namespace: Dict[str, str] = {}
    exec((PACKAGE / "_version.py").read_text(), namespace)
    return namespace["__version__"]


def metadata(project: dict, version: str) -> str:
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version}",
             f"Summary: {project['description']}",
             f"License: {project['license']['text']}",
             f"Requires-Python: {project['requires-python']}"]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    readme = (HERE / project["readme"]).read_text()
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def contents(libraries: List[str]) -> List[Tuple[str, bytes]]:
    """The files of the wheel but its dist-info: the package's sources and
    py.typed, and each library under its own name."""
    files = [(f"halvo4/{p.name}", p.read_bytes()) for p in sorted(PACKAGE.iterdir())
             if p.suffix == ".py" or p.name == "py.typed"]
    for library in libraries:
        files.append((f"halvo4/{os.path.basename(library)}", pathlib.Path(library).read_bytes()))
    return [(n, d) for n, d in files if not n.endswith("/_installed.py")]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", required=True, help="the build's version")
    parser.add_argument("--platform", help="e.g. linux_x86_64, win_amd64")
    parser.add_argument("--out", help="folder for the .whl")
    parser.add_argument("--dist-info", help="write only the metadata folder into this folder")
    parser.add_argument("libraries", nargs="*", help="shared libraries to carry")
    args = parser.parse_args()
    if not args.dist_info and not (args.platform and args.out and args.libraries):
        parser.error("a wheel needs --platform, --out and the libraries")

    version = package_version()
    if version != args.version:
        print(f"make_wheel: halvo4/_version.py says {version}, the build {args.version}",
              file=sys.stderr)
        return 1
    project = tomllib.loads((HERE / "pyproject.toml").read_text())["project"]
    info = f"halvo4-{version}.dist-info"
    if args.dist_info:
        folder = pathlib.Path(args.dist_info) / info
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "METADATA").write_text(metadata(project, version))
        (folder / "INSTALLER").write_text("cmake\n")
        (folder / "top_level.txt").write_text("halvo4\n")
        return 0
    tag = f"py3-none-{args.platform}"
    files = contents(args.libraries)
    files.append((f"{info}/METADATA", metadata(project, version).encode()))
    files.append((f"{info}/WHEEL", (
        "Wheel-Version: 1.0\nGenerator: halvo4 make_wheel.py\nRoot-Is-Purelib: false\n"
        f"Tag: {tag}\n").encode()))
    files.append((f"{info}/top_level.txt", b"halvo4\n"))
    record = "\n".join(record_line(n, d) for n, d in files) + f"\n{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode()))

    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    wheel = out / f"halvo4-{version}-{tag}.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files:
            entry = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            # Libraries keep their execute bits; everything is readable.
            mode = 0o755 if name.endswith((".dll", ".so.1")) else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    print(wheel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
