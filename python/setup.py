"""Builds the velmar package from a built tree.

The metadata is in pyproject.toml. This file adds one step to the build: the
compiled files of the CMake build directory (``VELMAR_BUILD_DIR``, default
``../build/default``) are copied into the package, so that the installed
package carries its plug-in, its demo classification and its extension:

* ``velmar/lib/Velmar_2324.so`` (or ``.dll``),
* ``velmar/data/demo/*.csv.enc``,
* ``velmar/_host.*`` (the extension, where the build made one).

Without a build directory only the pure-Python modules are installed; the
plug-in is then given to :class:`velmar.Plugin` or by ``VELMAR_PLUGIN``.
"""

import glob
import os
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def build_directory():
    return os.path.abspath(os.environ.get("VELMAR_BUILD_DIR") or os.path.join(HERE, "..", "build", "default"))


def built_plugins(build):
    return [path for name in ("Velmar_2324.so", "Velmar_2324.dll") for path in glob.glob(os.path.join(build, name))]


class PlatformDistribution(Distribution):
    """A distribution that carries compiled files is tied to its platform."""

    def has_ext_modules(self):
        return bool(built_plugins(build_directory()))


class build_py_with_built_files(build_py):
    """build_py, then the built plug-in, demo data and extension into the package."""

    def run(self):
        super().run()
        build = build_directory()
        package = os.path.join(self.build_lib, "velmar")
        plugins = built_plugins(build)
        if not plugins:
            self.warn(f"no built plug-in in {build}: installing the Python modules only")
            return
        os.makedirs(os.path.join(package, "lib"), exist_ok=True)
        for plugin in plugins:
            shutil.copy2(plugin, os.path.join(package, "lib"))
        demo = os.path.join(build, "data", "demo")
        if glob.glob(os.path.join(demo, "*.csv.enc")):
            os.makedirs(os.path.join(package, "data", "demo"), exist_ok=True)
            for data_file in glob.glob(os.path.join(demo, "*.csv.enc")):
                shutil.copy2(data_file, os.path.join(package, "data", "demo"))
        for extension in glob.glob(os.path.join(build, "python", "velmar", "_host.*")):
            shutil.copy2(extension, package)


setup(cmdclass={"build_py": build_py_with_built_files}, distclass=PlatformDistribution)
