#!/usr/bin/env bash
# The Linux plug-in binaries loaded for real under an older glibc: a minimal
# Debian 11 root (glibc 2.31), made with debootstrap from the Debian mirror
# apt uses and kept in the build tree, where a loader of ours, linked against
# that root's C library, opens each binary, calls its entry points and renders
# one frame; the frames are then compared with the core here.
#   old_glibc_test.sh ROOT CXX CXX_INCLUDE_DIRS SOURCE FREI0R_H CHECKER OFX_BINARY FREI0R_BINARY
# CXX_INCLUDE_DIRS: the compiler's own C++ header folders, ';'-separated (the
# loader uses a few of them and nothing of the C++ library's code).
set -euo pipefail
root=$1 cxx=$2 cxx_includes=$3 source=$4 frei0r_h=$5 checker=$6 ofx=$7 frei0r=$8
suite=bullseye

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root: debootstrap and chroot"
  exit 1
fi

# The first Debian mirror (not its security archive) in apt's sources.
mirror() {
  local uri
  uri=$(sed -nE 's,^(URIs:|deb)[[:space:]]+(\[[^]]*\][[:space:]]+)?(https?://[^[:space:]]*/debian)/?([[:space:]].*)?$,\3,p' \
          /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
          2>/dev/null | head -n 1)
  echo "${uri:-http://deb.debian.org/debian}"
}

# Made once per build tree: a root is used only when debootstrap finished it.
make_root() {
  [ -e "$root/.complete" ] && return 0
  local partial="$root.partial" m
  if [ -d "$partial" ]; then
    # An interrupted debootstrap may leave its mounts behind.
    awk -v p="$partial/" 'index($2, p) == 1 { print $2 }' /proc/mounts | sort -r |
      while read -r m; do umount "$m"; done
    rm -rf --one-file-system "$partial"
  fi
  rm -rf --one-file-system "$root"
  echo "making a Debian 11 root from $(mirror) (once per build tree)"
  local start=$SECONDS
  debootstrap --variant=minbase --include=libc6-dev "$suite" "$partial" "$(mirror)" \
    >"$root.debootstrap.log" 2>&1 || { tail -n 20 "$root.debootstrap.log"; exit 1; }
  mv "$partial" "$root"
  touch "$root/.complete"
  echo "root made in $((SECONDS - start)) s"
}

make_root
echo "root: Debian $(cat "$root/etc/debian_version")"
work=/opt/fendri-test
rm -rf "${root:?}$work"
mkdir -p "$root$work/include" "$root$work/ofx" "$root$work/frei0r"
cp "$frei0r_h" "$root$work/include/"
cp "$ofx" "$root$work/"
cp "$frei0r" "$root$work/"

# Compiled with this machine's compiler but against the root's headers and C
# library, with nothing of this machine's C++ library or C library: the
# compiler's own folders come before the sysroot's, so the root's start files
# and libraries are named (its libc.so script names the dynamic linker by an
# absolute link that only resolves inside the root).
flags=(-std=c++20 -O1 -Wall -Wextra -Werror -fno-exceptions -fno-rtti -fno-threadsafe-statics
       --sysroot="$root" -I"$source" -I"$root$work/include")
IFS=';' read -r -a dirs <<<"$cxx_includes"
for d in "${dirs[@]}"; do
  case $d in */c++/*) flags+=(-isystem "$d") ;; esac
done
"$cxx" "${flags[@]}" -c "$source/tests/packaging/old_glibc_loader.cpp" -o "$root$work/loader.o"
lib="$root/lib/x86_64-linux-gnu"
"$cxx" --sysroot="$root" -B"$root/usr/lib/x86_64-linux-gnu/" -nodefaultlibs -Wl,-rpath-link,"$lib" \
  "$root$work/loader.o" "$lib/libdl.so.2" "$lib/libc.so.6" \
  "$root/usr/lib/x86_64-linux-gnu/libc_nonshared.a" -lgcc -o "$root$work/loader"

# In the root only its own libraries are there to load.
chroot "$root" "$work/loader" ofx "$work/$(basename "$ofx")" "$work/ofx"
"$checker" rgbafloat "$root$work/ofx/in.raw" "$root$work/ofx/out.raw"
chroot "$root" "$work/loader" frei0r "$work/$(basename "$frei0r")" "$work/frei0r"
"$checker" rgba8 "$root$work/frei0r/in.raw" "$root$work/frei0r/out.raw"
