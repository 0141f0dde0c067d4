#!/usr/bin/env bash
# Builds the tools and runs every test: once in a normal build (build/) and once with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/).
#   scripts/test.sh             both builds
#   scripts/test.sh --normal    the normal build only
#   scripts/test.sh --sanitize  the sanitizer build only
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/require.sh
require_packages cmake:cmake ninja:ninja-build g++:g++ gawk:gawk \
  /usr/include/gtest/gtest.h:libgtest-dev /usr/src/googletest:googletest \
  /usr/include/benchmark/benchmark.h:libbenchmark-dev /usr/include/eigen3/Eigen/Dense:libeigen3-dev \
  /usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0:libopenblas0-pthread \
  /usr/lib/python3/dist-packages/ase:python3-ase /usr/lib/python3/dist-packages/PIL:python3-pil \
  java:default-jre-headless /usr/share/java/JmolData.jar:libjmol-java \
  /usr/include/nlohmann/json.hpp:nlohmann-json3-dev parallel:parallel /usr/include/zlib.h:zlib1g-dev \
  chromium:chromium node:nodejs npm:npm python3:python3 groff:groff-base man:man-db \
  /usr/include/pybind11/pybind11.h:pybind11-dev /usr/include/python3.11/Python.h:python3-dev \
  /usr/lib/python3/dist-packages/numpy:python3-numpy /usr/lib/python3/dist-packages/pytest:python3-pytest \
  /usr/lib/python3/dist-packages/setuptools:python3-setuptools /usr/lib/python3/dist-packages/wheel:python3-wheel \
  /usr/lib/python3/dist-packages/build:python3-build /usr/lib/python3.11/ensurepip/__init__.py:python3-venv \
  /usr/lib/python3/dist-packages/pip:python3-pip /usr/lib/python3/dist-packages/nbclient:python3-nbclient \
  /usr/lib/python3/dist-packages/nbconvert:python3-nbconvert /usr/lib/python3/dist-packages/ipykernel:python3-ipykernel \
  /usr/lib/python3/dist-packages/distributed:python3-distributed /usr/lib/python3/dist-packages/matplotlib:python3-matplotlib

# The HTML pages' browser test drives Chromium through puppeteer-core (no browser download).
[ -d tests/browser/node_modules/puppeteer-core ] ||
  npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error

modes=(normal sanitize)
case "${1:-}" in
  --normal) modes=(normal) ;;
  --sanitize) modes=(sanitize) ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--normal|--sanitize]" >&2; exit 2 ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)
for mode in "${modes[@]}"; do
  if [ "$mode" = normal ]; then
    dir=build; flags=(-DCMAKE_BUILD_TYPE=Release -DSMEAR_TESTS=ON -DSMEAR_BENCH=ON)
  else
    dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DSMEAR_SANITIZE=ON -DSMEAR_TESTS=ON)
  fi
  echo "== $mode build ($dir)"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
