"""Builds the module _scrivel with the project's CMake build (SCRIVEL_PYTHON),
against the interpreter that runs this, and puts it into the package."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), *generator,
             "-DCMAKE_BUILD_TYPE=Release", "-DSCRIVEL_PYTHON=ON",
             "-DSCRIVEL_TESTS=OFF", "-DSCRIVEL_BENCH=OFF",
             f"-DPython_EXECUTABLE={sys.executable}"],
            check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "6")
        subprocess.run(
            ["cmake", "--build", str(build), "--target", "_scrivel", "-j", jobs],
            check=True)
        built = next(build.glob("_scrivel*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# The build's own folder, beside the CMake builds, not inside build/.
setup(ext_modules=[Extension("scrivel._scrivel", sources=[])],
      cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": "build-python"}})
