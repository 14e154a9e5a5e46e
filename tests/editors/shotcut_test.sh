#!/usr/bin/env bash
# Debian's Shotcut under Xvfb, as a new user would start it, with the
# installed meta.qml among its filters and FREI0R_PATH naming the filter:
#   shotcut_test.sh CASE SHOTCUT PLUGIN_DIR FILTER_DIR NAME SCRATCH [IMAGE_CHECK TOOL MELT FFMPEG]
# CASE
#   listed               passes when Shotcut's log lists NAME;
#   without_filter       FREI0R_PATH holds no filter: passes when it does not;
#   without_description  no meta.qml: passes when it does not;
#   applies              opens a generated image, adds NAME from the Filters
#                        panel, saves the project (mouse and keys through
#                        xdotool), and passes when melt renders that project
#                        into the tool's bytes for the image.
# FILTER_DIR is the installed folder that holds meta.qml. Shotcut reads
# filters only from <its binary>/../share, so it runs from a private tree: a
# copy of the binary and links to the installed QML.
set -euo pipefail

# Inside X (xvfb-run starts this script again): Shotcut, then the user's
# steps, then Shotcut closed. Waits are on the log wherever it says enough.
if [ "$1" = --in-x ]; then
  shift
  case=$1 tree=$2 log=$3 project=$4
  shift 4
  wait_for() {  # TEXT SECONDS
    for _ in $(seq 1 $(($2 * 10))); do
      grep -qF -- "$1" "$log" 2>/dev/null && return 0
      kill -0 "$shotcut" 2>/dev/null || return 1
      sleep 0.1
    done
    return 1
  }
  "$tree/bin/shotcut" "$@" &
  shotcut=$!
  status=0
  wait_for 'MainWindow::MainWindow> end' 60 || status=$?
  if [ "$status" -eq 0 ] && [ "$case" = applies ]; then
    wait_for "MainWindow::open> \"$1\"" 30 || status=$?
    sleep 2
    # The default layout of a 1600x1000 screen: the Filters tab under the
    # playlist, its + button, the first entry the search finds.
    xdotool mousemove 102 396 click 1
    sleep 1.5
    xdotool mousemove 21 367 click 1
    sleep 1.5
    xdotool type --delay 30 "$NAME"
    sleep 1.5
    xdotool mousemove 77 206 click 1
    sleep 2
    xdotool key ctrl+s
    sleep 2
    xdotool type --delay 20 "$project"
    xdotool key Return
    wait_for "Saved $project" 30 || status=$?
  fi
  # After a save Shotcut can take its time over TERM: then KILL.
  kill "$shotcut" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$shotcut" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$shotcut" 2>/dev/null || true
  wait "$shotcut" 2>/dev/null || true
  exit "$status"
fi

case=$1 shotcut=$2 plugin_dir=$3 filter_dir=$4 name=$5 scratch=$6

share="$(dirname "$(readlink -f "$shotcut")")/../share/shotcut"
tree="$scratch/tree"
rm -rf "$scratch"
mkdir -p "$tree/bin" "$tree/share/shotcut/qml/filters" "$scratch/home" "$scratch/tmp" \
  "$scratch/no-filters"
chmod 700 "$scratch/tmp"
cp "$shotcut" "$tree/bin/shotcut"
for e in "$share"/*; do
  [ "$(basename "$e")" = qml ] || ln -s "$e" "$tree/share/shotcut/"
done
for e in "$share/qml"/*; do
  [ "$(basename "$e")" = filters ] || ln -s "$e" "$tree/share/shotcut/qml/"
done
for e in "$share/qml/filters"/*; do ln -s "$e" "$tree/share/shotcut/qml/filters/"; done

frei0r_path="$plugin_dir"
clip=()
case "$case" in
  listed) cp -r "$filter_dir" "$tree/share/shotcut/qml/filters/" ;;
  without_filter)
    cp -r "$filter_dir" "$tree/share/shotcut/qml/filters/"
    frei0r_path="$scratch/no-filters"
    ;;
  without_description) ;;
  applies)
    image_check=$7 tool=$8 melt=$9 ffmpeg=${10}
    cp -r "$filter_dir" "$tree/share/shotcut/qml/filters/"
    # The size of Shotcut's default profile, so that nothing is scaled.
    "$image_check" make "$scratch/clip.png" 1920 1080
    clip=("$scratch/clip.png")
    ;;
  *)
    echo "unknown case $case" >&2
    exit 64
    ;;
esac

log="$scratch/home/.local/share/Meltytech/Shotcut/shotcut-log.txt"
project="$scratch/applied.mlt"
status=0
HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp" \
  FREI0R_PATH="$frei0r_path" SDL_AUDIODRIVER=dummy NAME="$name" \
  timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash "$0" --in-x "$case" "$tree" "$log" "$project" "${clip[@]}" \
  >"$scratch/stdout.txt" 2>&1 </dev/null || status=$?
if [ "$status" -ne 0 ]; then
  echo "Shotcut did not get through the $case steps (status $status); its output:" >&2
  tail -n 20 "$scratch/stdout.txt" "$log" >&2 || true
  exit 1
fi

if grep -q "added filter \"$name\"" "$log"; then listed=yes; else listed=no; fi
want=yes
case "$case" in without_*) want=no ;; esac
if [ "$listed" != "$want" ]; then
  echo "$case: Shotcut's log lists \"$name\": $listed, want $want ($log)" >&2
  exit 1
fi
echo "$case: $(grep -c 'added filter' "$log") filters listed, \"$name\" among them: $listed"
[ "$case" = applies ] || exit 0

service=$(tr '[:upper:]' '[:lower:]' <<<"frei0r.$name")
grep -q "<property name=\"mlt_service\">$service</property>" "$project" || {
  echo "the project Shotcut saved applies no $service:" >&2
  cat "$project" >&2
  exit 1
}
# melt renders the saved project (under X, for Qt's image producer); melt
# exits 0 without the filter too, so the frame is compared byte for byte.
HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp" \
  FREI0R_PATH="$frei0r_path" timeout 120 xvfb-run -a "$melt" -quiet "$project" out=0 \
  -consumer "avformat:$scratch/melt.png" vcodec=png pix_fmt=rgba update=1 </dev/null
"$tool" "$scratch/clip.png" "$scratch/tool.png" --quiet
for f in melt tool; do
  "$ffmpeg" -nostdin -v error -i "$scratch/$f.png" -f rawvideo -pix_fmt rgba "$scratch/$f.rgba"
done
cmp "$scratch/tool.rgba" "$scratch/melt.rgba"
echo "applies: melt renders the project Shotcut saved into the tool's bytes"
