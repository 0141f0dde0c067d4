#!/usr/bin/env bash
# The HTML pages in a real browser: p-benzyne's page against its JSON report, the page
# of a three-file run, and pages of hostile names and titles (markup, comment openers,
# quotes, backslashes, a new line, U+2028, "javascript:" and "#"). Run by ctest with SMEARCUBE and the test data folder; exit 77
# (skipped, with the reason printed) where Node, the page tests' modules or Chromium are
# missing, never a pass in silence. The browser runs without a network (unshare -n) where
# this user may make a namespace.
set -euo pipefail
smearcube=$(realpath "$1") data=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
command -v node >/dev/null || { echo "skipped: node is not installed (apt-get install nodejs npm)"; exit 77; }
[ -d "$here/node_modules/puppeteer-core" ] ||
  { echo "skipped: tests/browser/node_modules is missing (npm ci --prefix tests/browser; scripts/test.sh does it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
offline=()
if unshare -n true 2>/dev/null; then offline=(unshare -n); fi

cp "$here/../../examples/fod_demo/p-benzyne.molden" "$work/"
cp "$data/molden/producers/xtb/o2/xtb.molden" "$work/o2.molden"
cp "$data/molden/xtb/ch3/xtb.molden" "$work/ch3.molden"
cd "$work"
"$smearcube" -q --fod 5000 --spacing 0.15 --html --json pb.json p-benzyne.molden -o pb.cube
"${offline[@]}" node "$here/check_page.mjs" page pb.html pb.json

mkdir many
cp p-benzyne.molden o2.molden ch3.molden many/
status=0
"$smearcube" -q --fod 5000 --spacing 0.3 --html all.html many/p-benzyne.molden many/o2.molden many/ch3.molden > /dev/null || status=$?
[ "$status" = 0 ] || { echo "smearcube over three files: status $status"; exit 1; }
"${offline[@]}" node "$here/check_page.mjs" summary all.html 3

# A name and a title that would end the page's scripts or their JSON, or run their own.
name=$(printf '<!--<script>\x27"\\ a\nb\u2028c &amp; x')
title="</script><script>window.PWNED=1;document.title='PWNED'</script><!--<script>\\\""
awk -v t="$title" '{ print } /^\[Title\]/ { print t }' p-benzyne.molden > "$name.molden"
"$smearcube" -q --fod 5000 --spacing 0.3 --html -o "$name.cube" "$name.molden"
"${offline[@]}" node "$here/check_page.mjs" hostile "$name.html"

# The summary beside the files: a name that starts "javascript:" would be a link's scheme.
mkdir hostile
cp p-benzyne.molden "hostile/javascript:document.title='PWNED';x={}.molden"
cp o2.molden 'hostile/a#b.molden'
cp "$name.molden" hostile/
status=0
"$smearcube" -q --fod 5000 --spacing 0.4 --html hostile/index.html hostile/*.molden > /dev/null || status=$?
[ "$status" = 0 ] || { echo "smearcube over hostile names: status $status"; exit 1; }
"${offline[@]}" node "$here/check_page.mjs" hostile-summary hostile/index.html 3
