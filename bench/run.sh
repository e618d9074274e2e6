#!/bin/sh
# Runs every benchmark program of a build and checks the speed limits.
# Usage: sh bench/run.sh BUILD_DIR
set -u
build=${1:?usage: run.sh BUILD_DIR}
out=$(mktemp -d /tmp/palvane-bench-out-XXXXXX)
trap 'rm -rf "$out"' EXIT

# program  measured benchmark  baseline benchmark  limit of measured/baseline  [per_item]
# per_item compares the times divided by each benchmark's "items" counter.
limits='
image_bench read_image_and_scan plain_read 1.5
bcf_bench read_generated/64000/repeats:5_median read_generated/1000/repeats:5_median 1.5 per_item
bcf_bench read_sparse/64000/repeats:5_median read_sparse/1000/repeats:5_median 1.5 per_item
apply_bench apply_values/repeats:5_median durable_copy/repeats:5_median 2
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
  echo "$limits" | while read -r p measured baseline limit mode; do
    [ "$p" = "$name" ] || continue
    python3 - "$out/$name.json" "$measured" "$baseline" "$limit" "${mode:-}" <<'PY' || exit 1
import json, sys
path, measured, baseline, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
per_item = sys.argv[5] == "per_item"
def time_of(b):
    return b["real_time"] / b["items"] if per_item else b["real_time"]
times = {b["name"]: time_of(b) for b in json.load(open(path))["benchmarks"]
         if ("error_occurred" not in b or not b["error_occurred"]) and (not per_item or b.get("items"))}
if measured not in times or baseline not in times:
    print(f"FAIL: {measured} or {baseline} has no result")
    sys.exit(1)
ratio = times[measured] / times[baseline]
verdict = "PASS" if ratio <= limit else "FAIL"
what = " per item" if per_item else ""
print(f"{measured} / {baseline}{what} = {ratio:.2f} (limit {limit}): {verdict}")
sys.exit(0 if verdict == "PASS" else 1)
PY
  done || status=1
done
exit $status
