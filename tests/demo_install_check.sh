#!/usr/bin/env bash
# The set-up the README gives, from the top: scripts/demo.sh builds its own build folder
# (here in a temporary one), `cmake --install BUILD --prefix DIR` installs the three
# tools, their man pages and the docs, and `man -l` reads smearcube's page, which names
# the docs folder of that prefix.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/smear-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

if ! SMEAR_DEMO_BUILD="$work/build-demo" TMPDIR="$work" "$top/scripts/demo.sh" >"$work/demo.log" 2>&1; then
  cat "$work/demo.log"
  echo "FAIL: scripts/demo.sh"
  exit 1
fi
# The demo ends with p-benzyne's picture and page, and says where they are.
for what in "The picture: " "The page (open it in a browser; it needs no network): "; do
  file=$(sed -n "s/^$what//p" "$work/demo.log")
  [ -s "$file" ] || { echo "FAIL: the demo's last lines name no file after \"$what\""; exit 1; }
done
prefix="$work/prefix"
cmake --install "$work/build-demo" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "FAIL: cmake --install build-demo --prefix DIR"
  exit 1
}
status=0
for tool in smearprep smearix smearcube; do
  for file in "bin/$tool" "share/man/man1/$tool.1"; do
    [ -e "$prefix/$file" ] || { echo "FAIL: not installed: $file"; status=1; }
  done
  # Each page names the docs folder of the prefix it was installed to.
  grep -qxF ".I $prefix/share/doc/smeartools" "$prefix/share/man/man1/$tool.1" ||
    { echo "FAIL: $tool.1 does not name $prefix/share/doc/smeartools"; status=1; }
done
[ -e "$prefix/share/doc/smeartools/options.md" ] || { echo "FAIL: not installed: share/doc/smeartools/options.md"; status=1; }
page=$(MANWIDTH=200 man -l "$prefix/share/man/man1/smearcube.1" 2>"$work/man.err") ||
  { cat "$work/man.err"; echo "FAIL: man -l share/man/man1/smearcube.1"; exit 1; }
grep -qF -- "--write-molden" <<<"$page" || { echo "FAIL: the page lacks its options"; status=1; }
grep -qF "$prefix/share/doc/smeartools" <<<"$page" || { echo "FAIL: the page does not name $prefix/share/doc/smeartools"; status=1; }
"$prefix/bin/smearcube" --version >/dev/null || { echo "FAIL: the installed smearcube does not run"; status=1; }
# The Python package beside the tools, where the build had what it needs.
if [ -d "$work/build-demo/python/smeartools" ]; then
  site=$(echo "$prefix"/lib*/python3*/dist-packages)
  (cd "$work" && PYTHONPATH=$site /usr/bin/python3 -c "import smeartools; print(smeartools.__version__)") >/dev/null ||
    { echo "FAIL: the installed smeartools does not import"; status=1; }
fi
[ "$status" = 0 ] && echo "ok: demo, install to $prefix, man -l"
exit "$status"
