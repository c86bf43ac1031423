"""The module as `cmake --install` puts it under a prefix (into the interpreter's site directory
there) and as the package python3-quarn holds it: importable from there alone, and the package
clean under lintian."""
import os
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("QUARN_BUILD_DIR")
pytestmark = pytest.mark.skipif(not BUILD or os.environ.get("QUARN_SANITIZE") == "ON",
                                reason="needs the build folder of a build without sanitizers")

SEARCH = ("import quarn, quarn.dask, sys; "
          "assert quarn.__file__.startswith(sys.argv[1]), quarn.__file__; "
          "print([m.group() for m in quarn.compile('colour', errors=1).finditer('the color red')])")


def installed_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


@pytest.mark.parametrize("prefix, site", [
    ("/usr", "lib/python3/dist-packages"),
    ("/usr/local", "lib/python%d.%d/dist-packages" % sys.version_info[:2]),
    ("/opt/quarn", "lib/python%d.%d/site-packages" % sys.version_info[:2]),
])
def test_installed_into_the_site_directory_of_the_prefix(tmp_path, prefix, site):
    stage = tmp_path / "stage"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", "python"], check=True,
                   env=dict(os.environ, DESTDIR=str(stage)), stdout=subprocess.DEVNULL)
    where = os.path.join(str(stage) + prefix, site)
    assert [f for f in installed_files(where) if not f.endswith(".so")] == [
        "quarn/__init__.py", "quarn/_quarn.pyi", "quarn/dask.py", "quarn/py.typed"]
    assert [f for f in installed_files(where) if f.endswith(".so")][0].startswith("quarn/_quarn.cpython-")
    run = subprocess.run([sys.executable, "-c", SEARCH, where], env=dict(os.environ, PYTHONPATH=where),
                         cwd=str(tmp_path), stdout=subprocess.PIPE, check=True)
    assert run.stdout == b"['color']\n"


def test_the_package_python3_quarn(tmp_path):
    subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig-python3-quarn.cmake"), "-B",
                    str(tmp_path)], cwd=BUILD, check=True, stdout=subprocess.DEVNULL)
    deb = [f for f in os.listdir(tmp_path) if f.endswith(".deb")]
    assert len(deb) == 1 and deb[0].startswith("python3-quarn_")
    deb = os.path.join(tmp_path, deb[0])
    listing = subprocess.run(["dpkg-deb", "-c", deb], stdout=subprocess.PIPE, check=True, text=True).stdout
    files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
    assert [f for f in files if ".so" not in f] == [
        "./usr/lib/python3/dist-packages/quarn/__init__.py", "./usr/lib/python3/dist-packages/quarn/_quarn.pyi",
        "./usr/lib/python3/dist-packages/quarn/dask.py", "./usr/lib/python3/dist-packages/quarn/py.typed",
        "./usr/share/doc/python3-quarn/changelog.gz", "./usr/share/doc/python3-quarn/copyright"]
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], stdout=subprocess.PIPE, check=True, text=True).stdout
    assert "python3 (>= %d.%d)" % sys.version_info[:2] in depends and "libc6" in depends
    # The module needs no libquarn: only the C and C++ runtimes.
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", deb, str(root)], check=True)
    site = str(root / "usr/lib/python3/dist-packages")
    module = [f for f in installed_files(site) if f.endswith(".so")][0]
    needed = subprocess.run(["objdump", "-p", os.path.join(site, module)], stdout=subprocess.PIPE, text=True).stdout
    needed = [line.split()[1] for line in needed.splitlines() if line.strip().startswith("NEEDED")]
    assert "libstdc++.so.6" in needed and not [n for n in needed if "quarn" in n or "utf8proc" in n or "python" in n]
    exported = subprocess.run(["nm", "-D", "--defined-only", os.path.join(site, module)], stdout=subprocess.PIPE,
                              text=True).stdout.split()
    assert [name for name in exported[2::3]] == ["PyInit__quarn"]
    run = subprocess.run([sys.executable, "-c", SEARCH, site], env=dict(os.environ, PYTHONPATH=site),
                         cwd=str(tmp_path), stdout=subprocess.PIPE, check=True)
    assert run.stdout == b"['color']\n"
    if shutil.which("lintian"):
        lint = subprocess.run(["lintian", deb], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
        assert not [line for line in lint.splitlines() if line.startswith("E:")], lint
