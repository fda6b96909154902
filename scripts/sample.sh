#!/usr/bin/env bash
# Sets everything up and shows the engine at work on the built-in sample volume:
# installs the packages (as root), builds quenwick-cli and the fixture images in
# build/, prints the volume's geometry and the content of a deleted message.
#
# The record of the message comes from the map that the fixture tool writes
# next to the image (build/fixtures/sample.img.map); without a map, from the
# first deleted .eml that The Sleuth Kit's fls lists.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
BUILD=build
IMAGE=$BUILD/fixtures/sample.img
CLI=$BUILD/src/quenwick-cli

"$ROOT/scripts/setup.sh"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$(nproc)" --target quenwick-cli fixture_images

[[ -f $IMAGE ]] || { echo "sample: $IMAGE was not built" >&2; exit 1; }

# Map columns: record, path, state, size, fnv1a64, notes. A stream entry has a
# colon in its last path element; a record taken over by a new file is "reused".
pick_from_map() {
  awk -F'\t' -v want="$1" '
    /^#/ || $3 != "deleted" || tolower($2) !~ /\.eml$/ { next }
    { n = split($2, part, "/"); if (part[n] ~ /:/) next }
    $6 ~ /(^|,)reused(,|$)/ { next }
    want == "intact" && $6 ~ /overwritten/ { next }
    { print $1 "\t" $2 "\t" $4; exit }' "$IMAGE.map"
}

record="" path="" size=""
if [[ -f $IMAGE.map ]]; then
  # A message whose clusters are still its own, else any deleted one.
  line=$(pick_from_map intact)
  [[ -n $line ]] || line=$(pick_from_map any)
  [[ -z $line ]] || IFS=$'\t' read -r record path size <<<"$line"
elif command -v fls >/dev/null; then
  # fls -r -d -p: "-/r * 80-128-2:<TAB>dir/name.eml" for a deleted file; a
  # "(realloc)" entry names a record that a new file took over.
  line=$(fls -r -d -p "$IMAGE" |
    awk -F'\t' 'tolower($2) ~ /\.eml$/ && $1 ~ /^.\/r \* [0-9]+-[0-9]+-[0-9]+:$/ { print; exit }')
  if [[ -n $line ]]; then
    record=$(sed -E 's/^[^0-9]*([0-9]+)-.*/\1/' <<<"$line")
    path=/$(cut -f2 <<<"$line")
  fi
fi
[[ -n $record ]] || { echo "sample: no deleted .eml found on $IMAGE" >&2; exit 1; }

echo
echo "\$ $CLI info $IMAGE"
"$CLI" info "$IMAGE"
echo
echo "\$ $CLI cat $IMAGE $record        # deleted message $path${size:+, $size bytes}"
"$CLI" cat "$IMAGE" "$record"
