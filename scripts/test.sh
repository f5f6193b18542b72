#!/usr/bin/env bash
# Runs every test: the C++ core tests (plain and under ASan/UBSan), the
# stable-ABI audit of the wheel, the check that the wheel needs no Qhull or
# C++ runtime of the machine, and the Python tests on every CPython 3.11+
# interpreter found, all against one abi3 manylinux build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# The fuzz steps at the end need clang, which setup.sh installs when this is
# 1; MORVANE_WITH_FUZZ=0 skips that install and the fuzz step.
export MORVANE_WITH_FUZZ=${MORVANE_WITH_FUZZ:-1}
scripts/setup.sh
mapfile -t interpreters < build/.interpreters
venv_of() { echo "$root/build/venv-$("$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"; }
bvenv=$(venv_of "${interpreters[0]}")
export PATH="$bvenv/bin:$PATH"
jobs=$(nproc)

# The benchmarks are built in the plain flavour only, so that they still
# compile; under the sanitizers they would measure nothing and cost a build.
for flavour in plain asan; do
  extra=(-DMORVANE_BUILD_BENCH=ON)
  [ "$flavour" = asan ] && extra=(-DMORVANE_BUILD_BENCH=OFF -DMORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "build/core-$flavour" -G Ninja -DMORVANE_BUILD_MODULE=OFF -DMORVANE_BUILD_TESTS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
  cmake --build "build/core-$flavour" -j "$jobs"
  # ctest starts the tests that took longest last time first. A fresh ASan
  # build has no times of its own yet: it borrows the plain build's, whose
  # long tests are its long tests too, so that they do not start last.
  costs=Testing/Temporary/CTestCostData.txt
  if [ "$flavour" = asan ] && [ ! -s "build/core-asan/$costs" ] && [ -s "build/core-plain/$costs" ]; then
    mkdir -p "$(dirname "build/core-asan/$costs")"
    cp "build/core-plain/$costs" "build/core-asan/$costs"
  fi
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "build/core-$flavour" --output-on-failure -j "$jobs"
done

wheel=$(ls build/dist/morvane-*-cp311-abi3-manylinux_*.whl)
echo "== abi3audit"
abi3audit --strict --report "$wheel"

echo "== the wheel carries its own Qhull and C++ runtime"
scripts/check_wheel.sh "$wheel" "${interpreters[0]}"

# The Python tests run in every environment at once, each one's output kept
# in a log of its own and shown whole when it ends; any failure fails the run.
# Each run has a temporary directory of its own, so that no run cleans up
# another's, and writes no bytecode beside the tests, where two runs of one
# interpreter would both write it.
echo "== pytest in every environment, side by side"
mapfile -t envs < build/.test-envs
mkdir -p build/pytest-tmp
pids=()
for dir in "${envs[@]}"; do
  name=$(basename "$dir")
  (
    echo "== pytest in $name ($("$dir/bin/python" -c 'import sys, numpy; print("Python", sys.version.split()[0], "NumPy", numpy.__version__)'))"
    cd tests/python
    PYTHONDONTWRITEBYTECODE=1 exec "$dir/bin/python" -m pytest -q -rs -p no:cacheprovider \
      --basetemp="$root/build/pytest-tmp/$name" .
  ) >"build/pytest-$name.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!envs[@]}"; do
  name=$(basename "${envs[$i]}")
  status=0
  wait "${pids[$i]}" || status=$?
  cat "build/pytest-$name.log"
  [ "$status" -eq 0 ] || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "pytest failed in: ${failed[*]}" >&2
  exit 1
fi

# ---------------------------------------------------------------------------
# Worker pool under ThreadSanitizer: the stress test with more rounds than in
# the plain and ASan runs above, and the pool's own tests.
echo "== ThreadSanitizer: worker pool"
cmake -S . -B build/core-tsan -G Ninja -DMORVANE_BUILD_MODULE=OFF -DMORVANE_BUILD_TESTS=ON \
  -DMORVANE_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/core-tsan -j "$jobs" --target test_pool_stress test_thread_pool
for test in test_pool_stress test_thread_pool; do
  MORVANE_STRESS_ROUNDS=${MORVANE_STRESS_ROUNDS:-20} TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "build/core-tsan/$test" --gtest_brief=1
done

# ---------------------------------------------------------------------------
# Fuzz targets: every kept regression input replayed, then each target fuzzed
# for a short fixed time (MORVANE_FUZZ_SECONDS, 30 by default).
if [ "$MORVANE_WITH_FUZZ" = 1 ]; then
  echo "== fuzz targets"
  fuzz/run.sh "${MORVANE_FUZZ_SECONDS:-30}" build/fuzz
fi
