#!/bin/sh
# Runs every benchmark program of a build and checks the speed limits.
# Usage: sh bench/run.sh BUILD_DIR
set -u
build=${1:?usage: run.sh BUILD_DIR}
out=$(mktemp -d /tmp/palvane-bench-out-XXXXXX)
trap 'rm -rf "$out"' EXIT

# program  measured benchmark  baseline benchmark  limit of measured/baseline
limits='
image_bench read_image_and_scan plain_read 1.5
'

status=0
for prog in "$build"/bench/*_bench; do
  [ -x "$prog" ] || continue
  name=$(basename "$prog")
  echo "== $name"
  if ! "$prog" --benchmark_out="$out/$name.json" --benchmark_out_format=json; then
    echo "FAIL: $name did not run"
    status=1
    continue
  fi
  echo "$limits" | while read -r p measured baseline limit; do
    [ "$p" = "$name" ] || continue
    python3 - "$out/$name.json" "$measured" "$baseline" "$limit" <<'PY' || exit 1
import json, sys
path, measured, baseline, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
times = {b["name"]: b["real_time"] for b in json.load(open(path))["benchmarks"]
         if "error_occurred" not in b or not b["error_occurred"]}
if measured not in times or baseline not in times:
    print(f"FAIL: {measured} or {baseline} has no result")
    sys.exit(1)
ratio = times[measured] / times[baseline]
verdict = "PASS" if ratio <= limit else "FAIL"
print(f"{measured} / {baseline} = {ratio:.2f} (limit {limit}): {verdict}")
sys.exit(0 if verdict == "PASS" else 1)
PY
  done || status=1
done
exit $status
