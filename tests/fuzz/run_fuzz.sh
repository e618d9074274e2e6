#!/bin/sh
# Runs every fuzz target for the given seconds on a copy of its corpus, so
# that the repository's corpus is not flooded. An input that crashes, hangs
# or runs out of memory is kept in tests/fuzz/crashes/<target>/ and fails
# the run.
#   run_fuzz.sh BUILD_DIR SECONDS [TARGET...]
set -u
# Absolute names: the targets change their current directory.
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=${*:-"description pages bms image command_line keys"}
# The targets' workspaces, in memory where possible; a crashed target
# leaves its own behind, so all of them go at the end.
shm=/dev/shm
[ -w "$shm" ] || shm=${TMPDIR:-/tmp}
TMPDIR=$(mktemp -d "$shm/palvane-fuzz-run.XXXXXX") || exit 1
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT INT TERM
# The corpus folders a target reads, as in CMakeLists.txt, and its
# dictionary: the two targets that take a description share
# corpus/descriptions and descriptions.dict.
corpora() {
  case $1 in
    description) echo descriptions description ;;
    pages) echo descriptions ;;
    *) echo "$1" ;;
  esac
}
dictionary() {
  case $1 in
    description | pages) echo descriptions ;;
    *) echo "$1" ;;
  esac
}
failed=""
for t in $targets; do
  work="$build/fuzz-work/$t"
  rm -rf "$work"
  mkdir -p "$work" "$here/crashes/$t"
  for c in $(corpora "$t"); do
    cp "$here/corpus/$c/"* "$work/" || exit 1
  done
  # The longest input worth its time: a whole image, or a long description.
  case $t in
    image) max_len=200000 ;;
    description | pages | bms) max_len=65536 ;;
    *) max_len=4096 ;;
  esac
  echo "== fuzz_$t for ${seconds}s"
  # -timeout: an input running this long is a hang. -rss_limit_mb: a run of
  # the sample needs a few MiB; anything near the limit is a leak or a bomb.
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=$max_len -dict="$here/$(dictionary "$t").dict" -artifact_prefix="$here/crashes/$t/" \
      -print_final_stats=1 "$work" >"$build/fuzz-work/$t.log" 2>&1; then
    failed="$failed $t"
    tail -n 60 "$build/fuzz-work/$t.log"
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$build/fuzz-work/$t.log"
done
if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed (reproducers in $here/crashes/)"
  exit 1
fi
echo "fuzzing found no fault"
