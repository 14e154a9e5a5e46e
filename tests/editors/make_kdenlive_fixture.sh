#!/usr/bin/env bash
# Makes tests/editors/fendri.kdenlive with Debian's Kdenlive, as a user would:
# a new project, the generated image on the timeline, the frei0r filter
# applied to it from Kdenlive's effect list, the project saved. Kdenlive runs
# under Xvfb and is driven through its D-Bus interface (adding the clip and
# the effect, saving) and xdotool (selecting the clip, naming the file).
# Run by hand when the fixture must be made again; CI only reads the result.
#   make_kdenlive_fixture.sh IMAGE_CHECK PLUGIN_DIR OUT.kdenlive
# IMAGE_CHECK makes the clip (tests/frei0r_image_check), PLUGIN_DIR holds
# fendri.so. The clip's path in the project is <dir of OUT>/clip.png.
set -euo pipefail
image_check=$1 plugin_dir=$2 out=$3

work=$(mktemp -d)
dir=$(cd "$(dirname "$out")" && pwd)
mkdir -p "$work/home" "$work/tmp"
chmod 700 "$work/tmp"
"$image_check" make "$dir/clip.png" 1920 1080

export HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/tmp" FREI0R_PATH="$plugin_dir"
display=:$((90 + RANDOM % 100))
export DISPLAY=$display
Xvfb "$display" -screen 0 1600x1000x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
eval "$(dbus-launch --sh-syntax)"
kdenlive >"$work/kdenlive.log" 2>&1 &
kdenlive=$!
cleanup() {
  kill "$kdenlive" 2>/dev/null || true
  sleep 2
  kill "$xvfb" "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

service=org.kde.kdenlive-$kdenlive
window=/kdenlive/MainWindow_1
call() {
  dbus-send --session --print-reply --dest="$service" "$window" "$@" >/dev/null
}
for _ in $(seq 1 60); do
  call org.freedesktop.DBus.Introspectable.Introspect 2>/dev/null && break
  sleep 1
done
sleep 3
call org.kde.kdenlive.MainWindow.addProjectClip "string:$dir/clip.png"
sleep 3
call org.kde.kdenlive.MainWindow.addTimelineClip "string:$dir/clip.png"
sleep 3
# The clip on the first video track, at the left of the default layout;
# effects go to the selected clip.
xdotool mousemove 198 680 click 1
sleep 1
call org.kde.kdenlive.MainWindow.addEffect string:frei0r.fendri
sleep 2
rm -f "$out"
call org.kde.KMainWindow.activateAction string:file_save_as &
sleep 3
xdotool type --delay 20 "$dir/$(basename "$out")"
xdotool key Return
for _ in $(seq 1 20); do
  [ -s "$out" ] && break
  sleep 0.5
done
rm -f "$dir/clip.png"
grep -q 'frei0r.fendri' "$out" || { echo "the saved project holds no frei0r.fendri" >&2; exit 1; }
echo "saved $out"
