#!/bin/sh
# Opens the editor on a fresh copy of the sample image in the build folder,
# so that saving never touches the repository's files. Usage: demo.sh BUILD_DIR
set -e
build=${1:-build}
demo="$build/demo"
mkdir -p "$demo"
"$build/mksample" "$demo/SAMPLE.DAT"
cp samples/@0102.BCF samples/COMMON.INC "$demo/"
cd "$demo"
exec ../palvane SAMPLE.DAT
