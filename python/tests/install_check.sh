#!/usr/bin/env bash
# smeartools installed as Python users install it, each into a fresh venv that sees
# Debian's packages (NumPy): `pip install --no-build-isolation --no-index .` from a copy of
# the repository, and the wheel of `python3 -m build --wheel --no-isolation`; and
# `cmake --install` of the build tree, which puts the module under the prefix.
#   install_check.sh SOURCE BUILD
set -euo pipefail
source=$(realpath "$1") build=$(realpath "$2")
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" -c "import venv, build, wheel" 2>/dev/null ||
  { echo "skipped: python3-venv, python3-build or python3-wheel is missing"; exit 77; }

# A clean copy: no build trees, nothing of an earlier pip run.
mkdir "$work/src"
tar -C "$source" --exclude='./build*' --exclude='./.git' --exclude='*.egg-info' --exclude='./dist' \
  --exclude='node_modules' -cf - . | tar -C "$work/src" -xf -

check() {  # the installed module from outside the source tree
  (cd "$work" && "$1" - <<'PY'
import smeartools, sys
path = sys.argv[0]
r = smeartools.analyse("src/examples/fod_demo/p-benzyne.molden", fod=5000)
assert abs(r.n_fod.total - 0.834190) < 1e-6, r.n_fod
assert "/src/python/" not in smeartools.__file__, smeartools.__file__
print("  ", smeartools.__file__, r.n_fod.total)
PY
  )
}

echo "pip install --no-build-isolation --no-index ."
"$python" -m venv --system-site-packages "$work/venv-pip"
(cd "$work/src" && "$work/venv-pip/bin/pip" install -q --no-build-isolation --no-index .)
check "$work/venv-pip/bin/python"

echo "python3 -m build --wheel --no-isolation, then pip install the wheel"
rm -rf "$work/src/build"
(cd "$work/src" && "$python" -m build --wheel --no-isolation --outdir "$work/dist" >/dev/null)
"$python" -m venv --system-site-packages "$work/venv-wheel"
"$work/venv-wheel/bin/pip" install -q --no-index "$work"/dist/smeartools-*.whl
check "$work/venv-wheel/bin/python"

echo "cmake --install"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
site=$(echo "$work"/prefix/lib*/python3*/dist-packages)
PYTHONPATH=$site check "$python"
[ -x "$work/prefix/bin/smearcube" ]
