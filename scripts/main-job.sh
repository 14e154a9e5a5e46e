#!/usr/bin/env bash
# Sets up the machine, builds the product (Fendri_64.aex and its zip), the
# OpenFX bundle, the frei0r filter (Linux and Windows) and the fendri tool,
# and renders the bundled sample plate through the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset windows
cmake --build --preset windows --target Fendri_64 Fendri_ofx fendri_frei0r
(cd build/windows && cpack -G ZIP >/dev/null)
product() { cmake -D BUILD_DIR=build/windows -D PRODUCT="$1" -P cmake/ProductPath.cmake; }

cmake --preset native
cmake --build --preset native --target fendri fendri-sample Fendri_ofx fendri_frei0r
# One OpenFX bundle with the Linux and the Windows binary, and its zip.
cmake -D NATIVE_DIR=build/native -D WINDOWS_DIR=build/windows -D OUT_DIR=build/ofx-bundle \
  -P cmake/AssembleOfxBundle.cmake >/dev/null
ofx() { cmake -D BUILD_DIR=build/ofx-bundle -D PRODUCT="$1" -P cmake/ProductPath.cmake; }
tools=build/native/tools/fendri
out=build/sample
mkdir -p "$out"
"$tools/fendri-sample" "$out/light_on_black.png"
"$tools/fendri-sample" "$out/light_on_black.exr"
"$tools/fendri" "$out/light_on_black.png" "$out/light_on_black_fendri.png" \
  --preview "$out/light_on_black_preview.png" --force
"$tools/fendri" "$out/light_on_black.exr" "$out/light_on_black_fendri.exr" --force
# A short clip of the sample (a slow push-in, H.264 as stock footage comes),
# rendered to ProRes 4444 with alpha.
ffmpeg -hide_banner -loglevel error -nostdin -y -loop 1 -i "$out/light_on_black.png" \
  -vf "zoompan=z='1+0.003*on':d=48:s=960x540:fps=24" -frames:v 48 \
  -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
  "$out/light_on_black.mp4"
"$tools/fendri" "$out/light_on_black.mp4" "$out/light_on_black_alpha.mov" --force

echo
echo "Plug-in:  $(product module)"
echo "Package:  $(product package)"
echo "OpenFX:   $(ofx ofx-bundle)"
echo "          $(ofx ofx-package) (copy the bundle into the OpenFX plug-in folder)"
echo "Sample:   $(pwd)/$out/ (input, result and preview, PNG and OpenEXR)"
echo "frei0r:   $(pwd)/build/native/frei0r-1/fendri.so (for FFmpeg, MLT and GStreamer)"
echo "          $(pwd)/build/windows/frei0r-1/fendri.dll and build/windows/Fendri-*-frei0r-win64.zip"
echo "Tool:     $(pwd)/$tools/fendri (cmake --install build/native --prefix DIR installs it)"
echo "Clip:     $(pwd)/$out/light_on_black_alpha.mov (ProRes 4444 with alpha, from light_on_black.mp4)"
