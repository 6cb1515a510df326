#!/usr/bin/env bash
# Draws the floating button's two pictures with ImageMagick: a rounded blue pill with a speech
# bubble and the label "在线咨询", as 32-bit PNGs with transparency.
#
#   make_buttons.sh OUTPUT_FOLDER
#
# normal.png (139x45): the resting button. hover.png (139x46): lighter, with its base one pixel
# deeper, so the button seems to lift under the pointer. Everything is opaque but the corners and
# the anti-aliased rim: without a compositor (X servers under Wine) partly transparent pixels are
# drawn over black, so there is no soft shadow.
set -euo pipefail
out=${1:?usage: make_buttons.sh OUTPUT_FOLDER}
mkdir -p "$out"

# Debian's ImageMagick by its own name: another "convert" may come first on the PATH.
convert=$(command -v convert-im6.q16 || command -v magick || command -v convert)
font=${NELTO_BUTTON_FONT:-/usr/share/fonts/truetype/wqy/wqy-microhei.ttc}
[ -f "$font" ] || { echo "make_buttons: font $font missing (fonts-wqy-microhei)" >&2; exit 1; }
label="在线咨询"

# button NAME HEIGHT TOP_COLOUR BOTTOM_COLOUR BASE_COLOUR BASE_DEPTH
button() {
  local name=$1 h=$2 top=$3 bottom=$4 base=$5 depth=$6
  local w=139 pill_h=41 tmp
  tmp=$(mktemp -d)
  # The base: the pill's shape in a darker blue, showing below it.
  "$convert" -size ${w}x${h} xc:none -fill "$base" \
    -draw "roundrectangle 2,$((1 + depth)) $((w - 3)),$((pill_h - 1 + depth)) 20,20" "$tmp/shadow.png"
  # The pill: a vertical gradient cut by a rounded mask, with a thin light rim at the top.
  "$convert" -size ${w}x${pill_h} gradient:"$top-$bottom" "$tmp/grad.png"
  "$convert" -size ${w}x${pill_h} xc:black -fill white -draw "roundrectangle 2,0 $((w - 3)),$((pill_h - 1)) 20,20" "$tmp/mask.png"
  "$convert" "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/pill.png"
  "$convert" -size ${w}x${pill_h} xc:none -fill none -stroke 'rgba(255,255,255,0.35)' -strokewidth 1 \
    -draw "roundrectangle 2.5,0.5 $((w - 4)).5,$((pill_h - 2)).5 20,20" "$tmp/rim.png"
  # Speech bubble: a white rounded body with a tail and three dots in the pill's colour.
  "$convert" -size 26x24 xc:none -fill white \
    -draw "roundrectangle 1,1 24,17 6,6" -draw "polygon 6,15 6,23 13,16" \
    -fill "$bottom" -draw "circle 7,9 8.6,9" -draw "circle 12.5,9 14.1,9" -draw "circle 18,9 19.6,9" "$tmp/bubble.png"
  "$convert" "$tmp/pill.png" "$tmp/rim.png" -composite \
    "$tmp/bubble.png" -geometry +19+9 -composite \
    -font "$font" -pointsize 16 -fill white -gravity west -annotate +52+0 "$label" "$tmp/face.png"
  "$convert" "$tmp/shadow.png" "$tmp/face.png" -geometry +0+0 -composite \
    -define png:color-type=6 "PNG32:$out/$name.png"
  rm -rf "$tmp"
}

button normal 45 '#3b8cf5' '#1f62d6' '#17489e' 3
button hover 46 '#5aa2ff' '#2b72e8' '#17489e' 4
