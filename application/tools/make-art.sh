#!/usr/bin/env bash
# Draws the installed pictures: the waiting animations in html/ and the icons in icons/.
# The results are committed; run this only to change them. Needs ImageMagick 6.
set -euo pipefail
cd "$(dirname "$0")/.."
IM=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# rolling.gif: 32 x 32 spinner of eight dots on the helper's preview colour #C7E4F3.
frames=()
for step in 0 1 2 3 4 5 6 7; do
  draw=()
  for dot in 0 1 2 3 4 5 6 7; do
    age=$(( (step - dot + 8) % 8 ))
    shade=$(( 40 + age * 24 ))   # the newest dot is darkest
    angle=$(awk -v d="$dot" 'BEGIN { printf "%.6f", d * 3.14159265 / 4 }')
    read -r x y < <(awk -v a="$angle" 'BEGIN { printf "%.1f %.1f\n", 16 + 11 * sin(a), 16 - 11 * cos(a) }')
    r=$(awk -v g="$age" 'BEGIN { printf "%.1f", 3.2 - g * 0.2 }')
    draw+=(-fill "rgb($((shade / 3)),$((shade * 2 / 3 + 20)),$((shade + 20 > 255 ? 255 : shade + 20)))"
           -draw "circle $x,$y $(awk -v x="$x" -v r="$r" 'BEGIN { printf "%.1f", x + r }'),$y")
  done
  $IM -size 32x32 xc:'#C7E4F3' "${draw[@]}" "$work/roll$step.png"
  frames+=("$work/roll$step.png")
done
$IM -delay 10 -loop 0 "${frames[@]}" -layers Optimize html/rolling.gif

# preloader.gif: 160 x 19 bar with a block that runs from left to right, on white.
frames=()
for step in $(seq 0 11); do
  x0=$(( step * 16 - 32 ))
  $IM -size 160x19 xc:white -fill none -stroke '#9CC3DA' -draw "roundrectangle 0,3 159,15 6,6" \
      -stroke none -fill '#3D8BC0' -draw "roundrectangle $((x0 < 2 ? 2 : x0)),5 $((x0 + 40 > 157 ? 157 : x0 + 40)),13 4,4" \
      "$work/pre$step.png"
  frames+=("$work/pre$step.png")
done
$IM -delay 8 -loop 0 "${frames[@]}" -layers Optimize html/preloader.gif

# Icons, drawn at 128 x 128 and reduced to the sizes the desktop asks for.
ico() { $IM "$1" -define icon:auto-resize=48,32,24,16 "$2"; }

# icon.ico: a blue picture frame with hills and a sun (a wallpaper). The same drawing at 256 x 256
# gives the desktop's theme icons (icons/hicolor/<size>/pavlune-agent.png).
app_icon() {
  $IM -size "$1x$1" xc:none -affine "$2,0,0,$2,0,0" \
      -fill '#1F5F99' -draw "roundrectangle 4,12 123,115 16,16" \
      -fill '#BFE3F7' -draw "rectangle 16,24 111,103" \
      -fill '#FFC629' -draw "circle 88,44 99,44" \
      -fill '#3E9B4F' -draw "polygon 16,103 16,78 44,52 70,80 84,68 111,92 111,103" \
      -fill '#2C7A3B' -draw "polygon 16,103 40,86 64,103" \
      "$3"
}
app_icon 128 1 "$work/icon.png"
ico "$work/icon.png" icons/icon.ico
app_icon 256 2 "$work/icon256.png"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "icons/hicolor/${size}x${size}"
  $IM "$work/icon256.png" -resize "${size}x${size}" -strip "PNG32:icons/hicolor/${size}x${size}/pavlune-agent.png"
done

# rss.ico: the orange news-feed square (rings cut to a quarter, then the rounded mask).
$IM -size 128x128 xc:'#F28A1A' \
    -fill white -draw "circle 30,98 30,15" -fill '#F28A1A' -draw "circle 30,98 30,31" \
    -fill white -draw "circle 30,98 30,47" -fill '#F28A1A' -draw "circle 30,98 30,63" \
    -draw "rectangle 0,0 22,127" -draw "rectangle 0,106 127,127" \
    -fill white -draw "circle 33,95 33,83" \
    \( -size 128x128 xc:black -fill white -draw "roundrectangle 6,6 121,121 22,22" \) \
    -alpha off -compose CopyOpacity -composite "$work/rss.png"
ico "$work/rss.png" icons/rss.ico

# update.ico: a green disc with a white arrow pointing down into a tray.
$IM -size 128x128 xc:none \
    -fill '#2E9E48' -draw "circle 64,64 64,4" \
    -fill white -draw "polygon 52,24 76,24 76,62 94,62 64,94 34,62 52,62" \
    -draw "rectangle 30,100 98,108" \
    "$work/update.png"
ico "$work/update.png" icons/update.ico

ls -l html/*.gif icons/*.ico icons/hicolor/*/*.png
