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
  gstreamer1.0-plugins-good  # its y4menc, which pipes clips to the tool
  debootstrap  # the Debian 11 root the Linux plug-ins are loaded in (old glibc)
  # The Python module, its tests (pytest, Blender, OpenImageIO's binding) and
  # its packaging (pip, venv, build, wheel, setuptools), all for /usr/bin/python3.
  pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-openimageio blender
  python3-pip python3-venv python3-build python3-wheel python3-setuptools
  equivs xvfb xauth  # the editors' stand-in dependency below; their windows
  xdotool dbus-x11  # Shotcut driven in the tests; tests/editors/make_kdenlive_fixture.sh
  slurm-wlm munge bc  # fendri-farm's tests start a one-node Slurm cluster; scripts/bench-farm.sh
)
# The two video editors on MLT, installed after the stand-in below.
editors=(shotcut kdenlive)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

updated=no
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  if [ "$updated" = no ]; then
    as_root apt-get update -q
    updated=yes
  fi
  # Without recommends: Kdenlive recommends effect collections.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Debian's shotcut and kdenlive depend on frei0r-plugins, a collection of
# video effects that the project never installs: an empty package of that
# name, made with equivs, satisfies the dependency. Its epoch keeps apt from
# ever taking Debian's package for an upgrade (and it replaces that package,
# files and all, where it was installed).
standin_version='99:0-empty'
install_frei0r_standin() {
  if [ "$(dpkg-query -W -f='${Status} ${Version}' frei0r-plugins 2>/dev/null)" = \
       "install ok installed $standin_version" ]; then
    return 0
  fi
  local dir
  dir=$(mktemp -d)
  cat >"$dir/frei0r-plugins.control" <<CONTROL
Section: misc
Priority: optional
Standards-Version: 4.6.2
Package: frei0r-plugins
Version: $standin_version
Maintainer: Fendri developers <fendri@localhost>
Architecture: all
Description: empty stand-in for the frei0r effect collection
 Satisfies the dependency of Debian's video editors on frei0r-plugins
 without installing any effect.
CONTROL
  (cd "$dir" && equivs-build frei0r-plugins.control >/dev/null)
  as_root dpkg -i "$dir"/frei0r-plugins_*_all.deb
  rm -rf "$dir"
}

install_missing "${packages[@]}"
install_frei0r_standin
install_missing "${editors[@]}"

# The libraries of Natron's command-line renderer, the real OpenFX host of the
# tests, when the shared folder beside the source tree has it.
natron="$(dirname "$0")/../../shared/natron"
if [ -x "$natron/install-runtime.sh" ]; then
  bash "$natron/install-runtime.sh"
fi
