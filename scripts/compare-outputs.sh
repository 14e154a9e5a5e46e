#!/usr/bin/env bash
# Runs two builds of the fendri tool on one corpus and compares what they
# make: every image byte for byte, every clip by its decoded frames with their
# times (ffmpeg -f framemd5) and its audio packets, and each run's exit status
# and messages (timings left out). The corpus is made here with the project's
# own fendri-sample, oiiotool and ffmpeg: each image format the tool reads and
# writes, at each depth, with the options that change what is written;
# sequences into clips; clips into clips and into frames.
#
#   BASELINE=/path/to/fendri scripts/compare-outputs.sh   # a built program (its image module beside it)
#   BASELINE_REV=7972765 scripts/compare-outputs.sh       # built here from that commit (the default: main)
#
# CURRENT names the program to hold against it (default: this tree's
# build/native, built if missing). Prints one line per difference and the
# counts; exits 1 when anything differs. Not a test: it compares two builds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FENDRI_BUILD:-build/native}
current=${CURRENT:-$build/tools/fendri/fendri}
if [ ! -x "$current" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j 6 --target fendri fendri_images fendri-sample >/dev/null
fi
current=$(realpath "$current")
sample="$(dirname "$current")/fendri-sample"
for t in oiiotool ffmpeg ffprobe; do
  command -v "$t" >/dev/null || { echo "needs $t (Debian: openimageio-tools, ffmpeg)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
baseline=${BASELINE:-}
if [ -z "$baseline" ]; then
  rev=${BASELINE_REV:-main}
  echo "building the baseline from $rev"
  mkdir -p "$work/src"
  git archive "$rev" | tar -x -C "$work/src"
  cmake -S "$work/src" -B "$work/src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENDRI_BUILD_TOOLS=ON \
    -DFENDRI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$work/src/build" -j 6 --target fendri fendri_images >/dev/null
  baseline="$work/src/build/tools/fendri/fendri"
fi
[ -x "$baseline" ] || { echo "BASELINE=$baseline is no program" >&2; exit 1; }
baseline=$(realpath "$baseline")

in="$work/in"
mkdir -p "$in"
# The plate: light on black at an odd size, with alpha, at each depth.
"$sample" "$in/plate.png" 61 37
oiiotool "$in/plate.png" --ch R,G,B,A=1.0 -d uint8 -o "$in/rgba8.png"
oiiotool "$in/rgba8.png" -d uint16 -o "$in/rgba16.png"
oiiotool "$in/rgba8.png" -o "$in/rgb8.jpg"
oiiotool "$in/rgba8.png" -d uint8 -o "$in/rgba8.tif"
oiiotool "$in/rgba8.png" -d uint16 --compression lzw -o "$in/rgba16.tif"
oiiotool "$in/rgba8.png" -d float -o "$in/rgba32.tif"
oiiotool "$in/rgba8.png" -d half --compression zip -o "$in/half.exr"
oiiotool "$in/rgba8.png" -d float --compression piz -o "$in/float.exr"
oiiotool "$in/rgba8.png" --attrib PixelAspectRatio 2.0 --attrib FramesPerSecond 25 -d half -o "$in/stated.exr"
oiiotool "$in/rgba8.png" -d uint16 -o "$in/rgba16.dpx"
oiiotool "$in/rgba8.png" -d uint10 -o "$in/rgba10.dpx"
oiiotool "$in/rgba8.png" -o "$in/rgba8.tga"
oiiotool "$in/rgba8.png" -o "$in/rgba8.bmp"
oiiotool "$in/rgba8.png" -o "$in/rgba8.webp"
oiiotool "$in/rgba8.png" -d uint16 -o "$in/rgba16.sgi"
oiiotool "$in/rgba8.png" -o "$in/rgba8.iff"
oiiotool "$in/rgba8.png" -o "$in/rgba8.gif"
oiiotool "$in/rgba8.png" --ch R,G,B -o "$in/rgb8.png"
oiiotool "$in/rgba8.png" --ch R,G,B,A,Z=0.5 -d half -o "$in/extra.exr"
oiiotool "$in/rgba8.png" --dup -d uint16 --siappend -o "$in/pages.tif"
oiiotool "$in/rgba8.png" -d half -otex "$in/mip.exr"
oiiotool "$in/rgba8.png" --chnames diffuse.R,diffuse.G,diffuse.B,diffuse.A -d half -o "$in/layer.exr"
mkdir -p "$in/seq"
# Frames that differ but hold no value the tool warns of: a warning from a
# worker may or may not come before a run's fatal error, by how far it got.
for f in 1 2 3 5; do
  turn=$([ $((f % 2)) = 1 ] && echo --flip || echo --flop)
  oiiotool "$in/rgba8.png" "$turn" --cut 0,0,60,36 -d half --attrib FramesPerSecond 24 \
    -o "$in/seq/shot.$(printf %04d "$f").exr"
done
# Clips: RGBA and YUV, with audio, in the containers the tool reads.
lavfi="testsrc2=s=64x36:d=1:r=24,format=rgba"
ffmpeg -hide_banner -loglevel error -f lavfi -i "$lavfi" -f lavfi -i "sine=f=440:d=1" -c:v qtrle -c:a pcm_s16le \
  -timecode 01:00:00:00 "$in/clip.mov"
ffmpeg -hide_banner -loglevel error -f lavfi -i "$lavfi" -f lavfi -i "sine=f=440:d=1" -c:v ffv1 -c:a flac \
  "$in/clip.mkv"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=s=64x36:d=1:r=30000/1001" -f lavfi -i "sine=d=1" \
  -pix_fmt yuv420p -c:v libx264 -c:a aac "$in/clip.mp4"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=s=64x36:d=1:r=25,format=yuv444p10le" -c:v ffv1 \
  "$in/deep.mkv"

same=0 differ=0 by_pixels=0
say_differs() {
  echo "DIFFERS: $*"
  differ=$((differ + 1))
}
# What a run printed, without its timings, in any order: workers say what
# they find as they go, and what an output cannot carry is said once, of the
# frame that is written first.
messages() {
  sed -E -e "s#$1#OUT#g" -e 's/[0-9]+\.[0-9]+ s, [0-9]+\.[0-9]+ frames\/s/TIME/' \
    -e 's#warning: ([^/][^:]*)\.[0-9]{4}\.#warning: \1.NNNN.#' "$2" | sort
}
# Some writers of the image library fill header bytes from uninitialised
# memory or the clock (SGI's name field, the DateTime it stamps), so that one
# build makes other bytes from one run to the next: such files agree when
# every pixel of every part and every attribute but the time does.
header() { oiiotool --info -v -a "$1" | sed -e "s#$1#FILE#" -e '/DateTime: /d'; }
same_image() {
  idiff -a -fail 0 -failpercent 0 -warn 0 "$1" "$2" >/dev/null 2>&1 && diff <(header "$1") <(header "$2") >/dev/null
}
# "NAME INPUT OUTPUT [OPTIONS...]": both programs make OUTPUT (a file, a
# folder or a pattern) in a folder of their own; then every file they made
# is compared.
run() {
  local name=$1 input=$2 output=$3
  shift 3
  local s b c
  for side in base cur; do
    rm -rf "$work/$side" && mkdir -p "$work/$side"
  done
  b=0 c=0
  (cd "$work/base" && "$baseline" "$input" "$output" "$@" 2>"$work/base.err") || b=$?
  (cd "$work/cur" && "$current" "$input" "$output" "$@" 2>"$work/cur.err") || c=$?
  s=ok
  [ "$b" = "$c" ] || { say_differs "$name: exit status $b against $c"; s=bad; }
  if ! diff <(messages "$work/base" "$work/base.err") <(messages "$work/cur" "$work/cur.err") >/dev/null; then
    say_differs "$name: messages"
    diff <(messages "$work/base" "$work/base.err") <(messages "$work/cur" "$work/cur.err") | head -6 || true
    s=bad
  fi
  if ! diff <(cd "$work/base" && find . -type f | sort) <(cd "$work/cur" && find . -type f | sort) >/dev/null; then
    say_differs "$name: the files made"
    s=bad
  fi
  while IFS= read -r f; do
    case "$f" in
      *.mov | *.mkv | *.webm)
        for stream in v a; do
          if ! cmp -s <(ffmpeg -hide_banner -loglevel error -i "$work/base/$f" -map "0:$stream?" -c copy -f framemd5 - |
                        grep -v '^#') \
                      <(ffmpeg -hide_banner -loglevel error -i "$work/cur/$f" -map "0:$stream?" -c copy -f framemd5 - |
                        grep -v '^#'); then
            [ "$stream" = a ] && { say_differs "$name: $f: audio packets"; s=bad; continue; }
            # Encoders may lay out packets differently; the decoded frames
            # and their times are what must agree.
            cmp -s <(ffmpeg -hide_banner -loglevel error -i "$work/base/$f" -map 0:v -f framemd5 - | grep -v '^#') \
                   <(ffmpeg -hide_banner -loglevel error -i "$work/cur/$f" -map 0:v -f framemd5 - | grep -v '^#') ||
              { say_differs "$name: $f: decoded frames"; s=bad; }
          fi
        done
        ;;
      *)
        if ! cmp -s "$work/base/$f" "$work/cur/$f"; then
          if same_image "$work/base/$f" "$work/cur/$f"; then
            by_pixels=$((by_pixels + 1))
          else
            say_differs "$name: $f"
            s=bad
          fi
        fi
        ;;
    esac
  done < <(cd "$work/base" && find . -type f | sort)
  [ "$s" = ok ] && same=$((same + 1))
  return 0
}

images=(rgba8.png rgba16.png rgb8.jpg rgba8.tif rgba16.tif rgba32.tif half.exr float.exr stated.exr rgba16.dpx
        rgba10.dpx rgba8.tga rgba8.bmp rgba8.webp rgba16.sgi rgba8.iff rgba8.gif rgb8.png extra.exr pages.tif mip.exr
        layer.exr)
outputs=(png tif exr dpx tga webp sgi iff)
for i in "${images[@]}"; do
  for o in "${outputs[@]}"; do
    run "$i -> $o" "$in/$i" "out.$o"
  done
  for d in 8 16 32; do
    run "$i -> exr --depth $d" "$in/$i" out.exr --depth "$d"
    run "$i -> tif --depth $d" "$in/$i" out.tif --depth "$d"
  done
  run "$i -> jpg --colour-only" "$in/$i" out.jpg --colour-only
  run "$i -> png --output-channels a" "$in/$i" out.png --output-channels a
  run "$i -> exr --output-channels rgb" "$in/$i" out.exr --output-channels rgb
  run "$i -> jpg --matte" "$in/$i" out.jpg --matte matte.png
  run "$i -> png --preview" "$in/$i" out.png --preview preview.png
  for a in straight associated ignore; do
    run "$i -> png --input-alpha $a" "$in/$i" out.png --input-alpha "$a"
  done
done
run "layer.exr --channels diffuse" "$in/layer.exr" out.exr --channels diffuse
run "rgba8.png --channels B,G,R,A" "$in/rgba8.png" out.png --channels B,G,R,A
run "half.exr --compression zip" "$in/half.exr" out.exr --compression zip
run "rgba16.tif --compression none" "$in/rgba16.tif" out.tif --compression none
run "jpg -> png (no alpha)" "$in/rgb8.jpg" out.png
run "png -> jpg (refused)" "$in/rgba8.png" out.jpg
run "sequence -> exr pattern" "$in/seq/shot.####.exr" out.####.exr
run "sequence -> png folder" "$in/seq/shot.####.exr" outdir/ --frames 1-3
run "sequence -> png --matte" "$in/seq/shot.####.exr" out.####.png --matte m.####.png
run "sequence -> mov" "$in/seq/shot.####.exr" out.mov --keep-going
run "sequence -> mkv" "$in/seq/shot.####.exr" out.mkv --frames 1-3 --frame-rate 25
run "sequence -> mov (a gap)" "$in/seq/shot.####.exr" out.mov
for c in clip.mov clip.mkv clip.mp4 deep.mkv; do
  run "$c -> mov" "$in/$c" out.mov
  run "$c -> mov qtrle" "$in/$c" out.mov --codec qtrle
  run "$c -> mov png" "$in/$c" out.mov --codec png
  run "$c -> mkv" "$in/$c" out.mkv
  run "$c -> mkv --depth 16" "$in/$c" out.mkv --depth 16
  run "$c -> webm" "$in/$c" out.webm
  run "$c -> mkv --frames 3-10" "$in/$c" out.mkv --frames 3-10
  run "$c -> mkv --frames 1,5" "$in/$c" out.mkv --frames 1,5
  run "$c -> mkv --no-audio" "$in/$c" out.mkv --no-audio
  run "$c -> png frames" "$in/$c" f.####.png
  run "$c -> exr frames" "$in/$c" f.####.exr --frames 0-5
  run "$c -> dpx frames" "$in/$c" f.####.dpx --depth 16 --frames 2-4
  run "$c -> jpg frames (refused)" "$in/$c" f.####.jpg
done
run "clip.mov --frames 01:00:00:05-01:00:00:09" "$in/clip.mov" out.mov --frames 01:00:00:05-01:00:00:09
run "clip.mp4 -> mp4 (refused)" "$in/clip.mp4" out.mp4
echo "$same runs made the same outputs ($by_pixels files by their pixels and attributes, not their bytes), $differ differences"
[ "$differ" = 0 ]
