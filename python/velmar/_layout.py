"""Where the package finds the plug-in, the bundled demo data and its compiled part.

Three layouts are known, tried in this order:

* an installed package that carries its own files (``pip install`` from a
  built tree copies the plug-in into ``velmar/lib/``, the demo data into
  ``velmar/data/demo/`` and the compiled extension beside the modules);
* an installed package whose files live elsewhere in the prefix
  (``cmake --install`` writes ``velmar/_layout.json`` with their paths,
  relative to the package directory);
* the source tree, used straight from ``python/``: the files come from the
  CMake build directory named by ``VELMAR_BUILD_DIR``, or else from
  ``build/default`` beside ``python/``.

``VELMAR_PLUGIN`` names a plug-in library that overrides all of them.
"""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import List, Optional

PACKAGE_DIRECTORY = Path(__file__).resolve().parent

#: The six reference files every data directory must hold.
REFERENCE_FILES = (
    "ValidationLists.csv.enc",
    "Lists.csv.enc",
    "RuleDefs.csv.enc",
    "TriggerAndRulesToHrg.csv.enc",
    "Combination.csv.enc",
    "Code.csv.enc",
)


def plugin_file_name() -> str:
    """The plug-in library's file name on this platform."""
    return "Velmar_2324.dll" if os.name == "nt" else "Velmar_2324.so"


def _installed_layout() -> dict:
    path = PACKAGE_DIRECTORY / "_layout.json"
    if not path.is_file():
        return {}
    with open(path, encoding="utf-8") as stream:
        entries = json.load(stream)
    return {key: (PACKAGE_DIRECTORY / value).resolve() for key, value in entries.items()}


def build_directory() -> Optional[Path]:
    """The CMake build directory this source tree is used with, if any."""
    given = os.environ.get("VELMAR_BUILD_DIR")
    if given:
        return Path(given).resolve()
    source_root = PACKAGE_DIRECTORY.parent
    if (source_root / "pyproject.toml").is_file():
        candidate = source_root.parent / "build" / "default"
        if (candidate / "CMakeCache.txt").is_file():
            return candidate
    return None


def plugin_candidates() -> List[Path]:
    """Where the plug-in library is looked for, first match wins."""
    name = plugin_file_name()
    candidates = []
    if os.environ.get("VELMAR_PLUGIN"):
        candidates.append(Path(os.environ["VELMAR_PLUGIN"]))
    candidates.append(PACKAGE_DIRECTORY / "lib" / name)
    layout = _installed_layout()
    if "plugin" in layout:
        candidates.append(layout["plugin"])
    build = build_directory()
    if build is not None:
        candidates.append(build / name)
    return candidates


def demo_data_candidates() -> List[Path]:
    """Where the enciphered demo classification is looked for."""
    candidates = [PACKAGE_DIRECTORY / "data" / "demo"]
    layout = _installed_layout()
    if "demo_data" in layout:
        candidates.append(layout["demo_data"])
    build = build_directory()
    if build is not None:
        candidates.append(build / "data" / "demo")
    return candidates


def native_directories() -> List[Path]:
    """Directories beside the package's own that may hold its compiled extension."""
    build = build_directory()
    if build is None:
        return []
    return [build / "python" / "velmar"]


def host_program_candidates(plugin_path: Path) -> List[Path]:
    """The ``velmar`` command-line host beside a plug-in, or in ``../bin``."""
    name = "velmar.exe" if os.name == "nt" else "velmar"
    directory = plugin_path.resolve().parent
    return [directory / name, directory.parent / "bin" / name]


def locate_plugin(given: Optional[os.PathLike] = None) -> Path:
    """The plug-in library to load: ``given`` when set, else the first candidate that exists."""
    from .errors import PluginError

    if given is not None:
        if not Path(given).is_file():
            raise PluginError(f"cannot find the plug-in {given}")
        return Path(given)
    candidates = plugin_candidates()
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    tried = ", ".join(str(candidate) for candidate in candidates) or "nowhere"
    raise PluginError(
        f"cannot find the plug-in {plugin_file_name()} (looked in: {tried}); "
        "give its path, or set VELMAR_PLUGIN"
    )


def locate_demo_data() -> Path:
    """The bundled demo classification's directory."""
    candidates = demo_data_candidates()
    for candidate in candidates:
        if (candidate / "RuleDefs.csv.enc").is_file():
            return candidate
    from .errors import PreparationError

    tried = ", ".join(str(candidate) for candidate in candidates)
    raise PreparationError(
        "no bundled demo data found (looked in: " + tried + "); give the reference data directory",
        data_dir=None,
    )
