#!/usr/bin/env bash
# Times fendri on video beside ffmpeg doing the same decode and encode with no
# effect, at the same thread count: H.264 in -> ProRes 4444 out, and
# ProRes 4444 in -> FFV1 out, at 1080p and 4K. With BASELINE, another build
# of fendri (the one before a change) runs beside this one. The runs are
# interleaved (each repeat runs every tool once, in turn), so that the load
# of a shared machine falls on all alike. Not a test: it prints a table
# (median wall time and median peak memory, the maximum resident size, of
# REPEATS runs each) for the README.
#
#   bash scripts/bench-video.sh                  # THREADS=8 REPEATS=3
#   THREADS="8 default" bash scripts/bench-video.sh   # default: neither tool is told a thread count
#   BASELINE=/path/to/old/fendri bash scripts/bench-video.sh
set -euo pipefail
cd "$(dirname "$0")/.."
threads=${THREADS:-8}
repeats=${REPEATS:-3}
baseline=${BASELINE:-}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "BASELINE=$baseline is no program" >&2; exit 64; }

cmake --preset native >/dev/null
cmake --build --preset native -j 6 --target fendri >/dev/null
fendri=build/native/tools/fendri/fendri
work=build/bench-video
mkdir -p "$work"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Clips made here: a moving test pattern, 4 s at 1080p and 2 s at 4K, 24 fps.
make_clips() {
  local name=$1 size=$2 frames=$3
  [ -f "$work/$name.mp4" ] || ff -f lavfi -i "testsrc2=s=$size:r=24,format=yuv420p" -frames:v "$frames" \
    -c:v libx264 -preset fast -crf 18 "$work/$name.mp4"
  [ -f "$work/$name.mov" ] || ff -i "$work/$name.mp4" -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le \
    "$work/$name.mov"
}
make_clips hd 1920x1080 96
make_clips uhd 3840x2160 48

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

# One run: "seconds peak-KiB" appended to the file named first.
run() {
  local log=$1
  shift
  /usr/bin/time -f '%e %M' -o "$log.one" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat "$log.one" >>"$log"
}
# Median seconds and median peak (MiB) of a tool's runs.
seconds() { cut -d' ' -f1 "$1" | median; }
peak_mb() { cut -d' ' -f2 "$1" | median | awk '{ printf "%.0f", $1 / 1024 }'; }

# The tools on one clip: fendri, the baseline and ffmpeg, each REPEATS times,
# in turn.
bench_case() {
  local in=$1 out=$2 log=$3
  shift 3
  local jobs=() ff_threads=()
  [ "$t" = default ] || jobs=(--jobs "$t") ff_threads=(-threads "$t")
  rm -f "$log".*
  for _ in $(seq "$repeats"); do
    run "$log.fendri" "$fendri" "$in" "$work/out.$out" --force --quiet "${jobs[@]}"
    [ -z "$baseline" ] || run "$log.baseline" "$baseline" "$in" "$work/base.$out" --force --quiet "${jobs[@]}"
    run "$log.ffmpeg" ffmpeg -hide_banner -loglevel error -nostdin -y "${ff_threads[@]}" -i "$in" "$@" \
      "${ff_threads[@]}" "$work/ff.$out"
  done
}

row() {
  local label=$1 transcode=$2 log=$3
  local f b m
  f=$(seconds "$log.fendri") m=$(seconds "$log.ffmpeg")
  local fp mp bp
  fp=$(peak_mb "$log.fendri") mp=$(peak_mb "$log.ffmpeg")
  if [ -n "$baseline" ]; then
    b=$(seconds "$log.baseline") bp=$(peak_mb "$log.baseline")
    echo "| $label | $t | $transcode | $f | $b | $m | $(ratio "$f" "$m") | $(ratio "$b" "$m") |" \
      "$fp | $bp | $mp | $(ratio "$fp" "$mp") | $(ratio "$bp" "$mp") |"
  else
    echo "| $label | $t | $transcode | $f | $m | $(ratio "$f" "$m") | $fp | $mp | $(ratio "$fp" "$mp") |"
  fi
}

echo "threads: $threads, median of $repeats interleaved runs, $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo |
  cut -d: -f2 | sed 's/^ //'), 1-minute load average $(load) at the start"
echo
if [ -n "$baseline" ]; then
  echo "| clip | threads | transcode | fendri (s) | baseline (s) | ffmpeg, no effect (s) | ratio | baseline ratio |" \
    "fendri peak (MiB) | baseline peak (MiB) | ffmpeg peak (MiB) | peak ratio | baseline peak ratio |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
else
  echo "| clip | threads | transcode | fendri (s) | ffmpeg, no effect (s) | ratio | fendri peak (MiB) | ffmpeg peak (MiB) | peak ratio |"
  echo "|---|---|---|---|---|---|---|---|---|"
fi
for t in $threads; do
  for name in hd uhd; do
    label=$([ "$name" = hd ] && echo "1080p, 96 frames" || echo "4K, 48 frames")
    bench_case "$work/$name.mp4" mov "$work/log_${name}_prores" -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le
    row "$label" "H.264 -> ProRes 4444" "$work/log_${name}_prores"
    bench_case "$work/$name.mov" mkv "$work/log_${name}_ffv1" -c:v ffv1 -level 3 -slicecrc 1 -g 1 -pix_fmt gbrap16le
    row "$label" "ProRes 4444 -> FFV1" "$work/log_${name}_ffv1"
  done
done
echo
echo "1-minute load average $(load) at the end"
