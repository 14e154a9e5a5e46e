#!/usr/bin/env bash
# Sets up the machine and builds the product: Fendri_64.aex and its zip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset windows
cmake --build --preset windows
(cd build/windows && cpack -G ZIP >/dev/null)
echo "Built $(pwd)/build/windows/Fendri_64.aex"
echo "Package $(pwd)/build/windows/Fendri-1.1.1-win64.zip"
