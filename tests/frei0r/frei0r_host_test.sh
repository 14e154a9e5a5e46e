#!/usr/bin/env bash
# One frame through fendri.so in a real frei0r host: a generated RGBA image
# goes in, a PNG with alpha comes out, and every pixel must equal the core's.
#   frei0r_host_test.sh ffmpeg FFMPEG CHECKER PLUGIN_DIR FILTER SCRATCH WIDTH HEIGHT
#   frei0r_host_test.sh melt   MELT   CHECKER PLUGIN_DIR FILTER SCRATCH WIDTH HEIGHT PROFILE
#   frei0r_host_test.sh gstreamer GST_LAUNCH CHECKER PLUGIN_DIR FILTER SCRATCH WIDTH HEIGHT
# FILTER is the name hosts know the filter by: its file name without ".so".
set -euo pipefail
host=$1 program=$2 checker=$3 plugin_dir=$4 filter=$5 scratch=$6 width=$7 height=$8 profile=${9:-}

mkdir -p "$scratch"
in="$scratch/in.png" out="$scratch/out.png"
rm -f "$in" "$out"
"$checker" make "$in" "$width" "$height"

# Only our folder: a frei0r collection installed on the machine must not
# stand in for the filter.
export FREI0R_PATH="$plugin_dir"
export HOME="$scratch"
case "$host" in
  ffmpeg)
    "$program" -nostdin -hide_banner -loglevel error -y -i "$in" \
      -vf "format=rgba,frei0r=filter_name=$filter" -pix_fmt rgba -frames:v 1 -update 1 "$out"
    ;;
  melt)
    # melt scales every frame to the profile's size: the image must match it.
    "$program" -quiet -profile "$profile" "avformat:$in" out=0 -attach "frei0r.$filter" \
      -consumer "avformat:$out" vcodec=png pix_fmt=rgba frames=1 update=1 </dev/null
    ;;
  gstreamer)
    # gst-plugins-bad wraps each frei0r filter as an element; its registry
    # goes to the scratch folder, so it is made from FREI0R_PATH alone.
    GST_REGISTRY="$scratch/registry.bin" "$program" -q filesrc "location=$in" ! pngdec \
      ! video/x-raw,format=RGBA ! "frei0r-filter-$filter" ! pngenc ! filesink "location=$out" \
      </dev/null
    ;;
  *)
    echo "unknown host $host" >&2
    exit 64
    ;;
esac
[ -s "$out" ] || { echo "$host wrote no $out" >&2; exit 1; }
"$checker" check "$in" "$out"
