#!/bin/bash
# Previews of 100 photos of 4000x3000 (photo-like 4:2:0 JPEGs of quality 92, made here): the
# agent's renderer (bench_previews, the real frmPicRender code: three previews per photo, decoded
# once at M/8 in the DCT, on worker threads) against vipsthumbnail (one thumbnail per photo) on
# the same folder. Whole processes, rounds interleaved; every round, the medians and the ratio of
# photos per second are printed. A fresh clone builds first (as root it installs the packages).
# Usage: bench/compare_previews.sh [build folder] [rounds] [photos]
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
BUILD=${1:-$SOURCE_DIR/build}
ROUNDS=${2:-5}
COUNT=${3:-100}
CONVERT=/usr/bin/convert   # /usr/local/bin/convert is not always ImageMagick
if [ ! -x "$BUILD/bench/bench_previews" ]; then
  if [ "$(id -u)" = 0 ]; then "$SOURCE_DIR/scripts/install-deps.sh"; fi
  "$SOURCE_DIR/scripts/build.sh"
  BUILD="$SOURCE_DIR/build"
fi
OURS="$BUILD/bench/bench_previews"
for t in vipsthumbnail vipsheader "$CONVERT" python3; do
  command -v "$t" > /dev/null || { echo "missing $t (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PHOTOS="$WORK/photos"
mkdir -p "$PHOTOS"

# Four different photo-like pictures (smooth areas, edges, fine grain), each saved under
# several names so that every file is read from disk as a person's folder would be.
for k in 1 2 3 4; do
  "$CONVERT" -seed $k -size 1000x750 plasma:fractal -blur 0x1 -resize 4000x3000\! \
    -attenuate 0.4 +noise Gaussian -quality 92 -sampling-factor 2x2 "$WORK/base$k.jpg"
done
for ((i = 0; i < COUNT; i++)); do
  cp "$WORK/base$(( i % 4 + 1 )).jpg" "$(printf '%s/photo%03d.jpg' "$PHOTOS" "$i")"
done

export PAVLUNE_SCREEN=1920x1080
run_ours() {
  rm -rf "$WORK/data"
  mkdir -p "$WORK/data"
  XDG_DATA_HOME="$WORK/data" "$OURS" "$PHOTOS" >/dev/null
}
run_vips() {
  rm -rf "$WORK/vips"
  mkdir -p "$WORK/vips"
  vipsthumbnail --size 186x140 -o "$WORK/vips/%s.jpg" "$PHOTOS"/*.jpg
}

run_ours
run_vips  # warm the caches
# Every preview was made, with the sizes the photos window expects.
vipsheader "$(find "$WORK/data" -name '*_1.bmp' -print -quit)"
[ "$(find "$WORK/data" -name '*.bmp' | wc -l)" -eq $((COUNT * 3)) ] || { echo "previews missing" >&2; exit 1; }

declare -A TIMES
for ((r = 0; r < ROUNDS; r++)); do
  for name in ours vips; do
    s=$(date +%s%N)
    "run_$name"
    e=$(date +%s%N)
    TIMES[$name]+="$(( (e - s) / 1000 )) "
  done
done
echo "$COUNT photos of 4000x3000, screen $PAVLUNE_SCREEN, $ROUNDS rounds (whole process), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$COUNT" "${TIMES[ours]}" "${TIMES[vips]}" <<'EOF'
import statistics, sys
n = int(sys.argv[1])
ours = [int(t) / 1e3 for t in sys.argv[2].split()]
vips = [int(t) / 1e3 for t in sys.argv[3].split()]
print("rounds, ms: agent " + " ".join(f"{t:.0f}" for t in ours) + " | vipsthumbnail " + " ".join(f"{t:.0f}" for t in vips))
o, v = n / (statistics.median(ours) / 1e3), n / (statistics.median(vips) / 1e3)
print(f"agent renderer (3 previews each)  {statistics.median(ours):8.0f} ms  {o:7.1f} photos/s")
print(f"vipsthumbnail  (1 thumbnail each) {statistics.median(vips):8.0f} ms  {v:7.1f} photos/s")
print(f"ratio (photos/s, agent / vipsthumbnail, medians): {o / v:.2f}")
EOF
