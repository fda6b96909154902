#!/bin/sh
# Builds one fixture image outside the CMake build and checks it against its
# map with The Sleuth Kit: fls must list every file (deleted ones marked *) and
# icat must give the bytes the map's hash stands for. Use it when changing a
# recipe or qwfixture.
#
#   scripts/make-fixture-image.sh RECIPE IMAGE
#
# QWFIXTURE names an already built qwfixture; otherwise one is compiled into a
# temporary directory.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 RECIPE IMAGE" >&2
  exit 2
fi
recipe=$1
image=$2
here=$(cd "$(dirname "$0")/.." && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tool=${QWFIXTURE:-}
if [ -z "$tool" ]; then
  tool=$tmp/qwfixture
  # pkg-config's flags are meant to be split into words.
  # shellcheck disable=SC2046
  cc -std=gnu11 -O2 -Wall -Wextra -o "$tool" "$here/tests/fixtures/qwfixture.c" \
    $(pkg-config --cflags --libs libntfs-3g)
fi

start=$(date +%s%N)
"$tool" "$image" "$recipe"
echo "$image: built in $(( ($(date +%s%N) - start) / 1000000 )) ms"

python3 - "$image" <<'EOF'
import re, subprocess, sys

def fnv1a(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return "%016x" % h

image = sys.argv[1]
entries = []
for line in open(image + ".map", encoding="utf-8"):
    if not line.startswith("#"):
        rec, path, state, size, digest, notes = line.rstrip("\n").split("\t")
        entries.append((int(rec), path, state, int(size), digest, notes.split(",")))

# fls -p prints "TYPE [* ]INODE[-TYPE-ID]:<tab>PATH".
listed = {}
fls = subprocess.run(["fls", "-r", "-p", image], capture_output=True, check=True)
for line in fls.stdout.decode("utf-8", "replace").splitlines():
    m = re.match(r"^\S+ (\* )?(\d+)(?:-(\d+-\d+))?(?:\(realloc\))?:\t(.*)$", line)
    if m:
        listed.setdefault("/" + m.group(4), []).append((bool(m.group(1)), int(m.group(2)), m.group(3)))

problems = checked = 0
for rec, path, state, size, digest, notes in entries:
    deleted = state == "deleted"
    hits = [h for h in listed.get(path, []) if h[1] == rec and h[0] == deleted]
    # A deleted file whose $FILE_NAME libntfs-3g kept in an extension record
    # loses its name on deletion (see tests/fixtures/README.md), and `unname`
    # takes it away: no path.
    nameless = deleted and ("name-in-ext" in notes or "unnamed" in notes)
    taken = any(n in ("reused", "extreused") or n.startswith("overwritten") for n in notes)
    if not hits and not nameless and not (deleted and "reused" in notes):
        print("not listed by fls:", rec, path, state)
        problems += 1
    # A deleted file's attribute list is cut short or overwritten: icat stops
    # where the extents it still names end.
    if "dir" in notes or (deleted and (taken or "attrlist" in notes)):
        continue
    target = str(rec)
    if ":" in path.rsplit("/", 1)[1]:
        target = "%d-%s" % (rec, hits[0][2]) if hits and hits[0][2] else None
    data = subprocess.run(["icat", image, target], capture_output=True).stdout if target else b""
    checked += 1
    if len(data) != size or fnv1a(data) != digest:
        print("icat differs:", rec, path, state, "%d bytes" % len(data))
        problems += 1
print("%s: %d map entries, %d contents compared, %d problems" % (image, len(entries), checked, problems))
sys.exit(1 if problems else 0)
EOF
