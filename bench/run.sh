#!/bin/sh
# Runs every benchmark program of a build and checks each figure against
# its bound: the speed limits and the counts.
# Usage: sh bench/run.sh BUILD_DIR
set -u
build=${1:?usage: run.sh BUILD_DIR}
out=$(mktemp -d /tmp/palvane-bench-out-XXXXXX)
trap 'rm -rf "$out"' EXIT

# program  measured benchmark  baseline benchmark  limit of measured/baseline  [per_item [BASE]]
# Each benchmark stands for the median of its repetitions, each timed
# without the time it waited for a processor (bench_util.h). per_item compares
# the times divided by each benchmark's "items" counter; with BASE, times and
# counts are taken net of BASE's, the start-up that every run pays. Every
# program named here must have run.
limits='
image_bench read_image_and_scan plain_read 1.5
bcf_bench read_generated/64000 read_generated/1000 1.5 per_item read_generated/100
bcf_bench read_sparse/64000 read_sparse/1000 1.5 per_item read_sparse/100
apply_bench apply_values durable_copy 1.2
'

# program  benchmark  counter  least  most
# Counts: every repetition of the benchmark, and of each of its cases (its
# results named BENCHMARK/CASE, a terminal type), has the counter within
# least..most. The peak of /A is the real program's resident size in MiB:
# the 64 MiB image and at most 16 MiB more. Its growth from a BMS file of
# 1 MiB to one of 100 MiB is at most 4 MiB.
counts='
apply_bench apply_peak_memory peak_mib 0 80
bms_bench bms_peak_growth growth_mib -4 4
term_bench pick_list_invalid_digit other 0 0
term_bench pick_list_invalid_digit bells 1 1
term_bench pick_list_arrow other 0 0
term_bench pick_list_arrow bells 1 1
term_bench pick_list_alt_digit other 0 0
term_bench pick_list_alt_digit bells 1 1
term_bench editor_down bytes 1 199
term_bench editor_digit bytes 1 199
term_bench editor_down_132x60 bytes 1 199
term_bench editor_digit_132x60 bytes 1 199
term_bench editor_still bytes 0 0
'

status=0
for prog in "$build"/bench/*_bench; do
  [ -x "$prog" ] || continue
  name=$(basename "$prog")
  echo "== $name"
  if ! "$prog" --benchmark_out="$out/$name.json" --benchmark_out_format=json; then
    echo "FAIL: $name did not run"
    rm -f "$out/$name.json"
    status=1
  fi
done

echo "== limits"
checks=$(echo "$limits" | grep -c .)
passed=0
while read -r p measured baseline limit mode base; do
  [ -n "$p" ] || continue
  if [ ! -s "$out/$p.json" ]; then
    echo "FAIL: $p has no results"
    continue
  fi
  python3 - "$out/$p.json" "$measured" "$baseline" "$limit" "${mode:-}" "${base:-}" <<'PY' &&
import json, re, sys
path, measured, baseline, limit, mode, base = sys.argv[1:7]
limit = float(limit)
per_item = mode == "per_item"
# The medians, by their names without the repetition settings.
runs = {re.sub(r"/(min_time|repeats):[^/]*|/manual_time", "", b["run_name"]): b
        for b in json.load(open(path))["benchmarks"]
        if b.get("aggregate_name") == "median" and not b.get("error_occurred")}
for n in (measured, baseline) + ((base,) if base else ()):
    if n not in runs or (per_item and not runs[n].get("items")):
        print(f"FAIL: {n} has no result")
        sys.exit(1)
def time_of(n):
    t, items = runs[n]["real_time"], runs[n].get("items", 1)
    if base:
        t, items = t - runs[base]["real_time"], items - runs[base]["items"]
    return t / items if per_item else t
t_measured, t_baseline = time_of(measured), time_of(baseline)
if t_baseline <= 0:
    print(f"FAIL: {baseline} takes no time net of {base}")
    sys.exit(1)
ratio = t_measured / t_baseline
verdict = "PASS" if ratio <= limit else "FAIL"
what = (" per item" if per_item else "") + (f" net of {base}" if base else "")
unit = runs[measured].get("time_unit", "")
print(f"{measured} / {baseline}{what} = {ratio:.2f}"
      f" ({t_measured:.4g} / {t_baseline:.4g} {unit}; limit {limit}): {verdict}")
sys.exit(0 if verdict == "PASS" else 1)
PY
    passed=$((passed + 1))
done <<EOF
$limits
EOF
[ "$passed" -eq "$checks" ] || status=1

echo "== counts"
checks=$(echo "$counts" | grep -c .)
passed=0
while read -r p bench counter least most; do
  [ -n "$p" ] || continue
  if [ ! -s "$out/$p.json" ]; then
    echo "FAIL: $p has no results"
    continue
  fi
  python3 - "$out/$p.json" "$bench" "$counter" "$least" "$most" <<'PY' &&
import json, re, sys
path, bench, counter, least, most = sys.argv[1:6]
least, most = float(least), float(most)
ok, cases, low, high = True, set(), None, None
for b in json.load(open(path))["benchmarks"]:
    name = re.sub(r"/(iterations|repeats|min_time):[^/]*|/manual_time", "", b["run_name"])
    if name != bench and not name.startswith(bench + "/"):
        continue
    if b.get("error_occurred"):
        print(f"FAIL: {name}: {b.get('error_message', 'did not run')}")
        ok = False
        continue
    kind = b.get("aggregate_name")
    if kind not in ("min", "max"):
        continue
    cases.add(name)
    value = b.get(counter)
    if value is None or (value < least if kind == "min" else value > most):
        print(f"FAIL: {name} {counter} {kind} {value} (allowed {least:g}..{most:g})")
        ok = False
    if value is not None:
        low = value if low is None else min(low, value)
        high = value if high is None else max(high, value)
if not cases:
    print(f"FAIL: {bench} has no result")
    sys.exit(1)
where = f" on {len(cases)} terminal types" if len(cases) > 1 or bench not in cases else ""
seen = f"{low:.4g}" if low == high else f"{low:.4g}..{high:.4g}"
verdict = "PASS" if ok else "FAIL"
print(f"{bench} {counter} {seen}{where} (allowed {least:g}..{most:g}): {verdict}")
sys.exit(0 if ok else 1)
PY
    passed=$((passed + 1))
done <<EOF
$counts
EOF
[ "$passed" -eq "$checks" ] || status=1
[ "$status" -eq 0 ] && echo "== every figure within its bound" || echo "== FAIL"
exit $status
