"""The package as users install it: by pip from a built tree, and by
cmake --install into a prefix. Each installed copy must find its own plug-in,
demo data and extension, from any working directory."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import venv
from pathlib import Path

from conftest import EXAMPLES, build_directory, read_lines

# Groups the APC example through the installed package and prints where the
# package, its plug-in and its data came from.
PROBE = """
import json, sys, velmar, velmar._host
grouper = velmar.Grouper()
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
print(json.dumps({"package": velmar.__file__, "plugin": str(grouper.plugin.path),
                  "data": grouper.data_dir, "extension": velmar._host.__file__,
                  "responses": list(grouper.group_lines(lines, jobs=2))}))
"""


def run_probe(python: str, environment: dict, cwd: Path) -> dict:
    import json

    clean = {key: value for key, value in os.environ.items()
             if key not in ("PYTHONPATH", "VELMAR_BUILD_DIR", "VELMAR_PLUGIN")}
    clean.update(environment)
    completed = subprocess.run([python, "-c", PROBE, str(EXAMPLES / "apc.requests.jsonl")], cwd=cwd, env=clean,
                               check=True, stdout=subprocess.PIPE, text=True)
    return json.loads(completed.stdout)


def check_installed(result: dict, root: Path) -> None:
    for key in ("package", "plugin", "data", "extension"):
        assert Path(result[key]).resolve().is_relative_to(root.resolve()), (key, result[key])
    assert result["responses"] == read_lines(EXAMPLES / "apc.responses.jsonl")


def test_pip_install_from_a_built_tree(tmp_path):
    environment = tmp_path / "env"
    venv.create(environment, system_site_packages=True, with_pip=False)
    python = str(environment / "bin" / "python")
    # From a copy, so that the build leaves nothing in the source tree.
    source = tmp_path / "source"
    shutil.copytree(Path(__file__).resolve().parents[1], source,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index", str(source)],
                   check=True, env={**os.environ, "VELMAR_BUILD_DIR": str(build_directory())},
                   stdout=subprocess.DEVNULL)
    check_installed(run_probe(python, {}, tmp_path), environment)


def test_cmake_install_into_a_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_directory()), "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    site = prefix / "lib" / "python3" / "dist-packages"
    result = run_probe(sys.executable, {"PYTHONPATH": str(site)}, tmp_path)
    check_installed(result, prefix)
    # The plug-in the installation put beside the package, wherever the install layout has it.
    installed_plugins = list(prefix.glob("lib/**/Velmar_2324.so"))
    assert len(installed_plugins) == 1, installed_plugins
    assert Path(result["plugin"]).resolve() == installed_plugins[0].resolve()
