#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays every kept regression
# input, then fuzzes all targets side by side for a fixed time each.
#   fuzz/run.sh [seconds per target] [build directory]
# Environment: MORVANE_FUZZ_CXX (default clang++-16); MORVANE_FUZZ_SEED
# (default 1, so that a short run is repeatable; 0 lets libFuzzer choose).
# New corpus entries and crash inputs stay under the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-30}
build=${2:-build/fuzz}
cxx=${MORVANE_FUZZ_CXX:-clang++-16}
seed=${MORVANE_FUZZ_SEED:-1}

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build"

targets=()
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  targets+=("${name#fuzz_}")
done

max_len_of() {
  case "$1" in
    # Long enough for lines that cross the reader's 8,192-byte buffer.
    xyz | pdb | alexander_table) echo 20000 ;;
    # A 40 x 40 pencil of full 64-bit entries.
    determinant) echo 25602 ;;
    *) echo 4096 ;;
  esac
}

declare -A broken=()
for t in "${targets[@]}"; do
  inputs=(fuzz/regressions/"$t"/*)
  if [ -e "${inputs[0]}" ]; then
    echo "== fuzz_$t: replaying ${#inputs[@]} regression inputs"
    if ! "$build/fuzz_$t" -runs=1 -timeout=10 "${inputs[@]}" >"$build/replay-$t.log" 2>&1; then
      tail -40 "$build/replay-$t.log"
      echo "fuzz_$t: a regression input fails again"
      broken[$t]=1
    fi
  fi
done

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus-run/$t" "$build/artifacts/$t"
  corpora=("$build/corpus-run/$t" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && corpora+=("fuzz/regressions/$t")
  "$build/fuzz_$t" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len_of "$t")" -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "${corpora[@]}" >"$build/fuzz-$t.log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}" && [ -z "${broken[$t]:-}" ]; then
    passed=$((passed + 1))
    execs=$(grep -a 'stat::number_of_executed_units' "$build/fuzz-$t.log" | awk '{print $2}')
    cov=$(grep -a -o 'cov: [0-9]*' "$build/fuzz-$t.log" | tail -1)
    echo "fuzz_$t: ${execs:-?} runs in ${seconds}s, $cov, no defect"
  else
    failed=$((failed + 1))
    grep -a -B2 -A30 -m1 'ERROR\|fuzz check failed\|deadly signal\|Test unit written' "$build/fuzz-$t.log" || tail -40 "$build/fuzz-$t.log"
    echo "fuzz_$t: FAILED; the input is under $root/$build/artifacts/$t/"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
