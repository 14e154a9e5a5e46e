#!/usr/bin/env bash
# Times the fendri tool against a plain transcode (oiiotool in -o out: same
# format, same compression, no effect) on this machine, in one run: a 4K
# float OpenEXR sequence and a 1080p 8-bit PNG sequence, at one job and at the
# core count. Two transcodes: of the input, and of fendri's own output (the
# same pixels to compress as fendri's writes, which is most of the work).
# Prints a Markdown table: wall times, ratios, and peak memory per frame in
# flight above the process's own size, against one decoded frame.
# Not a test: figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FENDRI_BUILD:-build/native}
tool="$build/tools/fendri/fendri"
sample="$build/tools/fendri/fendri-sample"
if [ ! -x "$tool" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j 6 --target fendri fendri-sample >/dev/null
fi
command -v oiiotool >/dev/null || { echo "needs oiiotool (Debian: openimageio-tools)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
exr_frames=${EXR_FRAMES:-8}
png_frames=${PNG_FRAMES:-24}

# Light on black with an alpha channel, copied to every frame.
"$sample" "$work/plate.png" 3840 2160
oiiotool "$work/plate.png" --ch R,G,B,A=1.0 -d float --compression zip -o "$work/exr.0001.exr"
"$sample" "$work/plate.png" 1920 1080
oiiotool "$work/plate.png" --ch R,G,B,A=1.0 -d uint8 -o "$work/png.0001.png"
for f in $(seq 2 "$exr_frames"); do cp "$work/exr.0001.exr" "$work/exr.$(printf %04d "$f").exr"; done
for f in $(seq 2 "$png_frames"); do cp "$work/png.0001.png" "$work/png.$(printf %04d "$f").png"; done

# "seconds peak-KiB" of a command.
measure() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ||
    { cat "$work/err.txt" >&2; exit 1; }
  cat "$work/time.txt"
}

# The process's own size with its libraries loaded, on an 8x8 frame.
"$sample" "$work/tiny.png" 8 8
read -r _ base < <(measure "$tool" "$work/tiny.png" "$work/out/tiny.png" --quiet)

# Start-up: one small image, as scripts call the tool once per file. Median
# wall time of 15 runs each.
"$sample" "$work/s32.png" 32 32
startup() {
  for _ in $(seq 15); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    cat "$work/time.txt"
  done | sort -n | sed -n 8p
}
t_start=$(startup "$tool" "$work/s32.png" "$work/out/s.png" --quiet)
t_start_ref=$(startup oiiotool "$work/s32.png" -o "$work/out/s.png")
echo "start-up on a 32x32 PNG, median of 15: fendri $t_start s, oiiotool $t_start_ref s"
echo "fendri's own size with its libraries: $((base / 1024)) MiB"
echo
echo "| sequence | jobs | transcode of input | transcode of result | fendri | ratio to each | fendri peak per job, above its own size | decoded frame |"
echo "|---|---|---|---|---|---|---|---|"
for kind in exr png; do
  if [ $kind = exr ]; then n=$exr_frames frame_bytes=$((3840 * 2160 * 16)); label="4K float EXR (zip), $n frames"
  else n=$png_frames frame_bytes=$((1920 * 1080 * 4)); label="1080p 8-bit PNG, $n frames"; fi
  frame_mib=$(awk -v b="$frame_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
  last=$(printf %04d "$n")
  for jobs in 1 "$cores"; do
    read -r t_ref _ < <(measure oiiotool --threads "$jobs" --frames "1-$n" "$work/$kind.#.$kind" \
      -o "$work/out/o.#.$kind")
    read -r t_tool m_tool < <(measure "$tool" "$work/$kind.####.$kind" "$work/out/" --jobs "$jobs" --quiet)
    [ -f "$work/out/$kind.$last.$kind" ] || { echo "fendri wrote no $kind.$last.$kind" >&2; exit 1; }
    rm -rf "$work/result" && mv "$work/out" "$work/result"
    read -r t_res _ < <(measure oiiotool --threads "$jobs" --frames "1-$n" "$work/result/$kind.#.$kind" \
      -o "$work/out/o.#.$kind")
    ratio=$(awk -v a="$t_tool" -v b="$t_ref" -v c="$t_res" 'BEGIN { printf "%.2f× / %.2f×", a / b, a / c }')
    per_job=$(awk -v m="$m_tool" -v b="$base" -v j="$jobs" -v n="$n" -v f="$frame_mib" \
      'BEGIN { k = j < n ? j : n; p = (m - b) / 1024 / k; printf "%.0f MiB (%.2f×)", p, p / f }')
    echo "| $label | $jobs | ${t_ref} s | ${t_res} s | ${t_tool} s | $ratio | $per_job | $frame_mib MiB |"
  done
done
