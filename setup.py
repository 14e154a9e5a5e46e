"""Builds the module `fendri` through the project's CMake build (the target
fendri_python, for the interpreter that runs this) and puts it where
setuptools packs it. FENDRI_PYTHON_BUILD_DIR names the CMake build tree
(default build/python in the checkout)."""
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version():
    header = (ROOT / 'resources' / 'fendri_identity.h').read_text()
    return '.'.join(re.search(rf'^#define FENDRI_VERSION_{part} (\d+)L$', header, re.M).group(1)
                    for part in ('MAJOR', 'MINOR', 'BUGFIX'))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tree = Path(os.environ.get('FENDRI_PYTHON_BUILD_DIR', ROOT / 'build' / 'python'))
        subprocess.run(['cmake', '-S', str(ROOT), '-B', str(tree), '-DCMAKE_BUILD_TYPE=Release',
                        '-DFENDRI_BUILD_PYTHON=ON', '-DFENDRI_BUILD_TESTS=OFF',
                        '-DFENDRI_BUILD_FREI0R=OFF', f'-DFENDRI_PYTHON={sys.executable}'],
                       check=True)
        jobs = os.environ.get('CMAKE_BUILD_PARALLEL_LEVEL', '6')
        subprocess.run(['cmake', '--build', str(tree), '--target', 'fendri_python',
                        '--parallel', jobs], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(tree / 'python' / 'module' / self.get_ext_filename(ext.name)),
                       str(target))


# setuptools' own files go under build/ with CMake's, not beside the sources.
(ROOT / 'build').mkdir(exist_ok=True)
setup(version=version(), packages=[], py_modules=[],
      ext_modules=[Extension('fendri', sources=[])], cmdclass={'build_ext': CMakeBuild},
      options={'egg_info': {'egg_base': str(ROOT / 'build')}})
