#!/usr/bin/env bash
# The real helper's fitting, as a person's run goes: `brimble " autochange:<id>"` asks the local
# service for the sizes, downloads the one size offered (a photo-like JPEG of quality 92, 4:2:0,
# made here), fits it to the 1920x1080 screen, caches the bitmap and applies it. Against it, on
# the same JPEG file: vips thumbnail --crop centre, vips resize, ImageMagick, and djpeg (decode
# only: the floor). Three pictures (4, 24 and 36 MP); rounds interleaved, tools shuffled within a
# round; medians of wall time and of peak memory (/usr/bin/time %M); ratios printed last.
# Usage: bench/compare_fit.sh [build folder] [rounds]      (BENCH_X11=1: on Xvfb, X11 desktop)
set -euo pipefail
BUILD="${1:-$(dirname "$0")/../build}"
ROUNDS="${2:-7}"
CONVERT=/usr/bin/convert   # /usr/local/bin/convert is not always ImageMagick
source "$(dirname "$0")/bench_env.sh"
for t in vips djpeg "$CONVERT" /usr/bin/time; do
  command -v "$t" > /dev/null || { echo "missing $t (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
MAKE_PHOTO="$BUILD/bench/make_photo"
[ -x "$MAKE_PHOTO" ] || { echo "missing $MAKE_PHOTO (build first)" >&2; exit 1; }
W=${PAVLUNE_SCREEN%x*}
H=${PAVLUNE_SCREEN#*x}

SIZES=(2560x1600 6000x4000 7360x4912)
declare -A FIRST=([2560x1600]=100000 [6000x4000]=200000 [7360x4912]=300000)
declare -A NEXT
args=()
for s in "${SIZES[@]}"; do
  "$MAKE_PHOTO" "$WORK/$s.jpg" "${s%x*}" "${s#*x}" 1
  args+=(--picture-file "${FIRST[$s]}-$(( FIRST[$s] + 99999 ))=$WORK/$s.jpg")
  NEXT[$s]=${FIRST[$s]}
done
start_service "${args[@]}"

TOOLS=(brimble vips_thumbnail vips_resize imagemagick djpeg)
run_tool() {  # tool size
  local tool="$1" s="$2" in="$WORK/$2.jpg" out="$WORK/out"
  local f="$WORK/t.$1.$2" m="$WORK/m.$1.$2"
  case "$tool" in
    brimble)
      local id=${NEXT[$s]}
      NEXT[$s]=$(( id + 1 ))
      timed "$f" "$m" "$STAGE/brimble" " autochange:$id"
      local bmp="$DATA/wallpapers/$id.bmp"
      [ "$(stat -c %s "$bmp" 2>/dev/null || echo 0)" = "$(( 54 + ((W * 3 + 3) / 4 * 4) * H ))" ] ||
        { echo "brimble made no ${W}x${H} bitmap for $s" >&2; exit 1; }
      rm -f "$bmp" "$DATA"/cwp/*.bmp ;;
    vips_thumbnail) timed "$f" "$m" vips thumbnail "$in" "$out.bmp" "$W" --height "$H" --crop centre ;;
    vips_resize)
      local scale
      scale=$(awk -v w="${s%x*}" -v h="${s#*x}" -v W="$W" -v H="$H" 'BEGIN {a = W / w; b = H / h; print (a > b ? a : b)}')
      timed "$f" "$m" vips resize "$in" "$out.v" "$scale" ;;
    imagemagick) timed "$f" "$m" "$CONVERT" "$in" -resize "${W}x${H}^" -gravity center -extent "${W}x${H}" "BMP3:$out.bmp" ;;
    djpeg) timed "$f" "$m" djpeg -bmp -outfile "$out.bmp" "$in" ;;
  esac
}

# One warm-up round (file cache, first start), then the measured rounds.
for s in "${SIZES[@]}"; do for t in "${TOOLS[@]}"; do run_tool "$t" "$s"; done; done
rm -f "$WORK"/t.* "$WORK"/m.*
for ((r = 1; r <= ROUNDS; r++)); do
  for s in $(printf '%s\n' "${SIZES[@]}" | shuf); do
    for t in $(printf '%s\n' "${TOOLS[@]}" | shuf); do run_tool "$t" "$s"; done
  done
done

echo "Fitting a photo-like JPEG (quality 92, 4:2:0) to ${W}x${H}: medians of $ROUNDS interleaved rounds,"
echo "whole processes; brimble through the local service ($DESKTOP_NOTE)."
printf '%-10s %-15s %10s %12s\n' picture tool "ms" "peak MB"
for s in "${SIZES[@]}"; do
  for t in "${TOOLS[@]}"; do
    printf '%-10s %-15s %10s %12s\n' "$s" "$t" "$(median < "$WORK/t.$t.$s")" "$(median < "$WORK/m.$t.$s")"
  done
done
echo
echo "ratios (brimble / tool; time, then peak memory):"
for s in "${SIZES[@]}"; do
  ours=$(median < "$WORK/t.brimble.$s")
  ourm=$(median < "$WORK/m.brimble.$s")
  for t in "${TOOLS[@]:1}"; do
    printf '%-10s brimble/%-15s time %5s   memory %5s\n' "$s" "$t" \
      "$(awk -v a="$ours" -v b="$(median < "$WORK/t.$t.$s")" 'BEGIN {printf "%.2f", a / b}')" \
      "$(awk -v a="$ourm" -v b="$(median < "$WORK/m.$t.$s")" 'BEGIN {printf "%.2f", a / b}')"
  done
done
