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
