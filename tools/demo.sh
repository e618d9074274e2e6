#!/bin/sh
# Builds the sample image and opens it. Usage: demo.sh BUILD_DIR
set -e
build=${1:-build}
demo="$build/demo"
mkdir -p "$demo"
"$build/mksample" "$demo/SAMPLE.DAT"
cp samples/*.BCF samples/*.INC "$demo/" 2>/dev/null || true
cd "$demo"
# Until the editor is built, /I shows what the run has found.
exec ../palvane SAMPLE.DAT /I
