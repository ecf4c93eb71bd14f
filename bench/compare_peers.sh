#!/usr/bin/env bash
# Loads the benchmark image (Intel HEX, 16-byte records) with bexmond's reader beside objcopy,
# llvm-objcopy and srec_cat, cat of the same file, and the reader's image memory alone (an image
# buffer of the data's size taken and preset, nothing read), in one run: each round runs every
# contender twice, in turn, and the figures are the medians over the rounds of the second runs
# (wall time, CPU time of user and system to the microsecond, peak resident memory;
# hex_load_tool --run measures); the first runs' medians follow them.
# Then the goal figures side by side: how many times faster than objcopy bexmond's load is, its
# CPU against cat's, its peak memory against the hex file's size.
# Usage: bash bench/compare_peers.sh [BUILD_DIR] [MIB...]
#   BUILD_DIR configured with -DBEXMOND_BENCH=ON (default build-bench); MIB the sizes of data
#   to run, each a hex file of its own (default 32 128). BEXMOND_BENCH_ROUNDS: rounds (default 5).
#   BEXMOND_BENCH_READER: another build's hex_load_tool to time as the reader (before and after
#   a change, in the same run of the others).
set -euo pipefail
build=${1:-build-bench}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(32 128)
rounds=${BEXMOND_BENCH_ROUNDS:-5}
tool="$build/bench/hex_load_tool"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one_size() {
  local mib=$1 hex size names=() cmds=() i r name
  if [ "$mib" = 32 ]; then hex="${BEXMOND_BENCH_DIR:-/tmp}/bexmond_bench_32m.hex"; else hex="${BEXMOND_BENCH_DIR:-/tmp}/bexmond_bench_${mib}m.hex"; fi
  "$tool" --make "$hex" "$mib"
  size=$(stat -c %s "$hex")
  # First in a round, after the last round's srec_cat: its first run shows what touching memory
  # that other contenders just freed costs, apart from any reading.
  names+=("image memory only"); cmds+=("$tool --touch $mib")
  [ -n "${BEXMOND_BENCH_READER:-}" ] && { names+=("given reader"); cmds+=("$BEXMOND_BENCH_READER $hex"); }
  names+=("bexmond reader"); cmds+=("$tool $hex")
  names+=("cat"); cmds+=("cat $hex")
  command -v objcopy >/dev/null && { names+=("objcopy"); cmds+=("objcopy -I ihex -O binary $hex $out/objcopy.bin"); }
  command -v llvm-objcopy-14 >/dev/null && { names+=("llvm-objcopy-14"); cmds+=("llvm-objcopy-14 -I ihex -O binary $hex $out/llvm.bin"); }
  command -v srec_cat >/dev/null && { names+=("srec_cat"); cmds+=("srec_cat $hex -intel -o $out/srec.bin -binary"); }
  cat "$hex" >/dev/null  # every contender reads from the page cache
  for ((i = 0; i < ${#names[@]}; i++)); do : >"$out/$i.runs"; : >"$out/$i.first"; done
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      # Twice in a row, both measured: the first run finds memory as the contender before it left
      # it, the second as its own first run did. The goals are read from the second: in a virtual
      # machine that hands freed memory back to its host, the first touch of memory another
      # process just freed costs a fault in the host, which a reader of hundreds of MB pays and
      # cat, which allocates nothing, does not. The first runs are printed too.
      # shellcheck disable=SC2086
      "$tool" --run "$out/t" ${cmds[$i]} >/dev/null 2>"$out/err" && cat "$out/t" >>"$out/$i.first" &&
        "$tool" --run "$out/t" ${cmds[$i]} >/dev/null 2>"$out/err" && cat "$out/t" >>"$out/$i.runs" ||
        { echo "${names[$i]} failed: $(cat "$out/err")"; return 1; }
    done
  done
  echo "hex file: $hex ($((size / 1000000)) MB of text, $mib MiB of data), medians of $rounds rounds"
  declare -A wall cpu peak
  for ((i = 0; i < ${#names[@]}; i++)); do
    name=${names[$i]}
    wall[$name]=$(awk '{ print $1 }' "$out/$i.runs" | median)
    cpu[$name]=$(awk '{ print $2 + $3 }' "$out/$i.runs" | median)
    peak[$name]=$(awk '{ print $4 }' "$out/$i.runs" | median)
    awk -v n="$name" -v s="${wall[$name]}" -v c="${cpu[$name]}" -v kb="${peak[$name]}" -v size="$size" \
      'BEGIN{printf "  %-18s wall %7.3f s  cpu %7.4f s %8.1f MB/s  peak %7.1f MB (%.2fx hex)\n", n, s, c, size/1e6/(s>0?s:1e-3), kb/1024, kb*1024/size}'
  done
  echo "  first runs (after the contender before):"
  for ((i = 0; i < ${#names[@]}; i++)); do
    awk -v n="${names[$i]}" -v s="$(awk '{ print $1 }' "$out/$i.first" | median)" \
        -v c="$(awk '{ print $2 + $3 }' "$out/$i.first" | median)" -v cc="${cpu[cat]}" \
      'BEGIN{printf "    %-18s wall %7.3f s  cpu %7.4f s (%.2fx the CPU of cat)\n", n, s, c, (cc > 0 ? c / cc : 0)}'
  done
  local b readers=("bexmond reader")
  [ -n "${BEXMOND_BENCH_READER:-}" ] && readers=("given reader" "bexmond reader")
  for b in "${readers[@]}"; do
    awk -v who="$b" -v bw="${wall[$b]}" -v bc="${cpu[$b]}" -v bk="${peak[$b]}" -v ow="${wall[objcopy]:-0}" \
        -v cc="${cpu[cat]}" -v size="$size" 'BEGIN{
      printf "  goals (%s): objcopy/bexmond time %.2fx (goal >= 8x)   bexmond/cat CPU %.2fx (goal <= 3x)   bexmond peak/hex size %.2fx (goal <= 0.5x)\n",
        who, (bw > 0 ? ow / bw : 0), (cc > 0 ? bc / cc : 0), bk * 1024 / size }'
  done
}

for mib in "${sizes[@]}"; do one_size "$mib"; done
exit 0
