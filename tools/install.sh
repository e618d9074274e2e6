#!/bin/sh
# Installs the built program into DESTDIR/PREFIX, or takes away what an
# install put there. Usage: install.sh install|uninstall BUILD_DIR PREFIX [DESTDIR]
#
# An install records every file it put and every folder it made in a list
# of its own in BUILD_DIR; an uninstall removes exactly those, a folder only
# once it is empty, and never a folder that was there before.
set -eu
if [ $# -lt 3 ]; then
  echo "usage: install.sh install|uninstall BUILD_DIR PREFIX [DESTDIR]" >&2
  exit 2
fi
me="palvane $1"
mode=$1 build=$2 prefix=$3 destdir=${4:-}
fail() {
  echo "$me: $*" >&2
  exit 1
}
case $prefix in
  /*) ;;
  *) fail "PREFIX must be an absolute path, not \"$prefix\"" ;;
esac
case $destdir in
  /* | '') ;;
  *) destdir="$(pwd)/$destdir" ;;
esac
dest="$destdir$prefix"
# One list per destination, so that installs into several can be undone.
manifest="$build/installed/$(printf '%s' "$dest" | cksum | cut -d' ' -f1).txt"

case $mode in
  install)
    [ -f "$build/cmake_install.cmake" ] || fail "$build holds no build; run make first"
    # A trial install into an empty folder says which files and folders
    # the real one is going to put in place.
    probe=$(mktemp -d)
    trap 'rm -rf "$probe"' EXIT
    DESTDIR="$probe" cmake --install "$build" --prefix "$prefix" >/dev/null
    new="$probe.list"
    trap 'rm -rf "$probe" "$new"' EXIT
    {
      echo "# installed into $dest"
      (cd "$probe" && find . ! -type d) | while IFS= read -r f; do
        printf 'f %s%s\n' "$destdir" "${f#.}"
      done
      (cd "$probe" && find . -mindepth 1 -type d) | while IFS= read -r d; do
        [ -d "$destdir${d#.}" ] || printf 'd %s%s\n' "$destdir" "${d#.}"
      done
      # DESTDIR itself, where the install is to make it.
      p=$destdir
      while [ -n "$p" ] && [ "$p" != / ] && [ ! -d "$p" ]; do
        printf 'd %s\n' "$p"
        p=$(dirname "$p")
      done
      # Folders an earlier install into the same place made stay its own.
      [ -f "$manifest" ] && grep '^d ' "$manifest" || true
    } | awk '!seen[$0]++' >"$new"
    # Recorded first: an install that fails half way can still be taken away.
    mkdir -p "$build/installed"
    mv "$new" "$manifest"
    DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix"
    ;;
  uninstall)
    [ -f "$manifest" ] || fail "nothing is recorded as installed into $dest"
    grep '^f ' "$manifest" | cut -c3- | while IFS= read -r f; do
      if [ -f "$f" ] || [ -L "$f" ]; then
        rm -f "$f"
        echo "-- Removed: $f"
      fi
    done
    # The deepest folders first, so that each is empty when its turn comes.
    grep '^d ' "$manifest" | cut -c3- | awk '{ print length($0) "\t" $0 }' | sort -rn |
      cut -f2- | while IFS= read -r d; do
      [ -d "$d" ] || continue
      if rmdir "$d" 2>/dev/null; then
        echo "-- Removed: $d"
      else
        echo "-- Kept: $d (it holds files the install did not put there)"
      fi
    done
    rm -f "$manifest"
    ;;
  *)
    fail "unknown mode; use install or uninstall"
    ;;
esac
