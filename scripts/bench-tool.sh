#!/usr/bin/env bash
# Times the fendri tool against a plain transcode (oiiotool in -o out: same
# format, same compression, no effect) on this machine, in one run: a 4K
# half-float and a 4K float OpenEXR sequence and a 1080p 8-bit PNG sequence,
# at one job and at the core count, and the start-up on one small image. Two
# transcodes: of the input, and of fendri's own output (the same pixels to
# compress as fendri's writes, which is most of the work). With
# BASELINE=/path/to/another/fendri (its image module beside it), that build
# runs too, each of its runs just before fendri's, so that both see the same
# load. Prints a Markdown table: wall times, ratios, and peak memory per frame
# in flight above the process's own size, against one decoded frame.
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
baseline=${BASELINE:-}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "BASELINE=$baseline is no program" >&2; exit 1; }
command -v oiiotool >/dev/null || { echo "needs oiiotool (Debian: openimageio-tools)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
half_frames=${HALF_FRAMES:-20}
exr_frames=${EXR_FRAMES:-8}
png_frames=${PNG_FRAMES:-24}
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Light on black with an alpha channel, copied to every frame.
"$sample" "$work/plate.png" 3840 2160
oiiotool "$work/plate.png" --ch R,G,B,A=1.0 -d half --compression zip -o "$work/half.0001.exr"
oiiotool "$work/plate.png" --ch R,G,B,A=1.0 -d float --compression zip -o "$work/float.0001.exr"
"$sample" "$work/plate.png" 1920 1080
oiiotool "$work/plate.png" --ch R,G,B,A=1.0 -d uint8 -o "$work/png.0001.png"
for f in $(seq 2 "$half_frames"); do cp "$work/half.0001.exr" "$work/half.$(printf %04d "$f").exr"; done
for f in $(seq 2 "$exr_frames"); do cp "$work/float.0001.exr" "$work/float.$(printf %04d "$f").exr"; done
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

# Start-up: one small image, as scripts call the tool once per file. 15 runs
# of each, taken in turn; the median wall time and the range.
"$sample" "$work/s32.png" 32 32
startup_runs() {
  local i
  for i in $(seq 15); do
    measure "$tool" "$work/s32.png" "$work/out/s.png" --quiet | sed 's/^/fendri /'
    measure oiiotool "$work/s32.png" -o "$work/out/s.png" | sed 's/^/oiiotool /'
    [ -z "$baseline" ] || measure "$baseline" "$work/s32.png" "$work/out/s.png" --quiet | sed 's/^/baseline /'
  done
}
startup_runs >"$work/startup.txt"
startup() {
  awk -v who="$1" '$1 == who { print $2 }' "$work/startup.txt" | sort -n |
    awk '{ t[NR] = $1 } END { printf "%s s (%s–%s)", t[int((NR + 1) / 2)], t[1], t[NR] }'
}
line="start-up on a 32x32 PNG, median of 15 (range): fendri $(startup fendri), oiiotool $(startup oiiotool)"
[ -z "$baseline" ] || line="$line, baseline $(startup baseline)"
echo "$line"
echo "fendri's own size with its libraries: $((base / 1024)) MiB"
echo
extra_head="" extra_rule=""
[ -z "$baseline" ] || extra_head=" baseline | fendri to baseline |" extra_rule="---|---|"
echo "| sequence | jobs | transcode of input | transcode of result | fendri | ratio to each |$extra_head fendri peak per job, above its own size | decoded frame |"
echo "|---|---|---|---|---|---|${extra_rule}---|---|"
for kind in half float png; do
  case $kind in
    half) n=$half_frames ext=exr frame_bytes=$((3840 * 2160 * 16)) label="4K half EXR (zip), $n frames" ;;
    float) n=$exr_frames ext=exr frame_bytes=$((3840 * 2160 * 16)) label="4K float EXR (zip), $n frames" ;;
    png) n=$png_frames ext=png frame_bytes=$((1920 * 1080 * 4)) label="1080p 8-bit PNG, $n frames" ;;
  esac
  frame_mib=$(awk -v b="$frame_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
  last=$(printf %04d "$n")
  for jobs in 1 "$cores"; do
    read -r t_ref _ < <(measure oiiotool --threads "$jobs" --frames "1-$n" "$work/$kind.#.$ext" \
      -o "$work/out/o.#.$ext")
    extra=""
    if [ -n "$baseline" ]; then
      read -r t_base _ < <(measure "$baseline" "$work/$kind.####.$ext" "$work/out/" --jobs "$jobs" --quiet)
    fi
    read -r t_tool m_tool < <(measure "$tool" "$work/$kind.####.$ext" "$work/out/" --jobs "$jobs" --quiet)
    [ -f "$work/out/$kind.$last.$ext" ] || { echo "fendri wrote no $kind.$last.$ext" >&2; exit 1; }
    rm -rf "$work/result" && mv "$work/out" "$work/result"
    read -r t_res _ < <(measure oiiotool --threads "$jobs" --frames "1-$n" "$work/result/$kind.#.$ext" \
      -o "$work/out/o.#.$ext")
    ratio=$(awk -v a="$t_tool" -v b="$t_ref" -v c="$t_res" 'BEGIN { printf "%.2f× / %.2f×", a / b, a / c }')
    [ -z "$baseline" ] || extra=" ${t_base} s | $(awk -v a="$t_tool" -v b="$t_base" 'BEGIN { printf "%.2f×", a / b }') |"
    per_job=$(awk -v m="$m_tool" -v b="$base" -v j="$jobs" -v n="$n" -v f="$frame_mib" \
      'BEGIN { k = j < n ? j : n; p = (m - b) / 1024 / k; printf "%.0f MiB (%.2f×)", p, p / f }')
    per_frame=$(awk -v t="$t_tool" -v n="$n" 'BEGIN { printf "%.2f", t / n }')
    echo "| $label | $jobs | ${t_ref} s | ${t_res} s | ${t_tool} s ($per_frame s a frame) | $ratio |$extra $per_job |" \
      "$frame_mib MiB |"
  done
done
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
