#!/usr/bin/env bash
# Draws the install and uninstall prompts' pictures with ImageMagick, as 32-bit PNGs with
# transparency (opaque but for the rounded corners: without a compositor partly transparent pixels
# show over black).
#
#   make_prompts.sh OUTPUT_FOLDER
#
# setup_back.png (538x306): the install prompt: a white card with an orange header band (the
#   drag band, 16,16 489x49) titled "友情提示", the assistant's face and the prompt's text.
# hint_back.png (393x205): the card of the confirmation and the parting hint, header band at
#   15,15 359x49; the window draws its title, message and buttons over it.
# setup_normal.png, setup_hover.png (101x41): the install button "立即安装".
# uninstall_normal.png, uninstall_hover.png (133x24): the uninstall link "卸载在线咨询".
# prompt_close.png (82x27): the close button's sprite, the normal frame at x 5 and the hover
#   frame at x 55, each 27x27.
#
# Every picture is written as a nine-patch picture, which is how the windows read them: the
# picture at 1,1 inside a transparent frame 3 pixels wider and taller, with one stretch marker
# over the whole width on row 0 and over the whole height on column 0 (no padding markers), so
# that the rebuilt picture at its own size is the picture above, pixel for pixel.
set -euo pipefail
out=${1:?usage: make_prompts.sh OUTPUT_FOLDER}
mkdir -p "$out"

convert=$(command -v convert-im6.q16 || command -v magick || command -v convert)
font=${NELTO_BUTTON_FONT:-/usr/share/fonts/truetype/wqy/wqy-microhei.ttc}
[ -f "$font" ] || { echo "make_prompts: font $font missing (fonts-wqy-microhei)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ninepatch FILE: wraps the picture in its marker frame, in place.
ninepatch() {
  local file=$1 w h
  read -r w h < <("$convert" "$file" -format '%w %h\n' info:)
  "$convert" "$file" -background none -gravity northwest -splice 1x1 -extent $((w + 3))x$((h + 3)) \
    +antialias -fill black -draw "rectangle 1,0 $w,0" -draw "rectangle 0,1 0,$h" \
    -define png:color-type=6 "PNG32:$file.tmp" && mv "$file.tmp" "$file"
}

# card NAME W H BAND_X BAND_Y BAND_W BAND_H: the white card, its grey rim and the header band.
card() {
  local name=$1 w=$2 h=$3 bx=$4 by=$5 bw=$6 bh=$7
  "$convert" -size ${w}x${h} xc:none -fill '#cfcfcf' -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) 10,10" \
    -fill white -draw "roundrectangle 1,1 $((w - 2)),$((h - 2)) 9,9" \
    -fill '#ff8040' -draw "roundrectangle $bx,$by $((bx + bw - 1)),$((by + bh - 1)) 6,6" \
    -fill '#ff9a66' -draw "rectangle $((bx + 6)),$by $((bx + bw - 7)),$((by + 1))" "$tmp/$name.png"
}

card setup 538 306 16 16 489 49
"$convert" "$tmp/setup.png" \
  -font "$font" -pointsize 16 -fill white -annotate +32+48 "友情提示" \
  -fill '#ff8040' -draw "circle 70,135 70,105" -fill white -draw "roundrectangle 54,122 86,144 6,6" \
  -draw "polygon 60,142 58,152 68,143" -fill '#ff8040' -draw "circle 62,133 63.5,133" \
  -draw "circle 70,133 71.5,133" -draw "circle 78,133 79.5,133" \
  -fill '#333333' -pointsize 15 -annotate +118+128 "检测到您尚未安装办税服务中心，安装后即可在线咨询。" \
  -fill '#888888' -pointsize 12 -annotate +118+156 "办税服务中心提供在线咨询、办税指引等服务。" \
  -define png:color-type=6 "PNG32:$out/setup_back.png"

card hint 393 205 15 15 359 49
"$convert" "$tmp/hint.png" -define png:color-type=6 "PNG32:$out/hint_back.png"

# The install button: an orange rounded rectangle, lighter under the pointer.
setup_button() {  # NAME FILL
  "$convert" -size 101x41 xc:none -fill "$2" -draw "roundrectangle 0,0 100,40 6,6" \
    -font "$font" -pointsize 16 -fill white -gravity center -annotate +0+0 "立即安装" \
    -define png:color-type=6 "PNG32:$out/$1.png"
}
setup_button setup_normal '#ff8040'
setup_button setup_hover '#e15616'

# The uninstall link: grey text on the card's white, orange and underlined under the pointer.
"$convert" -size 133x24 xc:white -font "$font" -pointsize 13 -fill '#999999' -gravity east \
  -annotate +4+0 "卸载在线咨询" -define png:color-type=6 "PNG32:$out/uninstall_normal.png"
"$convert" -size 133x24 xc:white -font "$font" -pointsize 13 -fill '#ff8040' -gravity east \
  -annotate +4+0 "卸载在线咨询" -fill '#ff8040' -draw "line 40,20 128,20" \
  -define png:color-type=6 "PNG32:$out/uninstall_hover.png"

# The close sprite: a white cross on the band's orange, a darker disc under the pointer.
"$convert" -size 27x27 xc:'#ff8040' -stroke white -strokewidth 2 \
  -draw "line 8,8 18,18" -draw "line 18,8 8,18" "$tmp/close_normal.png"
"$convert" -size 27x27 xc:'#ff8040' -fill '#c23a0c' -draw "circle 13,13 13,1" -stroke white -strokewidth 2 \
  -draw "line 8,8 18,18" -draw "line 18,8 8,18" "$tmp/close_hover.png"
"$convert" -size 82x27 xc:none "$tmp/close_normal.png" -geometry +5+0 -composite \
  "$tmp/close_hover.png" -geometry +55+0 -composite -define png:color-type=6 "PNG32:$out/prompt_close.png"

for picture in setup_back hint_back setup_normal setup_hover uninstall_normal uninstall_hover prompt_close; do
  ninepatch "$out/$picture.png"
done
