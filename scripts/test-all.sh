#!/usr/bin/env bash
# Sets up the machine and runs every test: native, sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset native
cmake --workflow --preset asan
