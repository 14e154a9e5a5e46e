#!/usr/bin/env bash
# Debian's Shotcut, started under Xvfb as a new user would, lists the filter
# only when both the frei0r filter and its meta.qml are in place.
#   shotcut_lists_test.sh CASE SHOTCUT PLUGIN_DIR FILTER_DIR NAME SCRATCH
# CASE: listed (both), without_filter (FREI0R_PATH holds no filter),
# without_description (no meta.qml); the first passes when the log lists
# NAME, the others when it does not. FILTER_DIR is the installed folder that
# holds meta.qml. Shotcut reads filters only from <its binary>/../share, so it
# runs from a private tree: a copy of the binary, links to the installed QML.
set -euo pipefail
case=$1 shotcut=$2 plugin_dir=$3 filter_dir=$4 name=$5 scratch=$6

share="$(dirname "$(readlink -f "$shotcut")")/../share/shotcut"
tree="$scratch/tree"
rm -rf "$scratch"
mkdir -p "$tree/bin" "$tree/share/shotcut/qml/filters" "$scratch/home" "$scratch/tmp" \
  "$scratch/no-filters"
cp "$shotcut" "$tree/bin/shotcut"
for e in "$share"/*; do
  [ "$(basename "$e")" = qml ] || ln -s "$e" "$tree/share/shotcut/"
done
for e in "$share/qml"/*; do
  [ "$(basename "$e")" = filters ] || ln -s "$e" "$tree/share/shotcut/qml/"
done
for e in "$share/qml/filters"/*; do ln -s "$e" "$tree/share/shotcut/qml/filters/"; done

frei0r_path="$plugin_dir"
case "$case" in
  listed) cp -r "$filter_dir" "$tree/share/shotcut/qml/filters/" ;;
  without_filter)
    cp -r "$filter_dir" "$tree/share/shotcut/qml/filters/"
    frei0r_path="$scratch/no-filters"
    ;;
  without_description) ;;
  *)
    echo "unknown case $case" >&2
    exit 64
    ;;
esac

log="$scratch/home/.local/share/Meltytech/Shotcut/shotcut-log.txt"
# Its own process group, so that the whole of Shotcut and its X server can be
# ended once the log says that the main window is built.
HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp" \
  FREI0R_PATH="$frei0r_path" setsid timeout 90 xvfb-run -a "$tree/bin/shotcut" \
  >"$scratch/stdout.txt" 2>&1 </dev/null &
group=$!
ready=no
for _ in $(seq 1 800); do
  if grep -q 'MainWindow::MainWindow> end' "$log" 2>/dev/null; then
    ready=yes
    break
  fi
  kill -0 "$group" 2>/dev/null || break
  sleep 0.1
done
# Shotcut first, so that xvfb-run takes its X server down; then whatever of
# the group is left.
for pid in $(ps -e -o pid=,pgid=,comm= | awk -v g="$group" '$2 == g && $3 == "shotcut" {print $1}'); do
  kill "$pid" 2>/dev/null || true
done
for _ in $(seq 1 50); do
  kill -0 "$group" 2>/dev/null || break
  sleep 0.1
done
kill -- "-$group" 2>/dev/null || true
wait "$group" 2>/dev/null || true
if [ "$ready" = no ]; then
  echo "Shotcut did not get to its main window; its output:" >&2
  tail -n 20 "$scratch/stdout.txt" "$log" >&2 || true
  exit 1
fi

if grep -q "added filter \"$name\"" "$log"; then listed=yes; else listed=no; fi
want=no
[ "$case" = listed ] && want=yes
if [ "$listed" != "$want" ]; then
  echo "$case: Shotcut's log lists \"$name\": $listed, want $want ($log)" >&2
  exit 1
fi
grep -c 'added filter' "$log" | xargs echo "$case: filters listed:"
