#!/usr/bin/env bash
# The OpenFX bundle in a real host: Natron's command-line renderer from
# ../shared/natron beside the source tree (its README says how it renders).
#   natron_host_test.sh render NATRON_DIR BUILD_DIR ID SCRATCH CHECKER
#     renders each image of the table below through no effect and through the
#     bundle's effect into float OpenEXR, and compares every bit of the second
#     with the core's float pass over the first (what Natron handed the effect);
#   natron_host_test.sh list NATRON_DIR BUILD_DIR ID SCRATCH CHECKER LABEL VERSION
#     checks what Natron shows of the plug-in: listed under ID, loaded as
#     version VERSION (major.minor), its node named after LABEL; and that a
#     bundle without its binary, or with a binary for another processor, is
#     not loaded.
# BUILD_DIR holds the built bundle; NATRON_BUNDLE_DIR, when set, names another
# folder with one (scripts/test-all.sh: the assembled bundle of both platforms,
# whose Windows binary is then also put where Natron looks for the Linux one).
# Exits 77 (skipped) when NATRON_DIR is absent.
set -euo pipefail
mode=$1 natron=$2 build=${NATRON_BUNDLE_DIR:-$3} id=$4 scratch=$5 checker=$6
if [ ! -x "$natron/run.sh" ]; then
  echo "skipped: no Natron renderer at $natron (the shared folder beside the source tree)"
  exit 77
fi
run="$natron/run.sh"
bundle=$(cd "$build" && ls -d ./*.ofx.bundle)
bundle=${bundle#./}
rm -rf "$scratch"
mkdir -p "$scratch"

# The plug-in IDs Natron lists for the bundles in $1, and its log in $1.log.
listed() {
  "$run" --list "$1" 2>"$1.log"
}

# One render (run.sh's arguments); what run.sh says is shown only on failure.
render() {
  local said
  said=$("$run" --depth 32f "$@" 2>&1) || { echo "$said"; exit 1; }
}

render_table() {
  local name width height in
  # name width height: 16-bit PNG and float OpenEXR in, odd sizes and one 4K frame.
  while read -r name width height; do
    in="$scratch/$name"
    "$checker" make "$in" "$width" "$height"
    render "$build" "$in" "$in.passed.exr" -
    render "$build" "$in" "$in.out.exr" "$id"
    echo -n "$name: "
    "$checker" check "$in" "$in.passed.exr" "$in.out.exr"
  done <<'EOF'
odd.png 97 61
odd.exr 97 61
pixel.png 1 1
pixel.exr 1 1
uhd.exr 3840 2160
EOF
}

check_listing() {
  local label=$1 version=$2 good="$scratch/good" bad
  mkdir -p "$good"
  cp -r "$build/$bundle" "$good/"
  listed "$good" >"$good.ids"
  grep -qxF "$id" "$good.ids" || { echo "Natron does not list $id:"; cat "$good.ids" "$good.log"; exit 1; }
  grep -qF "OpenFX: loading $id v$version" "$good.log" ||
    { echo "Natron did not load $id as version $version:"; cat "$good.log"; exit 1; }
  node_named_after "$label" "$good"
  # A bundle Natron cannot load is not listed.
  local cases=(missing_binary other_processor) windows
  windows=$(ls "$build/$bundle"/Contents/Win64/*.ofx 2>/dev/null || true)
  [ -z "$windows" ] || cases+=(windows_binary)
  for bad in "${cases[@]}"; do
    mkdir -p "$scratch/$bad"
    cp -r "$build/$bundle" "$scratch/$bad/"
    local binary
    binary=$(ls "$scratch/$bad/$bundle"/Contents/Linux-*/*.ofx)
    case $bad in
      missing_binary) rm "$binary" ;;
      # e_machine 183: an AArch64 binary where the host looks for its own.
      other_processor) printf '\267\000' | dd of="$binary" bs=1 seek=18 conv=notrunc status=none ;;
      windows_binary) cp "$windows" "$binary" ;;
    esac
    if listed "$scratch/$bad" | grep -qxF "$id"; then
      echo "Natron lists $id from a bundle with $bad"
      exit 1
    fi
    echo "$bad: not loaded"
  done
  echo "listed as $id, version $version, node $label"
}

# Natron names the node it makes for an effect after the plug-in's label.
node_named_after() {
  local label=$1 in="$2.exr"
  "$checker" make "$in" 1 1
  render "$2" "$in" "$in.out.exr" "$id"
  grep -qE "effect node ${label}[0-9]+ \\($id\\)" "$in.out.exr.log" ||
    { echo "no node named after $label:"; grep 'effect node' "$in.out.exr.log"; exit 1; }
}

case $mode in
  render) render_table ;;
  list) check_listing "$7" "$8" ;;
  *) echo "unknown mode $mode" >&2; exit 64 ;;
esac
