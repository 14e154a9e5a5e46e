#!/usr/bin/env bash
# Makes docs/editors-layer-over-background.png, the README's picture of what
# an editor shows with the filter on a track above another: a flare on black
# as shot, and the fendri tool's result laid over a background.
#   bash docs/editors-picture.sh [FENDRI]   (default: build/native's tool)
set -euo pipefail
cd "$(dirname "$0")/.."
fendri=${1:-build/native/tools/fendri/fendri}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w=640 h=360
glow='exp(-((X-300)*(X-300)+(Y-170)*(Y-170))/1800)'
spot='exp(-((X-470)*(X-470)+(Y-250)*(Y-250))/500)'
streak='exp(-(Y-170)*(Y-170)/30)*exp(-abs(X-300)/160)'
picture() {
  ffmpeg -nostdin -v error -y -f lavfi -i "color=black:s=${w}x${h},format=rgb24" -frames:v 1 \
    -vf "geq=r='$1':g='$2':b='$3'" "$4"
}
picture "min(255,255*$glow+230*$streak+60*$spot)" "min(255,190*$glow+150*$streak+140*$spot)" \
  "min(255,90*$glow+255*$streak+255*$spot)" "$work/flare.png"
picture "40+80*Y/$h+20*sin(X/37)" "70+90*Y/$h" "150-60*Y/$h+20*cos(Y/23)" "$work/background.png"
"$fendri" "$work/flare.png" "$work/flare_alpha.png" --quiet
oiiotool "$work/flare_alpha.png" "$work/background.png" --ch R,G,B,A=1.0 --over -o "$work/over.png"
oiiotool --nosoftwareattrib "$work/flare.png" "$work/over.png" --ch R,G,B --mosaic:pad=8 2x1 \
  -o docs/editors-layer-over-background.png
