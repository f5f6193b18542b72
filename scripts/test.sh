#!/usr/bin/env bash
# Runs every test: the C++ core tests (plain and under ASan/UBSan), the
# stable-ABI audit of the wheel, and the Python tests on every CPython 3.11+
# interpreter found, all against one abi3 build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
mapfile -t interpreters < build/.interpreters
venv_of() { echo "$root/build/venv-$("$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"; }
bvenv=$(venv_of "${interpreters[0]}")
export PATH="$bvenv/bin:$PATH"
jobs=$(nproc)

for flavour in plain asan; do
  extra=()
  [ "$flavour" = asan ] && extra=(-DMORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "build/core-$flavour" -G Ninja -DMORVANE_BUILD_MODULE=OFF -DMORVANE_BUILD_TESTS=ON \
    -DMORVANE_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
  cmake --build "build/core-$flavour" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "build/core-$flavour" --output-on-failure -j "$jobs"
done

echo "== abi3audit"
abi3audit --strict --report build/dist/morvane-*.whl

while read -r dir; do
  echo "== pytest in $(basename "$dir") ($("$dir/bin/python" -c 'import sys, numpy; print("Python", sys.version.split()[0], "NumPy", numpy.__version__)'))"
  (cd tests/python && "$dir/bin/python" -m pytest -q -p no:cacheprovider .)
done < build/.test-envs
