#!/bin/sh
# Names the clang++ to build the fuzz targets with: clang++ where it is on
# PATH (the distribution's default, which its libclang-rt-dev matches),
# otherwise the highest clang++-NN there. Nothing when there is none.
if command -v clang++ >/dev/null 2>&1; then
  echo clang++
  exit 0
fi
IFS=:
for dir in $PATH; do
  for f in "$dir"/clang++-[0-9]*; do
    [ -x "$f" ] || continue
    n=${f##*/clang++-}
    case $n in *[!0-9]* | '') continue ;; esac
    echo "$n ${f##*/}"
  done
done | sort -n | tail -n 1 | cut -d' ' -f2
