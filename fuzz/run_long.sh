#!/usr/bin/env bash
# Long fuzz run: each named target (all by default) to a number of executions, 10 million unless
# told, from its committed seeds; then the inputs that raise coverage are merged back into
# fuzz/corpus/<target>/. Prints each target's executions, seconds and corpus sizes; stops at the
# first finding, with the reproducer under BUILD_DIR/fuzz-artifacts.
# The entropic schedule is off: its bookkeeping took about half of the template target's time,
# and what counts here is executions under the sanitizers.
# Usage: bash fuzz/run_long.sh [-b BUILD_DIR] [-n RUNS] [-w WORK_DIR] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
runs=10000000
work=""
while getopts "b:n:w:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) runs=$OPTARG ;;
    w) work=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-n RUNS] [-w WORK_DIR] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
source fuzz/fuzz_common.sh
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
fuzz_build "${targets[@]}"
# No allocation stacks kept: a report still names the fault and its place, at a third less cost.
export ASAN_OPTIONS=$ASAN_OPTIONS:malloc_context_size=0
for target in "${targets[@]}"; do
  fuzzer="$build/fuzz/${target}_fuzz"
  mkdir -p "$work/$target"
  start=$(date +%s)
  set +e
  "$fuzzer" -entropic=0 -runs="$runs" -max_len=1024 -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/${target}-" \
    "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -60 "$work/$target.log" >&2
    echo "fuzz target $target failed (reproducer under $build/fuzz-artifacts)" >&2
    exit 1
  fi
  before=$(ls "fuzz/corpus/$target" | wc -l)
  if ! "$fuzzer" -merge=1 -max_len=8192 -timeout=60 "fuzz/corpus/$target" "$work/$target" \
    >"$work/$target.merge.log" 2>&1; then
    tail -30 "$work/$target.merge.log" >&2
    echo "merging the new inputs of $target into fuzz/corpus/$target failed" >&2
    exit 1
  fi
  echo "$target: $(grep -oE 'number_of_executed_units: [0-9]+' "$work/$target.log")" \
    "seconds: $(($(date +%s) - start)) run corpus: $(ls "$work/$target" | wc -l)" \
    "kept: $before -> $(ls "fuzz/corpus/$target" | wc -l)"
done
