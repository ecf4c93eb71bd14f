#!/usr/bin/env bash
# Times the full load of the 32 MiB benchmark image (Intel HEX, 16-byte records) by bexmond's
# reader beside objcopy and srec_cat, in one run, with wall time and peak memory of each.
# Usage: bash bench/compare_peers.sh [BUILD_DIR]   (BUILD_DIR configured with -DBEXMOND_BENCH=ON)
set -euo pipefail
build=${1:-build-bench}
tool="$build/bench/hex_load_tool"
hex="${BEXMOND_BENCH_DIR:-/tmp}/bexmond_bench_32m.hex"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$tool" --make "$hex"
size=$(stat -c %s "$hex")
cat "$hex" >/dev/null  # every contender reads from the page cache

run() {
  local name=$1; shift
  local best=""
  local mem=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$out/t" "$@" >/dev/null 2>"$out/err" || { cat "$out/err"; return 1; }
    read -r s kb <"$out/t"
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; mem=$kb; fi
  done
  awk -v n="$name" -v s="$best" -v kb="$mem" -v size="$size" \
    'BEGIN{printf "%-28s %7.3f s %8.1f MB/s  peak %7.1f MB (%.2fx hex)\n", n, s, size/1e6/(s>0?s:1e-3), kb/1024, kb*1024/size}'
}

echo "hex file: $hex ($((size / 1000000)) MB)"
run "bexmond reader" "$tool" "$hex"
command -v objcopy >/dev/null && run "objcopy -I ihex -O binary" objcopy -I ihex -O binary "$hex" "$out/objcopy.bin"
command -v llvm-objcopy-14 >/dev/null && run "llvm-objcopy-14" llvm-objcopy-14 -I ihex -O binary "$hex" "$out/llvm.bin"
command -v srec_cat >/dev/null && run "srec_cat -intel -binary" srec_cat "$hex" -intel -o "$out/srec.bin" -binary
exit 0
