#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need.
set -e
need=""
for p in g++ clang libclang-rt-14-dev cmake make libncurses-dev libgtest-dev libbenchmark-dev tmux groff-base man-db; do
  dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
[ -z "$need" ] && exit 0
echo "Installing:$need"
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $need
