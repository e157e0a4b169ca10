#!/bin/bash
# Fits a 2560x1600 JPEG to 1920x1080 (cover, then centred crop, BMP out) with our pipeline
# (bench_fit_cli) and with vips and ImageMagick, several runs each, and prints the ratios.
# Usage: bench/compare_fit.sh [build folder] [runs]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-10}
CLI="$BUILD/bench/bench_fit_cli"
CONVERT=/usr/bin/convert   # /usr/local/bin/convert is not ImageMagick
W=1920
H=1080
[ -x "$CLI" ] || { echo "build bench_fit_cli first ($CLI)" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips missing (libvips-tools)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
IN="$WORK/in.jpg"
"$CONVERT" -size 2560x1600 plasma:fractal -blur 0x1 -quality 90 "$IN"

declare -A CMDS=(
  [ours]="$CLI $IN $WORK/ours.bmp $W $H"
  [vips_thumbnail_bmp]="vips thumbnail $IN $WORK/vt.bmp $W --height $H --crop centre"
  [vips_thumbnail_v]="vips thumbnail $IN $WORK/vt.v $W --height $H --crop centre"
  [vips_resize_v]="vips resize $IN $WORK/vr.v 0.75"
  [convert]="$CONVERT $IN -resize ${W}x${H}^ -gravity center -extent ${W}x${H} BMP3:$WORK/im.bmp"
)
ORDER=(ours vips_thumbnail_bmp vips_thumbnail_v vips_resize_v convert)

declare -A MEAN
if command -v hyperfine >/dev/null; then
  for name in "${ORDER[@]}"; do
    hyperfine -N -w 2 -r "$RUNS" --export-json "$WORK/$name.json" "${CMDS[$name]}" >/dev/null
    MEAN[$name]=$(python3 -c "import json;print(round(json.load(open('$WORK/$name.json'))['results'][0]['median']*1000,1))")
  done
else
  declare -A TIMES
  for name in "${ORDER[@]}"; do ${CMDS[$name]} >/dev/null; done  # warm the caches
  # Interleaved runs, so that load from elsewhere touches every tool alike; the median counts.
  for ((i = 0; i < RUNS; i++)); do
    for name in "${ORDER[@]}"; do
      s=$(date +%s%N)
      ${CMDS[$name]} >/dev/null
      e=$(date +%s%N)
      TIMES[$name]+="$(( (e - s) / 1000 )) "
    done
  done
  for name in "${ORDER[@]}"; do
    MEAN[$name]=$(echo "${TIMES[$name]}" | tr ' ' '\n' | grep . | sort -n |
      awk '{a[NR]=$1} END {m = NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.1f", m / 1000}')
  done
fi

"$CLI" "$IN" "$WORK/check.bmp" $W $H
echo "2560x1600 JPEG -> ${W}x${H} BMP, median of $RUNS runs (whole process, start-up included)"
echo "output: $(vipsheader "$WORK/check.bmp")"
for name in "${ORDER[@]}"; do
  printf "%-20s %8s ms   ours/this = %s\n" "$name" "${MEAN[$name]}" \
    "$(python3 -c "print(round(${MEAN[ours]} / ${MEAN[$name]}, 2))")"
done
