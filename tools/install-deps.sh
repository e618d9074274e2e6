#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need.
set -e
need=""
# Names without a compiler version, so that the next release's default
# versions come; dpkg-dev gives make package the libraries' packages.
for p in g++ clang libclang-rt-dev cmake make libncurses-dev libgtest-dev libbenchmark-dev tmux \
  dpkg-dev groff-base man-db; do
  dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
[ -z "$need" ] && exit 0
echo "Installing:$need"
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $need
