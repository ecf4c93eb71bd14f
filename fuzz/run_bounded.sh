#!/usr/bin/env bash
# Short bounded fuzz run for CI: builds every target with clang and runs each for a fixed time
# (16 s each by default, about two minutes in all) from its committed seeds in
# fuzz/corpus/<target>/. Prints each target's executions; fails on the first finding.
# Usage: bash fuzz/run_bounded.sh [BUILD_DIR] [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-16}
source fuzz/fuzz_common.sh
targets=("${fuzz_targets[@]}")
fuzz_build "${targets[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  set +e
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/${target}-" \
    "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1
  status=$?
  set -e
  echo "$target: $(grep -E 'stat::number_of_executed_units' "$work/$target.log" || echo 'no stats')"
  if [ "$status" -ne 0 ]; then
    tail -60 "$work/$target.log" >&2
    echo "fuzz target $target failed (reproducer under $build/fuzz-artifacts)" >&2
    exit 1
  fi
done
