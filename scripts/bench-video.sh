#!/usr/bin/env bash
# Times fendri on video beside ffmpeg doing the same decode and encode with no
# effect, at the same thread count: H.264 in -> ProRes 4444 out, and
# ProRes 4444 in -> FFV1 out, at 1080p and 4K. Not a test: it prints a table
# (median wall time of REPEATS runs each) for the README.
#
#   bash scripts/bench-video.sh            # THREADS=8 REPEATS=3
#   THREADS=15 bash scripts/bench-video.sh
set -euo pipefail
cd "$(dirname "$0")/.."
threads=${THREADS:-8}
repeats=${REPEATS:-3}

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
seconds() {
  local runs=()
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    runs+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')")
  done
  printf '%s\n' "${runs[@]}" | median
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "threads: $threads, median of $repeats runs, $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
echo "| clip | transcode | fendri (s) | ffmpeg, no effect (s) | ratio |"
echo "|---|---|---|---|---|"
for name in hd uhd; do
  label=$([ "$name" = hd ] && echo "1080p, 96 frames" || echo "4K, 48 frames")
  a=$(seconds "$fendri" "$work/$name.mp4" "$work/out_$name.mov" --force --quiet --jobs "$threads")
  b=$(seconds ff -threads "$threads" -i "$work/$name.mp4" -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le \
      -threads "$threads" "$work/ff_$name.mov")
  echo "| $label | H.264 -> ProRes 4444 | $a | $b | $(ratio "$a" "$b") |"
  a=$(seconds "$fendri" "$work/$name.mov" "$work/out_$name.mkv" --force --quiet --jobs "$threads")
  b=$(seconds ff -threads "$threads" -i "$work/$name.mov" -c:v ffv1 -level 3 -slicecrc 1 -g 1 -pix_fmt gbrap16le \
      -threads "$threads" "$work/ff_$name.mkv")
  echo "| $label | ProRes 4444 -> FFV1 | $a | $b | $(ratio "$a" "$b") |"
done
