#!/usr/bin/env bash
# Writes the seed corpus of fuzz_volume into OUT_DIR.
#
# Usage: fuzz/make_seeds.sh OUT_DIR [FIXTURE_DIR]
#
# Writes OUT_DIR/fresh/ (mkntfs volumes) and OUT_DIR/fixtures/ (fixture images) for
# fuzz_volume, and OUT_DIR/lznt1/ for fuzz_lznt1.
#
# Seeds are real NTFS images cut short: the boot sector and the MFT records the
# fuzz target walks (at most 256). Everything past them reads as missing, which
# the engine must bear anyway, and a short input puts most of libFuzzer's
# mutations on bytes the engine actually parses. Fresh mkntfs volumes give the
# geometries; the fixture images from FIXTURE_DIR (when they are built) give
# files, deleted records, attribute lists and a fragmented MFT.
set -euo pipefail

OUT_DIR=${1:?usage: make_seeds.sh OUT_DIR [FIXTURE_DIR]}
FIXTURE_DIR=${2:-}
# Must match the record cap in fuzz_volume.cpp.
RECORD_CAP=256

# mkntfs lives in /usr/sbin, which is not on every user's PATH.
MKNTFS=$(PATH=$PATH:/usr/sbin:/sbin command -v mkntfs) || { echo "make_seeds: no mkntfs (package ntfs-3g)" >&2; exit 1; }

mkdir -p "$OUT_DIR/fresh" "$OUT_DIR/fixtures"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

u8() { od -An -t u1 -j "$2" -N 1 "$1" | tr -d ' '; }
u16() { od -An -t u2 -j "$2" -N 2 "$1" | tr -d ' '; }
s8() { od -An -t d1 -j "$2" -N 1 "$1" | tr -d ' '; }
u64() { od -An -t u8 -j "$2" -N 8 "$1" | tr -d ' '; }

# Prints the byte count that holds the boot sector and the first RECORD_CAP
# MFT records, or nothing when the boot sector makes no sense.
walked_bytes() {
  local img=$1 bps spc lcn cpr cluster rec
  bps=$(u16 "$img" 11)
  spc=$(u8 "$img" 13)
  lcn=$(u64 "$img" 48)
  cpr=$(s8 "$img" 64)
  [[ -n $bps && -n $spc && -n $lcn && -n $cpr && $bps -gt 0 && $spc -gt 0 ]] || return 0
  cluster=$((bps * spc))
  if ((cpr > 0)); then rec=$((cpr * cluster)); else rec=$((1 << -cpr)); fi
  # An MFT far into the volume would make a seed too big to mutate well.
  ((lcn * cluster < 64 * 1024 * 1024)) || return 0
  local mft=$((lcn * cluster)) records=$RECORD_CAP size
  size=$(mft_data_size "$img" "$mft" "$rec")
  if [[ -n $size ]] && ((size / rec < records)); then records=$((size / rec)); fi
  echo $((mft + records * rec))
}

# The data size of $MFT's own unnamed $DATA, read from record 0 without the
# update sequence (the field lies well before the first protected bytes).
mft_data_size() {
  local img=$1 mft=$2 rec=$3 off type len
  off=$(u16 "$img" $((mft + 20)))
  while ((off + 8 <= rec)); do
    type=$(od -An -t u4 -j $((mft + off)) -N 4 "$img" | tr -d ' ')
    len=$(od -An -t u4 -j $((mft + off + 4)) -N 4 "$img" | tr -d ' ')
    [[ -n $type && -n $len ]] || return 0
    ((type != 4294967295 && len > 0)) || return 0
    if ((type == 128)); then
      [[ $(u8 "$img" $((mft + off + 8))) == 1 ]] && u64 "$img" $((mft + off + 48))
      return 0
    fi
    off=$((off + len))
  done
}

add_seed() {
  local img=$1 name=$2 keep size
  keep=$(walked_bytes "$img")
  if [[ -z $keep ]]; then
    echo "make_seeds: $img: no usable boot sector, skipped" >&2
    return 0
  fi
  size=$(stat -c %s "$img")
  ((keep < size)) || keep=$size
  head -c "$keep" "$img" >"$OUT_DIR/$name"
  echo "make_seeds: $name: $keep bytes"
}

# Fresh volumes: small and large clusters, 512- and 4096-byte sectors.
for geometry in "512 512" "512 4096" "4096 4096"; do
  read -r sector cluster <<<"$geometry"
  img="$WORK/mkntfs-s$sector-c$cluster.img"
  truncate -s 2M "$img"
  "$MKNTFS" -F -Q -q -s "$sector" -c "$cluster" "$img" >/dev/null 2>&1 ||
    { echo "make_seeds: mkntfs -s $sector -c $cluster failed" >&2; exit 1; }
  add_seed "$img" "fresh/mkntfs-s$sector-c$cluster"
done

if [[ -n $FIXTURE_DIR && -d $FIXTURE_DIR ]]; then
  shopt -s nullglob
  for img in "$FIXTURE_DIR"/*.img; do
    # The benchmark volume is far too big and adds nothing the others lack.
    [[ $(basename "$img") == big.img ]] && continue
    add_seed "$img" "fixtures/$(basename "$img" .img)"
  done
else
  echo "make_seeds: no fixture images${FIXTURE_DIR:+ in $FIXTURE_DIR}; using fresh volumes only" >&2
fi

# fuzz_lznt1: a byte that chooses the room (0x80: a whole unit), then the clusters of
# a compressed unit. A few chunks made by hand, and the first unit of each compressed
# file of compressed.img that holds a compressed one (some clusters, then a hole), as
# The Sleuth Kit's istat lists its clusters.
mkdir -p "$OUT_DIR/lznt1"
printf '\x80\x05\xb0\x08abc\x06\x20' >"$OUT_DIR/lznt1/reference"
printf '\x80\x03\xb0\x02a\xfc\x0f\x02\x30xyz' >"$OUT_DIR/lznt1/two-chunks"
printf '\x10\x15\xb0\x00ABCDEFGH\x00IJKLMNOP\x02Q\x00\x80' >"$OUT_DIR/lznt1/long-offset"
IMG=${FIXTURE_DIR:+$FIXTURE_DIR/compressed.img}
if [[ -n $IMG && -f $IMG && -f $IMG.map ]] && command -v istat >/dev/null; then
  cluster=$(sed -n 's/^# sector=[0-9]* cluster=\([0-9]*\).*/\1/p' "$IMG.map")
  while IFS=$'\t' read -r rec _ _ _ _ notes; do
    [[ $rec != \#* && ,$notes, == *,compressed,* ]] || continue
    mapfile -t unit < <(istat "$IMG" "$rec" |
      awk '/^Type: \$DATA/ { d = 1; next } /^Type:/ { d = 0 } d { for (i = 1; i <= NF; i++) print $i }' |
      head -16)
    on_disk=0
    while ((on_disk < ${#unit[@]})) && [[ ${unit[$on_disk]} != 0 ]]; do on_disk=$((on_disk + 1)); done
    ((on_disk > 0 && on_disk < 16)) || continue
    {
      printf '\x80'
      for lcn in "${unit[@]:0:$on_disk}"; do
        dd if="$IMG" bs="$cluster" skip="$lcn" count=1 status=none
      done
    } >"$OUT_DIR/lznt1/compressed-$rec"
  done <"$IMG.map"
fi
echo "make_seeds: lznt1: $(find "$OUT_DIR/lznt1" -type f | wc -l) seeds"

# fuzz_disk's seeds in OUT_DIR/disks/: small whole disks (GPT, and MBR with an extended
# chain) with a fresh volume's first 64 KiB in a partition, and the GPT disk in each
# container whose tool is here.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$OUT_DIR/disks"
vol="$WORK/mkntfs-s512-c4096.img"
table() { python3 "$ROOT/tests/fixtures/write-table.py" "$@"; }
truncate -s 256K "$WORK/gpt.img" "$WORK/mbr.img"
table gpt "$WORK/gpt.img" "64:128:EBD0A0A2-B9E5-4433-87C0-68B6B72699C7:Seed" \
  "192:16:0FC63DAF-8483-4772-8E79-3D69D8477DE4:Other"
table mbr "$WORK/mbr.img" 8:8:0x83 ext 32:400:16 48:8:0x83 72:128:0x07
head -c 65536 "$vol" | dd of="$WORK/gpt.img" bs=512 seek=64 conv=notrunc status=none
head -c 65536 "$vol" | dd of="$WORK/mbr.img" bs=512 seek=72 conv=notrunc status=none
cp "$WORK/gpt.img" "$OUT_DIR/disks/gpt"
cp "$WORK/mbr.img" "$OUT_DIR/disks/mbr"
if command -v qemu-img >/dev/null; then
  # Small forms: a fixed VHD (the raw disk and a footer), QCOW2 with 4 KiB clusters.
  qemu-img convert -q -f raw -O vpc -o subformat=fixed "$WORK/gpt.img" "$OUT_DIR/disks/gpt-vpc"
  qemu-img convert -q -f raw -O qcow2 -o cluster_size=4096 "$WORK/gpt.img" \
    "$OUT_DIR/disks/gpt-qcow2"
  qemu-img convert -q -f raw -O vmdk "$WORK/gpt.img" "$OUT_DIR/disks/gpt-vmdk"
fi
if command -v ewfacquire >/dev/null; then
  ewfacquire -u -q -t "$WORK/gpt" -c fast "$WORK/gpt.img" >/dev/null &&
    cp "$WORK/gpt.E01" "$OUT_DIR/disks/gpt-ewf"
fi
echo "make_seeds: disks: $(ls "$OUT_DIR/disks" | wc -l) seeds"
