#!/bin/sh
# Opens the editor on a fresh copy of the sample image in the build folder,
# so that saving never touches the repository's files. Beside it: OTHER.DAT
# to compare with (palvane SAMPLE.DAT /COTHER.DAT) and SAMPLE.BMS to apply
# or load. Usage: demo.sh BUILD_DIR
set -e
build=${1:-build}
demo="$build/demo"
mkdir -p "$demo"
"$build/mksample" "$demo/SAMPLE.DAT"
"$build/mksample" "$demo/OTHER.DAT" --other
cp samples/@0102.BCF samples/COMMON.INC samples/SAMPLE.BMS "$demo/"
cd "$demo"
exec ../palvane SAMPLE.DAT
