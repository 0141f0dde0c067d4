#!/usr/bin/env bash
# The HTML page of p-benzyne's FOD on grids of about 0.5, 1 and 9 million points: the
# page's size beside the cube's, and how long Chromium (headless, software WebGL) takes
# from opening the page to the drawn surface. Needs scripts/test.sh's build and
# tests/browser's modules.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
smearcube=$repo/build/smearcube/smearcube
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$repo/examples/fod_demo/p-benzyne.molden" "$work/"
cd "$work"
printf '%-8s %12s %12s %12s %s\n' spacing points cube_MB page_MB browser
for spacing in 0.2 0.164 0.0785; do
  "$smearcube" -q --fod 5000 --spacing "$spacing" --html --json r.json p-benzyne.molden -o fod.cube
  points=$(python3 -c "import json; print(json.loads(open('r.json').read())['grid']['points'])")
  line=$(node "$repo/tests/browser/check_page.mjs" page fod.html r.json | head -n 1)
  printf '%-8s %12s %12.1f %12.2f %s\n' "$spacing" "$points" "$(echo "$(stat -c %s fod.cube) / 1048576" | bc -l)" \
    "$(echo "$(stat -c %s fod.html) / 1048576" | bc -l)" "$line"
done
