#!/usr/bin/env bash
# Times helper runs that apply a wallpaper which is already in the cache ("addtowall:" finds
# wallpapers/<id>.bmp and applies it without a download): one helper start, the settings and
# language read, the run lock, the favourites store read and the apply. Interleaved with `true`
# (the cost of starting any process); medians.
# Usage: bench/bench_cached_apply.sh [build folder] [runs]   (BENCH_X11=1: on Xvfb, X11 desktop)
set -euo pipefail
BUILD="${1:-$(dirname "$0")/../build}"
RUNS="${2:-50}"
source "$(dirname "$0")/bench_env.sh"
start_service

# Fill the cache once.
"$STAGE/brimble" " addtowall:1001" 2> /dev/null
[ -f "$DATA/wallpapers/1001.bmp" ] || { echo "the wallpaper was not cached" >&2; exit 1; }

for ((i = 0; i < RUNS; i++)); do
  timed "$WORK/t.apply" "$WORK/m.apply" "$STAGE/brimble" " addtowall:1001"
  timed "$WORK/t.true" "$WORK/m.true" true
done
if [ "${BENCH_X11:-0}" = 1 ]; then
  # The runs must have left a root pixmap, or nothing was applied.
  xprop -root _XROOTPMAP_ID 2> /dev/null | grep -q "pixmap id" && applied="root pixmap published" ||
    applied="NO root pixmap"
else
  applied="$( [ -f "$WORK/desktop.log" ] && wc -l < "$WORK/desktop.log" || echo 0) applies recorded"
fi
echo "cached apply ($DESKTOP_NOTE), $RUNS runs: median $(median < "$WORK/t.apply") ms," \
  "peak $(median < "$WORK/m.apply") MB; \`true\` median $(median < "$WORK/t.true") ms" \
  "($applied)"
