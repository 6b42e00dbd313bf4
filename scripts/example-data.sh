#!/bin/bash
# Makes the data the render tool's example scripts read, each piece only when it is missing:
#   scripts/example-data.sh TOOLS_FOLDER BUILD_FOLDER
# TOOLS_FOLDER holds the built data makers (build/release/tools), BUILD_FOLDER is where the
# examples look for their data (build/ of the checkout, the scripts' paths being relative to
# the repository root). A piece cut short is made again next time: each is made in a .partial
# folder or file and moved into place once whole.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: scripts/example-data.sh TOOLS_FOLDER BUILD_FOLDER" >&2
    exit 2
fi
tools=$1
out=$2
earth=/usr/share/xplanet/images/earth.jpg
night=/usr/share/xplanet/images/night.jpg
grid=/usr/share/proj/egm96_15.gtx
mkdir -p "$out"

# make NAME COMMAND...: runs COMMAND with "@" standing for NAME.partial, then moves it to NAME.
make_piece() {
    local name=$1
    shift
    [ -e "$out/$name" ] && return 0
    echo "making $out/$name"
    rm -rf "$out/$name.partial"
    mkdir -p "$(dirname "$out/$name")"
    local arguments=()
    for argument in "$@"; do
        arguments+=("${argument//@/$out/$name.partial}")
    done
    "${arguments[@]}"
    mv "$out/$name.partial" "$out/$name"
}

make_piece world-tiles "$tools/gridal-world-tiles" --image "$earth" --out @ --levels 3
make_piece height-tiles "$tools/gridal-height-tiles" --grid "$grid" --out @ --levels 3
make_piece terrain-tiles "$tools/gridal-height-tiles" --grid "$grid" --out @ --levels 3 --encoding terrain
make_piece samples "$tools/gridal-samples" --out @
make_piece features.blob "$tools/gridal-feature-blob" --in "$(dirname "$0")/../examples/features/baltic.json" --out @
make_piece pano/earth "$tools/gridal-pano-tiles" --image "$earth" --out @ --levels 3 --tile-size 64 --zml
make_piece pano/night "$tools/gridal-pano-tiles" --image "$night" --out @ --levels 3 --tile-size 64 --zml
# The Talvo cube faces are files named by a prefix: both panoramas of the cell in one piece.
talvo_faces() {
    mkdir -p "$1/4949/9949/images"
    "$tools/gridal-pano-tiles" --image "$earth" --out "$1/4949/9949/images/here" --cube talvo --levels 2 --tile-size 64
    "$tools/gridal-pano-tiles" --image "$night" --out "$1/4949/9949/images/east" --cube talvo --levels 2 --tile-size 64
}
make_piece talvo talvo_faces @
make_piece truview "$tools/gridal-pano-tiles" --image "$earth" --out @ --cube truview --levels 2
make_piece cloud "$tools/gridal-cloud-tiles" --image "$earth" --out @ --level 2 --points 64 \
    --view -9221486,5086651,7000,-9221486,5086651,0 --view -9219486,5086651,7000,-9219486,5086651,0
