#!/bin/bash
# Draws every picture that Taverlin carries, from the sources in resources/src/, into
# resources/status, resources/menu, resources/about and resources/taverlin.ico.
#
# The outputs are committed, so building Taverlin never runs this script; run it after changing
# a source:  bash resources/make-pictures.sh
# Two runs give the same files: no timestamps are written and the photograph's noise is seeded.
#
# Needs these Debian packages (drawing only; the build does not need them):
#   librsvg2-bin       rsvg-convert, renders the SVG sources
#   imagemagick        convert, writes the BMP glyphs and the interlaced emblem
#   python3-pil        /usr/bin/python3 with PIL, draws the photograph and writes the icon file
#   fonts-dejavu-core  DejaVu Sans Mono and Sans, the type on the photographed screen
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$here/src
python=/usr/bin/python3
convert=/usr/bin/convert

for tool in rsvg-convert "$convert" "$python"; do
    command -v "$tool" >/dev/null || { echo "make-pictures.sh: $tool is missing" >&2; exit 1; }
done
"$python" -c 'import PIL' 2>/dev/null || { echo "make-pictures.sh: python3-pil is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# PNG without timestamps or other chunks that would change from run to run.
png_options=(-strip -define png:exclude-chunks=date,time,bkgd +set date:create +set date:modify)

# svg SOURCE WIDTH HEIGHT OUT.png: renders a vector source at exactly that pixel size.
svg() {
    rsvg-convert --width "$2" --height "$3" --format png --output "$4" "$1"
}

# fill TEMPLATE OUT DISC ACCENT: a status picture's source with its two colours filled in.
fill() {
    sed -e "s/@DISC@/$3/g" -e "s/@ACCENT@/$4/g" "$1" >"$2"
}

# status NAME DISC ACCENT: one status picture at every size; 16, 24 and 32 pixels have their own
# sources drawn on the pixel grid, the larger sizes scale the 64-unit drawing.
status() {
    local name=$1 size template
    for size in 16 24 32 48 64 96; do
        case $size in
            16 | 24 | 32) template=$src/status-$size.svg.in ;;
            *) template=$src/status.svg.in ;;
        esac
        fill "$template" "$work/$name-$size.svg" "$2" "$3"
        svg "$work/$name-$size.svg" "$size" "$size" "$work/$name-$size.png"
        "$convert" "$work/$name-$size.png" "${png_options[@]}" PNG32:"$here/status/$name-$size.png"
    done
}

# bmp IN.png OUT.bmp: a 32-bit BMP with an alpha channel (BITMAPV5 header, bit fields with an
# alpha mask), which Qt's BMP reader loads with its transparency. (BMP3 would drop the alpha.)
bmp() {
    "$convert" "$1" BMP:"$2"
}

mkdir -p "$here/status" "$here/menu" "$here/about"

status running '#D55D4D' '#FFE902'
status stopped '#76C2AF' '#E0E0D1'

# Menu glyphs: the two states at 32 pixels, the information sign and the power sign.
bmp "$work/running-32.png" "$here/menu/game-mode-on.bmp"
bmp "$work/stopped-32.png" "$here/menu/game-mode-off.bmp"
svg "$src/about.svg" 32 32 "$work/about.png"
bmp "$work/about.png" "$here/menu/about.bmp"
svg "$src/exit.svg" 30 32 "$work/exit.png"
bmp "$work/exit.png" "$here/menu/exit.bmp"

# The About dialog's emblem (interlaced RGBA PNG) and photograph (progressive JPEG).
svg "$src/emblem.svg" 166 166 "$work/emblem.png"
"$convert" "$work/emblem.png" "${png_options[@]}" -interlace PNG PNG32:"$here/about/emblem.png"
"$python" "$src/photo.py" "$here/about/photo.jpg"

# The application icon: one 32 x 32 image of 32 bits, its AND mask empty.
svg "$src/taverlin-icon.svg" 32 32 "$work/taverlin-icon.png"
"$python" "$src/ico.py" "$work/taverlin-icon.png" "$here/taverlin.ico"

echo "make-pictures.sh: pictures written under $here"
