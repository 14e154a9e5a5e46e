#!/usr/bin/env bash
# Sets up the machine, builds the effect and runs its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset native
