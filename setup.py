"""Builds the module behind GEPRegressor with the project's own CMake files, for this interpreter.

The version is the one CMakeLists.txt gives the tool (GEP_STUDY_VERSION), read from there. Only
the module's target is built, in setuptools' temporary folder, without tests and without MPI;
CMAKE_BUILD_PARALLEL_LEVEL sets the compiler jobs (default: every core).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r'set\(GEP_STUDY_VERSION "([^"]+)"\)', text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DGEP_BUILD_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "gep_python_engine", "-j", jobs], check=True)
        built = list((build / "python" / "gep_study").glob("_engine*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the build made no single module in {build / 'python' / 'gep_study'}: {built}")
        target = pathlib.Path(self.get_ext_fullpath(extension.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=version(),
    packages=["gep_study"],
    package_dir={"": "src/study/python"},
    ext_modules=[Extension("gep_study._engine", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
