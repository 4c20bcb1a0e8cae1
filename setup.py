# The module `chunkmend` for pip: cmake builds it over the library's archive,
# with the system's pybind11 and zlib and libpng, for the Python that runs pip;
# setuptools only puts the built file where pip wants it. Nothing is downloaded:
# pip install --no-build-isolation . (the build needs cmake, a C++17
# compiler, python3-dev, pybind11-dev, zlib1g-dev and libpng-dev).
# JOBS: parallel build jobs (default: the number of processors).
import glob
import os
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(chunkmend VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("JOBS") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DCHUNKMEND_TESTS=OFF",
                        "-DPython_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "chunkmend_python", "-j", jobs], check=True)
        built = glob.glob(os.path.join(build, "python", "chunkmend*.so"))
        if len(built) != 1:
            sys.exit("setup.py: cmake made no module (are python3-dev and pybind11-dev installed?)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.copy_file(built[0], target)


setup(
    name="chunkmend",
    version=version(),
    description="Find and repair damage in PNG files held in memory",
    license="MIT",
    python_requires=">=3.9",
    ext_modules=[Extension("chunkmend", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
