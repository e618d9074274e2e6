#!/bin/sh
# make install into a staging folder, the installed program and sample, make
# uninstall, and the Debian package's contents and dependencies.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  if ! eval "$2"; then
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}
install_sh() {
  sh "$src/tools/install.sh" "$1" "$build" /usr/local "$stage" >"$work/out" 2>&1
}

# A blank in the folder's name; bin and share/man are there before, bin with
# a file of the user's, share/man empty: neither is the install's to remove.
stage="$work/stage dir"
mkdir -p "$stage/usr/local/bin" "$stage/usr/local/share/man"
echo mine >"$stage/usr/local/bin/other"
(cd "$work" && find "stage dir" | sort) >"$work/before"

check "install" "install_sh install"
root="$stage/usr/local"
doc="$root/share/doc/palvane"
for f in bin/palvane share/man/man1/palvane.1 share/doc/palvane/README.md \
  share/doc/palvane/samples/SAMPLE.DAT share/doc/palvane/samples/OTHER.DAT; do
  check "$f installed" "[ -f \"$root/$f\" ]"
done
for f in "$src"/docs/*.md "$src"/samples/*; do
  [ -e "$f" ] || continue
  case $f in */samples/*) to="$doc/samples" ;; *) to="$doc" ;; esac
  check "$f installed" "cmp -s \"$f\" \"$to/${f##*/}\""
done
check "bin/palvane is executable" "[ -x \"$root/bin/palvane\" ]"
check "--version runs" \
  "[ \"\$(\"$root/bin/palvane\" --version)\" = 'ZELOK Palvane Version 127' ]"
if command -v man >/dev/null 2>&1; then
  check "man -l shows the page" \
    "man -l \"$root/share/man/man1/palvane.1\" 2>/dev/null | grep -q palvane"
fi
# The installed image reads with the installed description.
mkdir "$work/try"
cp "$doc"/samples/* "$work/try/"
check "the installed sample reads" \
  "(cd \"$work/try\" && \"$root/bin/palvane\" SAMPLE.DAT /E- >/dev/null 2>&1 </dev/null)"
check "the installed images compare, four settings apart" \
  "(cd \"$work/try\" && \"$root/bin/palvane\" SAMPLE.DAT /COTHER.DAT /E- 2>&1 </dev/null | tail -n 1 | grep -qx '4 settings differ')"

# A second install over the first is taken away as wholly as one.
check "second install" "install_sh install"
echo user >"$doc/notes"
check "uninstall" "install_sh uninstall"
check "a folder holding a user's file is kept and named" \
  "[ -f \"$doc/notes\" ] && grep -q 'Kept: .*share/doc/palvane ' \"$work/out\""
# What the user's file kept, taken away by hand.
rm "$doc/notes"
rmdir "$doc" "$root/share/doc"
(cd "$work" && find "stage dir" | sort) >"$work/after"
check "uninstall leaves what was there before, nothing more" "cmp -s \"$work/before\" \"$work/after\""
check "a second uninstall has nothing to take" \
  "! install_sh uninstall && grep -q 'nothing is recorded as installed into' \"$work/out\""
check "a relative PREFIX is refused" \
  "! sh \"$src/tools/install.sh\" install \"$build\" usr/local \"$stage\" 2>\"$work/out\" &&
   grep -q 'PREFIX must be an absolute path' \"$work/out\" && [ ! -e \"$root/bin/palvane\" ]"

# A DESTDIR the install makes is its own to remove.
stage="$work/new/stage"
check "install into a new folder" "install_sh install"
check "uninstall from it" "install_sh uninstall && [ ! -e \"$work/new\" ]"

# The package, built from this build into a folder of the test's own.
if command -v dpkg-deb >/dev/null 2>&1; then
  check "cpack" "cpack --config \"$build/CPackConfig.cmake\" -B \"$work/pkg\" >\"$work/out\" 2>&1"
  deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -n 1)
  dpkg-deb -c "$deb" | awk '{ print $NF }' >"$work/contents"
  for f in ./usr/bin/palvane ./usr/share/man/man1/palvane.1 ./usr/share/doc/palvane/README.md \
    ./usr/share/doc/palvane/samples/SAMPLE.DAT ./usr/share/doc/palvane/samples/OTHER.DAT \
    ./usr/share/doc/palvane/samples/@0102.BCF; do
    check "$f in the package" "grep -qxF '$f' \"$work/contents\""
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  check "the package depends on ncurses ($depends)" \
    "echo \"$depends\" | grep -qE '(^|, )(libncursesw6|libtinfo6)'"
else
  echo "dpkg-deb not installed: the package is not checked"
fi

[ "$failures" = 0 ] || {
  cat "$work/out" >&2
  exit 1
}
echo "install, uninstall and package: all checks passed"
