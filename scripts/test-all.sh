#!/usr/bin/env bash
# Sets up the machine and runs every test: native, sanitizers, the real
# Windows module under wine, and a short bounded run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset native
cmake --workflow --preset asan
cmake --workflow --preset windows
cmake --workflow --preset fuzz
# The benchmark is built so that it cannot break unnoticed, and run once on
# tiny frames to prove every pass it times gives the scalar pass's pixels;
# its speed is measured only by scripts/speed-table.py.
cmake --preset bench
cmake --build --preset bench -j 6
build/bench/bench/fendri_bench --smoke
