#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  cmake g++ python3 git  # git: the last commit's time goes into the archives
  googletest libgtest-dev libbenchmark-dev
  mingw-w64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 python3-pefile
  clang libclang-rt-14-dev
  pkg-config libopenimageio-dev libwebp-dev
  libopencolorio-dev opencolorio-tools  # the working space; ocioconvert checks it in the tests
  zlib1g-dev  # the CRC of the cICP chunk in PNG
  openimageio-tools time  # scripts/bench-tool.sh
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  frei0r-plugins-dev melt
  gstreamer1.0-tools gstreamer1.0-plugins-bad  # GStreamer, a third frei0r host
  debootstrap  # the Debian 11 root the Linux plug-ins are loaded in (old glibc)
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The libraries of Natron's command-line renderer, the real OpenFX host of the
# tests, when the shared folder beside the source tree has it.
natron="$(dirname "$0")/../../shared/natron"
if [ -x "$natron/install-runtime.sh" ]; then
  bash "$natron/install-runtime.sh"
fi
