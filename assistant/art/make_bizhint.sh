#!/usr/bin/env bash
# Draws the guidance bubble's pictures with ImageMagick, as 32-bit PNGs with transparency.
#
#   make_bizhint.sh OUTPUT_FOLDER
#
# icon.png (74x79): the assistant's face, a blue disc with a white speech bubble holding a question
# mark, over a soft base. close.png (64x16): the close button's sprite, four 16x16 cells in one
# row: normal (a grey cross), hover (a red disc with a white cross), pressed (a darker disc) and
# disabled (a pale cross).
set -euo pipefail
out=${1:?usage: make_bizhint.sh OUTPUT_FOLDER}
mkdir -p "$out"

convert=$(command -v convert-im6.q16 || command -v magick || command -v convert)
font=${NELTO_BUTTON_FONT:-/usr/share/fonts/truetype/wqy/wqy-microhei.ttc}
[ -f "$font" ] || { echo "make_bizhint: font $font missing (fonts-wqy-microhei)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The icon: a disc with a vertical gradient cut by a round mask, a lighter rim, the bubble.
"$convert" -size 66x66 gradient:'#5aa2ff-#1f62d6' "$tmp/grad.png"
"$convert" -size 66x66 xc:black -fill white -draw "circle 32.5,32.5 32.5,1" "$tmp/mask.png"
"$convert" "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/disc.png"
"$convert" -size 66x66 xc:none -fill none -stroke 'rgba(255,255,255,0.6)' -strokewidth 2 \
  -draw "circle 32.5,32.5 32.5,3" "$tmp/rim.png"
"$convert" -size 40x34 xc:none -fill white -draw "roundrectangle 1,1 38,26 9,9" -draw "polygon 9,24 7,33 18,25" \
  -fill '#1f62d6' -font "$font" -pointsize 22 -gravity north -annotate +0-2 "?" "$tmp/bubble.png"
"$convert" -size 74x74 xc:none \
  "$tmp/disc.png" -geometry +4+4 -composite \
  "$tmp/rim.png" -geometry +4+4 -composite \
  "$tmp/bubble.png" -geometry +17+19 -composite "$tmp/face.png"
# The bubble places the icon at 30,5 with its title at 89,39 and the first link at 30,70: the face
# keeps to the top left of its 74x79 cell so that both stay clear.
"$convert" -size 74x79 xc:none \( "$tmp/face.png" -resize 52x52 \) -geometry +2+4 -composite \
  -define png:color-type=6 "PNG32:$out/icon.png"

# The close sprite.
cell() {  # cell NAME DISC_COLOUR CROSS_COLOUR
  local name=$1 disc=$2 cross=$3
  "$convert" -size 16x16 xc:none -fill "$disc" -stroke none -draw "circle 7.5,7.5 7.5,0.5" \
    -stroke "$cross" -strokewidth 2 -draw "line 4.5,4.5 10.5,10.5" -draw "line 10.5,4.5 4.5,10.5" "$tmp/$name.png"
}
cell normal none '#7a8699'
cell hover '#f05a4a' white
cell pressed '#c23a2c' white
cell disabled none '#c8ced8'
"$convert" "$tmp/normal.png" "$tmp/hover.png" "$tmp/pressed.png" "$tmp/disabled.png" +append +repage \
  -define png:color-type=6 "PNG32:$out/close.png"
