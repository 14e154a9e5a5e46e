#!/usr/bin/env bash
# The module as Python users install it, from the checkout and with no
# package index: pip into a virtual environment that sees Debian's packages,
# and a wheel from `python3 -m build`, installed into another; each imported
# from where it was installed and run once.
#   install_test.sh PYTHON SOURCE_DIR SCRATCH
set -euo pipefail
python=$1 source=$2 scratch=$3

rm -rf "$scratch"
mkdir -p "$scratch"
unset PYTHONPATH
# One CMake tree for both builds, so the wheel's reuses pip's.
export FENDRI_PYTHON_BUILD_DIR="$scratch/cmake"
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

check() {
  (cd "$scratch" && "$1/bin/python" - "$1" <<'PY'
import sys
import numpy as np
import fendri
assert fendri.__file__.startswith(sys.argv[1]), fendri.__file__
got = fendri.remove_black(np.array([[[200, 100, 50, 128]]], np.uint8))
assert got.tolist() == [[[255, 128, 64, 100]]], got
print('fendri', fendri.__version__, 'from', fendri.__file__)
PY
  )
}

cd "$source"
"$python" -m venv --system-site-packages "$scratch/pip-venv"
"$scratch/pip-venv/bin/pip" install -q --no-build-isolation .
check "$scratch/pip-venv"

"$python" -m build --no-isolation --wheel --outdir "$scratch/dist" . >"$scratch/build.log"
wheels=("$scratch"/dist/fendri-*.whl)
[ "${#wheels[@]}" -eq 1 ] || { echo "expected one wheel, found: ${wheels[*]}" >&2; exit 1; }
echo "wheel: $(basename "${wheels[0]}")"
"$python" -m venv --system-site-packages "$scratch/wheel-venv"
"$scratch/wheel-venv/bin/pip" install -q "${wheels[0]}"
check "$scratch/wheel-venv"
