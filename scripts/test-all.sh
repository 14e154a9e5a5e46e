#!/usr/bin/env bash
# Sets up the machine and runs every test: native, sanitizers, the real
# Windows module under wine, and a short bounded run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The ci-* presets are the user presets with warnings as errors.
cmake --workflow --preset ci-native
cmake --workflow --preset ci-asan
cmake --workflow --preset ci-windows
# The OpenFX bundle of both platforms, assembled from the two trees and checked.
cmake -D NATIVE_DIR=build/ci-native -D WINDOWS_DIR=build/ci-windows \
  -D OUT_DIR=build/ci-ofx-bundle -P tests/ofx/ofx_bundle_check.cmake
# That bundle in Natron too: rendered, listed, and its Windows binary in the
# Linux folder not loaded (skipped without ../shared/natron).
NATRON_BUNDLE_DIR="$PWD/build/ci-ofx-bundle/both" \
  ctest --test-dir build/ci-native -R '^natron_' --output-on-failure
# Its zip made twice is the same bytes; so are the shipped binaries built
# from two places (each tree's own archives are checked by its CTest run).
python3 tests/packaging/reproducibility_check.py bundle . build/ci-native build/ci-windows \
  build/ci-reproducible/bundle cmake
python3 tests/packaging/reproducibility_check.py build . build/ci-reproducible/windows cmake ci-windows \
  Fendri_64 Fendri_ofx
python3 tests/packaging/reproducibility_check.py build . build/ci-reproducible/native cmake ci-native \
  Fendri_ofx fendri_frei0r
# The benchmark is built so that it cannot break unnoticed, and run once on a
# small frame to prove that every pass it times gives the scalar pass's
# pixels; its speed is measured only by scripts/speed-table.py.
cmake --preset ci-bench
cmake --build --preset ci-bench
build/ci-bench/bench/fendri_bench --smoke
# The replays of the passes' vector loops (a lower bound on their speed) must
# still find every loop this processor can run.
python3 scripts/loop-bound.py --build-dir build/ci-bench --no-build
# Last, so that the run closes on the test runner's own summary.
cmake --workflow --preset ci-fuzz
