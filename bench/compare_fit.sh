#!/usr/bin/env bash
# The real helper's fitting, as a person's run goes: the installed `brimble " autochange:<id>"`
# (the build's stage folder) asks the local service for the sizes, downloads the one size offered
# (a photo-like JPEG of quality 92, 4:2:0, made here), fits it to the screen, caches the bitmap
# and applies it. Against it, on the same JPEG file: `vips thumbnail --crop centre` writing .ppm
# (a writer of vips's own: its .bmp goes through ImageMagick and loads twice the libraries),
# `vips resize` to the vips format, ImageMagick, and djpeg (decode only: the floor). Four pictures
# (4, 24, 36 and 96 MP), two screens (1920x1080 and 2560x1440); every tool is measured the same
# way (/usr/bin/time: wall time and peak memory of the whole process), rounds interleaved, tools
# and pictures shuffled within a round, each result checked; medians, then the ratios of this run.
# Usage: bench/compare_fit.sh [build folder] [rounds]      (BENCH_X11=1: on Xvfb, X11 desktop)
# SCREENS="1920x1080" picks the screens; with BENCH_X11=1 the first screen is Xvfb's.
# SIZES="2560x1600 12000x8000" picks the pictures, TOOLS="brimble vips_thumbnail" the tools
# (brimble first). BASE_STAGE=<stage folder of another build> adds that build's helper as
# brimble_base, measured in the same rounds (to compare a change within one run).
set -euo pipefail
BUILD="${1:-$(dirname "$0")/../build}"
ROUNDS="${2:-7}"
SCREENS=(${SCREENS:-1920x1080 2560x1440})
export PAVLUNE_SCREEN="${SCREENS[0]}"
CONVERT=/usr/bin/convert   # /usr/local/bin/convert is not always ImageMagick
source "$(dirname "$0")/bench_env.sh"
for t in vips djpeg "$CONVERT" /usr/bin/time; do
  command -v "$t" > /dev/null || { echo "missing $t (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
MAKE_PHOTO="$BUILD/bench/make_photo"
[ -x "$MAKE_PHOTO" ] || { echo "missing $MAKE_PHOTO (build first)" >&2; exit 1; }

SIZES=(${SIZES:-2560x1600 6000x4000 7360x4912 12000x8000})
declare -A FIRST=([2560x1600]=100000 [6000x4000]=200000 [7360x4912]=300000 [12000x8000]=400000)
declare -A NEXT
args=()
for s in "${SIZES[@]}"; do
  "$MAKE_PHOTO" "$WORK/$s.jpg" "${s%x*}" "${s#*x}" 1
  args+=(--picture-file "${FIRST[$s]}-$(( FIRST[$s] + 99999 ))=$WORK/$s.jpg")
  NEXT[$s]=${FIRST[$s]}
done
start_service "${args[@]}"

TOOLS=(${TOOLS:-brimble vips_thumbnail vips_resize imagemagick djpeg})
if [ -n "${BASE_STAGE:-}" ]; then
  [ -x "$BASE_STAGE/brimble" ] || { echo "missing $BASE_STAGE/brimble" >&2; exit 1; }
  TOOLS+=(brimble_base)
fi
fail() { echo "$*" >&2; cat "$WORK/tools.err" >&2 2>/dev/null || true; exit 1; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
run_tool() {  # tool picture screen
  local tool="$1" s="$2" scr="$3" in="$WORK/$2.jpg" out="$WORK/out"
  local W=${scr%x*} H=${scr#*x}
  local f="$WORK/t.$tool.$s.$scr" m="$WORK/m.$tool.$s.$scr"
  export PAVLUNE_SCREEN="$scr"
  rm -f "$out".*
  case "$tool" in
    brimble|brimble_base)
      local id=${NEXT[$s]}
      NEXT[$s]=$(( id + 1 ))
      if [ "$tool" = brimble ]; then
        timed "$f" "$m" "$STAGE/brimble" " autochange:$id"
      else  # its own libraries first (the stage's run path names the build's own stage)
        (export LD_LIBRARY_PATH="$BASE_STAGE${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"; timed "$f" "$m" "$BASE_STAGE/brimble" " autochange:$id")
      fi
      local bmp="$DATA/wallpapers/$id.bmp"
      [ "$(size_of "$bmp")" = "$(( 54 + ((W * 3 + 3) / 4 * 4) * H ))" ] || fail "brimble made no ${W}x${H} bitmap for $s"
      rm -f "$bmp" "$DATA"/cwp/*.bmp ;;
    vips_thumbnail)
      timed "$f" "$m" vips thumbnail "$in" "$out.ppm" "$W" --height "$H" --crop centre
      [ "$(size_of "$out.ppm")" -gt $(( W * H * 3 )) ] || fail "vips thumbnail made no ${W}x${H} picture for $s" ;;
    vips_resize)
      local scale
      scale=$(awk -v w="${s%x*}" -v h="${s#*x}" -v W="$W" -v H="$H" 'BEGIN {a = W / w; b = H / h; print (a > b ? a : b)}')
      timed "$f" "$m" vips resize "$in" "$out.v" "$scale"
      [ -s "$out.v" ] || fail "vips resize made nothing for $s" ;;
    imagemagick)
      timed "$f" "$m" "$CONVERT" "$in" -resize "${W}x${H}^" -gravity center -extent "${W}x${H}" "BMP3:$out.bmp"
      [ "$(size_of "$out.bmp")" = "$(( 54 + ((W * 3 + 3) / 4 * 4) * H ))" ] || fail "ImageMagick made no ${W}x${H} bitmap for $s" ;;
    djpeg)
      timed "$f" "$m" djpeg -bmp -outfile "$out.bmp" "$in"
      [ -s "$out.bmp" ] || fail "djpeg made nothing for $s" ;;
  esac
}

# One warm-up round (file cache, first start), then the measured rounds.
for scr in "${SCREENS[@]}"; do for s in "${SIZES[@]}"; do for t in "${TOOLS[@]}"; do run_tool "$t" "$s" "$scr"; done; done; done
rm -f "$WORK"/t.* "$WORK"/m.*
for ((r = 1; r <= ROUNDS; r++)); do
  for pair in $(for scr in "${SCREENS[@]}"; do for s in "${SIZES[@]}"; do echo "$s/$scr"; done; done | shuf); do
    for t in $(printf '%s\n' "${TOOLS[@]}" | shuf); do run_tool "$t" "${pair%/*}" "${pair#*/}"; done
  done
done

echo "Fitting a photo-like JPEG (quality 92, 4:2:0): medians of $ROUNDS interleaved rounds, whole processes;"
echo "brimble (stage) through the local service ($DESKTOP_NOTE)."
printf '%-10s %-10s %-15s %10s %12s\n' screen picture tool "ms" "peak MB"
for scr in "${SCREENS[@]}"; do
  for s in "${SIZES[@]}"; do
    for t in "${TOOLS[@]}"; do
      printf '%-10s %-10s %-15s %10s %12s\n' "$scr" "$s" "$t" "$(median < "$WORK/t.$t.$s.$scr")" "$(median < "$WORK/m.$t.$s.$scr")"
    done
  done
done
echo
echo "ratios of this run (brimble / tool; time, then peak memory):"
for scr in "${SCREENS[@]}"; do
  for s in "${SIZES[@]}"; do
    ours=$(median < "$WORK/t.brimble.$s.$scr")
    ourm=$(median < "$WORK/m.brimble.$s.$scr")
    for t in "${TOOLS[@]:1}"; do
      printf '%-10s %-10s brimble/%-15s time %5s   memory %5s\n' "$scr" "$s" "$t" \
        "$(awk -v a="$ours" -v b="$(median < "$WORK/t.$t.$s.$scr")" 'BEGIN {printf "%.2f", a / b}')" \
        "$(awk -v a="$ourm" -v b="$(median < "$WORK/m.$t.$s.$scr")" 'BEGIN {printf "%.2f", a / b}')"
    done
  done
done
