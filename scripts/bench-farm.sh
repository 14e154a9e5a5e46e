#!/usr/bin/env bash
# A 4K clip into ProRes 4444 in one fendri run, then split into 8 chunks run
# 4 at a time through the test Slurm cluster, each with a quarter of the
# CPUs: wall times, each task's time and peak memory, the join's time.
#   FRAMES=240 BUILD=build/native bash scripts/bench-farm.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/native}
frames=${FRAMES:-240}
fendri=$PWD/$build/tools/fendri/fendri
farm=$PWD/tools/farm/fendri_farm.py
dir=$PWD/$build/bench-farm
mkdir -p "$dir"
src=$dir/plate-$frames.mov
if [ ! -s "$src" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24,format=yuv422p10le" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -frames:v "$frames" -shortest \
    -c:v prores_ks -profile:v 2 -c:a aac -timecode 01:00:00:00 "$src"
fi
conf=$(bash tests/farm/slurm_cluster.sh start "$dir/slurm")
export SLURM_CONF=$conf
trap 'bash tests/farm/slurm_cluster.sh stop "$dir/slurm"' EXIT
cpus=$(( $(nproc) / 4 ))
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/time -f "one run: %e s wall, peak %M KiB" "$fendri" "$src" "$dir/one.mov" -q --force

chunk=$(( (frames + 7) / 8 ))
start=$(date +%s.%N)
ids=$(python3 "$farm" plan "$src" "$dir/split.mov" --chunk "$chunk" --cpus "$cpus" --mem-per-cpu 1536 \
  --force --fendri "$fendri" --slurm --max-running 4)
while [ -n "$(squeue -h -j "${ids// /,}")" ]; do sleep 0.2; done
end=$(date +%s.%N)
echo "split through Slurm: $(echo "$end - $start" | bc) s wall ($chunk frames a chunk, $cpus CPUs a task)"
python3 - "$dir/.split.mov.farm" <<'EOF'
import glob, json, sys
for path in sorted(glob.glob(sys.argv[1] + "/task-*.json")):
    r = json.load(open(path))
    print("task %d frames %s: %.2f s, peak %d MiB" % (r["task"], r["frames"], r["seconds"], r["max_rss_kib"] // 1024))
EOF
/usr/bin/time -f "join again: %e s wall" python3 "$farm" join "$dir/.split.mov.farm/plan.json"
/usr/bin/time -f "the chunks hashed alone, one after another: %e s" sha256sum "$dir"/.split.mov.farm/*.mov >/dev/null
du -sh "$dir/one.mov"
for f in one split; do
  ffmpeg -nostdin -v error -i "$dir/$f.mov" -map 0 -c copy -f framemd5 - | md5sum
done

# What a chunk late in a long-GOP clip costs: the same 30 frames first and
# last of an H.264 copy (a key frame every 48 frames), at a task's CPUs.
h264=$dir/plate-$frames.mp4
if [ ! -s "$h264" ]; then
  ffmpeg -nostdin -v error -y -i "$src" -map 0:v -map 0:a -c:v libx264 -preset veryfast -g 48 -pix_fmt yuv420p -c:a copy "$h264"
fi
# In MPEG-TS, which does not time every packet, every frame before is decoded.
[ -s "$dir/plate-$frames.ts" ] || ffmpeg -nostdin -v error -y -i "$h264" -map 0:v -c copy "$dir/plate-$frames.ts"
for clip in "$h264" "$dir/plate-$frames.ts"; do
  for range in "0-$((chunk - 1))" "$((frames - chunk))-$((frames - 1))"; do
    /usr/bin/time -f "H.264 $(basename "$clip") chunk $range alone: %e s wall" "$fendri" "$clip" "$dir/h264.mov" \
      -q --force --no-audio --jobs "$cpus" --frames "$range" 2>&1 | grep -v note
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
