#!/usr/bin/env bash
# Makes docs/working-space.png: the sample plate through fendri both ways,
# each composited over the same background. Left: the file's values as they
# are (a host without colour management), the PNG result over the
# background in sRGB code values. Right: --working-space linear, the linear
# OpenEXR result over the background in linear light, shown as sRGB.
# Usage: bash scripts/working-space-picture.sh [BUILD_DIR]  (build/native by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/native}"
tool="$build/tools/fendri"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$tool/fendri-sample" "$work/plate.png" 480 270
# A background with light and dark parts: a blue sky over a warm floor.
oiiotool --pattern fill:top=0.20,0.35,0.60,1:bottom=0.55,0.40,0.25,1 480x270 4 -d uint8 \
         --attrib oiio:ColorSpace sRGB -o "$work/bg.png"

"$tool/fendri" "$work/plate.png" "$work/code.png" --quiet
"$tool/fendri" "$work/plate.png" "$work/linear.exr" --working-space linear --quiet

oiiotool "$work/code.png" "$work/bg.png" --over -d uint8 -o "$work/left.png"
oiiotool "$work/linear.exr" "$work/bg.png" --colorconvert sRGB linear --over --colorconvert linear sRGB \
         -d uint8 -o "$work/right.png"
oiiotool --nosoftwareattrib "$work/left.png" "$work/right.png" --mosaic:pad=8 2x1 --ch R,G,B -d uint8 \
         --eraseattrib ".*" -o "$root/docs/working-space.png"
echo "wrote $root/docs/working-space.png"
